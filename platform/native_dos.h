// The DOS services of the system the program is built for.
#pragma once

#ifdef _WIN32
#include "platform/win32_dos.h"
namespace zibrel {
using NativeDos = Win32Dos;
}
#else
#include "platform/posix_dos.h"
namespace zibrel {
using NativeDos = PosixDos;
}
#endif
