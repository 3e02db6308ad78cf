#include <string>
#include <vector>

#include "driver/zibrel.h"
#include "platform/native_dos.h"

int main(int argc, char** argv) {
  static zibrel::NativeDos dos;
  zibrel::RunZibrel(dos, std::vector<std::string>(argv + 1, argv + argc));
}
