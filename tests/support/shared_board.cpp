#include "support/shared_board.h"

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

}  // namespace zibrel::test
