/*
 * Builds a board in temporary directories, runs the bridge and DOSBox on it as child processes,
 * and decodes the answers left in the spools. The constructor lays out the nodes and writes the
 * configuration that StartBridge hands to the bridge. After that, requests and answers pass
 * through spool files alone, and the bridge's readiness is read from its log. The bridge's pid is
 * shared state: it is above zero from the fork until the child has been reaped, and the destructor
 * kills what is still running.
 */
#include "bridge/bridge_board.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace zibrel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto DosBoxLimit = 60s;
constexpr auto StartLimit = 10s;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls because waitpid itself takes no time limit. True means that the child is reaped and
// `status` is filled in; after false the caller still has a child to kill and reap.
bool WaitFor(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

}  // namespace

// Reads a 20-byte header ("ZA", a 16-character ID, CR LF), then frames of a type byte, a length
// byte and the data. A file shorter than the header counts as not yet written, not as damaged.
Answer DecodeAnswer(const std::string& bytes) {
  Answer answer;
  if (bytes.size() < 20 || bytes.compare(0, 2, "ZA") != 0 || bytes.compare(18, 2, "\r\n") != 0) {
    answer.damaged = bytes.size() >= 20;
    return answer;
  }
  answer.id = bytes.substr(2, 16);
  size_t at = 20;
  while (at + 2 <= bytes.size()) {
    const char type = bytes[at];
    const size_t length = static_cast<unsigned char>(bytes[at + 1]);
    // A frame cut short by the end of the file may still be growing, so it ends the reading
    // without marking damage; exitCode stays -1.
    if (at + 2 + length > bytes.size()) break;
    const std::string data = bytes.substr(at + 2, length);
    if (type == 'C') {
      answer.console += data;
    } else if (type == 'X' && length == 2 && uint8_t(data[0] ^ data[1]) == 0xFF) {
      // The second byte is the code's complement: 7 comes with 0xF8, as 0x07 ^ 0xF8 is 0xFF. An
      // exit frame that fails this check ends up as damage below.
      answer.exitCode = static_cast<unsigned char>(data[0]);
      // The exit frame takes four bytes and must be the last: anything after it is damage.
      answer.damaged = at + 4 != bytes.size();
      return answer;
    } else if (type != 'K' || length != 0) {
      answer.damaged = true;
      return answer;
    }
    at += 2 + length;
  }
  return answer;
}

std::string RequestText(const std::string& id, const std::string& dir, const std::string& args,
                        const std::string& extuser, const std::string& retryCount) {
  return "ZIBREL REQUEST 1\r\nID " + id + "\r\nDIR " + dir + "\r\nARGS " + args + "\r\nEXTUSER " + extuser +
         "\r\nRETRY_COUNT " + retryCount + "\r\nEND\r\n";
}

BridgeBoard::BridgeBoard(int nodes, const std::string& zibrel) : config_(home_.Path() + "/bridge.conf") {
  std::string text = "zibrel = " + zibrel + "\nZIBREL_DRIVE_C = " + drive_.Path() + "\n";
  for (int k = 1; k <= nodes; ++k) {
    fs::create_directories(NodePath(k));
    fs::create_directories(SpoolPath(k));
    text += "\n[node " + std::to_string(k) + "]\nspool = " + SpoolPath(k) + "\ndirectory = " + NodePath(k) + "\n";
  }
  home_.Write("bridge.conf", text);
#ifdef ZIBREL_DOS_DIR
  for (const char* program : {"ZIBREL.COM", "FAKEDOOR.COM"})
    fs::copy_file(std::string(ZIBREL_DOS_DIR) + "/" + program, drive_.Path() + "/" + program,
                  fs::copy_options::overwrite_existing);
#endif
}

BridgeBoard::~BridgeBoard() {
  if (bridge_ > 0) KillBridge();
}

std::string BridgeBoard::NodePath(int node) const { return drive_.Path() + "/NODE" + std::to_string(node); }
std::string BridgeBoard::SpoolPath(int node) const { return drive_.Path() + "/SPOOL/" + std::to_string(node); }

bool BridgeBoard::StartBridge() {
  const std::string log = home_.Path() + "/bridge.log";
  // The log is appended to over restarts, so lines of earlier bridges are counted first. With two
  // there already, only a third shows that the new one serves.
  const size_t servedBefore = [&] {
    std::string text = ReadFile(log);
    size_t n = 0;
    for (size_t at = 0; (at = text.find(": serving ", at)) != std::string::npos; ++at) ++n;
    return n;
  }();
  bridge_ = ::fork();
  if (bridge_ == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 2);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execl(BRIDGE_BINARY, BRIDGE_BINARY, "--config", config_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + StartLimit;
  while (std::chrono::steady_clock::now() < end) {
    std::string text = ReadFile(log);
    size_t n = 0;
    for (size_t at = 0; (at = text.find(": serving ", at)) != std::string::npos; ++at) ++n;
    if (n > servedBefore) return true;
    int status = 0;
    // A bridge that ended before serving, or an execl that failed with 127, is reaped here, so
    // that nothing signals its pid later.
    if (::waitpid(bridge_, &status, WNOHANG) == bridge_) {
      bridge_ = -1;
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

int BridgeBoard::StopBridge() {
  if (bridge_ <= 0) return -1;
  ::kill(bridge_, SIGTERM);
  int status = 0;
  // The bridge lets a run under way finish before it stops, hence the long limit.
  const bool stopped = WaitFor(bridge_, 30s, status);
  if (!stopped) KillBridge();
  bridge_ = -1;
  return stopped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BridgeBoard::KillBridge() {
  if (bridge_ <= 0) return;
  ::kill(bridge_, SIGKILL);
  // Blocks until the process is gone, so a bridge started next does not meet the old one.
  int status = 0;
  ::waitpid(bridge_, &status, 0);
  bridge_ = -1;
}

std::string BridgeBoard::BridgeLog() const { return ReadFile(home_.Path() + "/bridge.log"); }

void BridgeBoard::PutRequest(int node, const std::string& name, const std::string& bytes) const {
  std::ofstream out(SpoolPath(node) + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<Answer> BridgeBoard::AwaitAnswer(int node, const std::string& name, double seconds) const {
  const std::string path = SpoolPath(node) + "/" + name;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::optional<Answer> answer;
  // The file is looked at once even when `seconds` is 0. Without a file the result is empty; with
  // one that has no exit frame yet, it is the part read so far.
  do {
    if (fs::exists(path)) {
      answer = DecodeAnswer(ReadFile(path));
      if (answer->exitCode >= 0 || answer->damaged) return answer;
    }
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < end);
  return answer;
}

pid_t BridgeBoard::StartDosBox(int node, const std::string& batch) const {
  std::string text = "@ECHO OFF\r\nSET ZIBREL_SPOOL=C:\\SPOOL\\" + std::to_string(node) + "\r\n";
  size_t start = 0;
  while (start < batch.size()) {
    size_t end = batch.find('\n', start);
    if (end == std::string::npos) end = batch.size();
    text += batch.substr(start, end - start) + "\r\n";
    start = end + 1;
  }
  text += "EXIT\r\n";
  // The temporary stream closes at the end of this statement, so the batch file is whole before
  // DOSBox is forked.
  std::ofstream(NodePath(node) + "/NODE.BAT", std::ios::binary) << text;
  const std::string mount = "mount c " + drive_.Path();
  const std::string cd = "cd NODE" + std::to_string(node);
  // A home for each node keeps DOSBoxes that run side by side out of each other's settings.
  const std::string home = home_.Path() + "/dosbox-home-" + std::to_string(node);
  fs::create_directories(home);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("dosbox", "dosbox", "-noconsole", "-c", mount.c_str(), "-c", "c:", "-c", cd.c_str(), "-c", "NODE.BAT",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

bool BridgeBoard::FinishDosBox(pid_t dosbox) {
  int status = 0;
  // An exit status other than 0 is a failure too, such as the 127 of a dosbox that could not be
  // executed.
  if (WaitFor(dosbox, DosBoxLimit, status)) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ::kill(dosbox, SIGKILL);
  ::waitpid(dosbox, &status, 0);
  return false;
}

bool BridgeBoard::RunDosBox(int node, const std::string& batch) const {
  return FinishDosBox(StartDosBox(node, batch));
}

bool DosBoxAvailable() {
#ifdef ZIBREL_DOS_DIR
  return ::system("command -v dosbox >/dev/null 2>&1") == 0;
#else
  return false;
#endif
}

}  // namespace zibrel::test
