/*
 * Sets up one user base with a node for each caller, and on POSIX runs the callers as forked
 * processes held at a common gate. The files from NodeFiles are sorted by path: those below PCB/
 * go to the drives and are kept in userBase, and PCBOARD.DAT is copied to each node. The shape's
 * own PCBOARD.SYS is passed over, since each node gets one for its caller.
 */
#include "support/shared_board.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#endif

namespace zibrel::test {

SharedBoard MakeSharedBoard(NodeShape& shape, int callers, const std::vector<const NodeDir*>& drives) {
  SharedBoard board;
  std::string dat;
  for (auto& [relative, bytes] : NodeFiles(shape)) {
    std::string text(bytes.begin(), bytes.end());
    if (relative.starts_with("PCB/")) {
      board.userBase[relative] = text;
      for (const NodeDir* drive : drives) drive->Write(relative, text);
    } else if (relative == "PCBOARD.DAT") {
      dat = text;
    }
  }
  for (int caller = 1; caller <= callers; ++caller) {
    board.nodes.push_back(std::make_unique<NodeDir>());
    board.nodes.back()->Write("PCBOARD.DAT", dat);
    ByteVector sys = PcbSysFile(static_cast<uint16_t>(caller), "USER " + std::to_string(caller));
    board.nodes.back()->Write("PCBOARD.SYS", std::string(sys.begin(), sys.end()));
  }
  return board;
}

#ifndef _WIN32
void RunNodesAtOnce(int callers, const std::function<int(int caller)>& node) {
  // Nothing is written to this pipe: the children block reading it until its last write end is
  // closed.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int caller = 1; caller <= callers; ++caller) {
    pid_t pid = fork();
    if (pid == 0) {
      // The child must close its inherited write end, or its own read would never come to the end
      // of the pipe.
      close(gate[1]);
      char none;
      // A result of 0 is the end of the pipe, the sign to go; anything else ends the child with
      // status 2.
      if (read(gate[0], &none, 1) != 0) _exit(2);
      // _exit ends the child here, so it neither goes on with the loop nor runs the exit handlers
      // it inherited from the test process.
      _exit(node(caller));
    }
    children.push_back(pid);
  }
  close(gate[0]);
  // This opens the gate, once all children are forked and have closed their own copies.
  close(gate[1]);
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    waitpid(children[i], &status, 0);
    // A child killed by a signal fails here too, since WIFEXITED is false for it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node " << i + 1 << " ended with status " << status;
  }
}
#endif

}  // namespace zibrel::test
