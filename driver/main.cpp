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
int main(int argc, char** argv) {
  static zibrel::NativeDos dos;
  zibrel::RunZibrel(dos, std::vector<std::string>(argv + 1, argv + argc));
}
#endif
