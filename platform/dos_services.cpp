/*
 * Keeps one borrowed pointer to the program's DOS services; UseDosServices must set it before Dos
 * or EndProgram dereferences it.
 */
#include "platform/dos_services.h"

#include <cstdlib>

namespace zibrel {

namespace {
DosServices* current = nullptr;
}

DosServices& Dos() { return *current; }

void UseDosServices(DosServices& services) { current = &services; }

void EndProgram(int exitCode) {
  current->Terminate(exitCode);
  std::abort();  // Terminate never returns
}

}  // namespace zibrel
