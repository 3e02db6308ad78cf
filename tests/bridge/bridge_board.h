// A board for the bridge's tests: drive C in a temporary directory with the
// nodes' directories C:\NODEk and their spools C:\SPOOL\k, the bridge's
// configuration, the bridge itself as a process of its own, and DOSBox
// running a node's batch file headless.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/node_dir.h"

namespace zibrel::test {

// An answer as the DOS side reads it.
struct Answer {
  std::string id;       // from the header
  std::string console;  // the console frames' bytes
  int exitCode = -1;    // -1 while there is no exit frame
  bool damaged = false;
};
Answer DecodeAnswer(const std::string& bytes);

// A request as the DOS side writes it.
std::string RequestText(const std::string& id, const std::string& dir, const std::string& args,
                        const std::string& extuser = "", const std::string& retryCount = "");

class BridgeBoard {
 public:
  // `zibrel` is the program the bridge runs.
  BridgeBoard(int nodes, const std::string& zibrel);
  ~BridgeBoard();
  BridgeBoard(const BridgeBoard&) = delete;
  BridgeBoard& operator=(const BridgeBoard&) = delete;

  NodeDir& Drive() { return drive_; }
  std::string NodePath(int node) const;  // the Linux path of C:\NODEk
  std::string SpoolPath(int node) const;
  std::string ConfigPath() const { return config_; }

  // Starts the bridge and waits until it serves; false when it did not.
  bool StartBridge();
  // SIGTERM, and its exit status once it has stopped (-1 when it did not).
  int StopBridge();
  void KillBridge();
  bool BridgeRunning() const { return bridge_ > 0; }
  std::string BridgeLog() const;

  // Publishes a request in node k's spool as the DOS side does: written and
  // closed in one go.
  void PutRequest(int node, const std::string& name, const std::string& bytes) const;
  // The answer `name` of node k once it holds its exit frame, or as it is
  // after `seconds`.
  std::optional<Answer> AwaitAnswer(int node, const std::string& name, double seconds = 10) const;

  // Runs `batch` (DOS lines, without the line ends) as NODE.BAT in C:\NODEk
  // under DOSBox, with ZIBREL_SPOOL set and ZIBREL.COM and FAKEDOOR.COM in
  // C:\; false when DOSBox did not end within its time.
  bool RunDosBox(int node, const std::string& batch) const;
  // Starts it without waiting; Finish waits for it.
  pid_t StartDosBox(int node, const std::string& batch) const;
  static bool FinishDosBox(pid_t dosbox);

 private:
  NodeDir drive_;
  NodeDir home_;  // the bridge's log and configuration, and DOSBox's HOME
  std::string config_;
  pid_t bridge_ = -1;
};

// Whether DOSBox and the DOS programs are there to run the DOSBox tests.
bool DosBoxAvailable();

}  // namespace zibrel::test
