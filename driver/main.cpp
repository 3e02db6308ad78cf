#include <string>
#include <vector>

#include "driver/zibrel.h"
#include "platform/native_dos.h"

#ifdef _WIN32
// The wide command line, so that the parameters reach the program as the
// DOS bytes they were, whatever the Windows page.
int wmain(int argc, wchar_t** argv) {
  static zibrel::NativeDos dos;
  zibrel::RunZibrel(dos, zibrel::NativeDos::Parameters(argc, argv));
}
#else
#include <csignal>

int main(int argc, char** argv) {
  // A write past the file size limit fails as a full disk rather than
  // killing the program part way through a line of the journal, so the
  // program's own cut back of that line runs.
  std::signal(SIGXFSZ, SIG_IGN);
  static zibrel::NativeDos dos;
  zibrel::RunZibrel(dos, std::vector<std::string>(argv + 1, argv + argc));
}
#endif
