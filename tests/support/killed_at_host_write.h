// The real services, ended at once at a chosen write to a host file, as
// when the machine goes down part way through a write-back: nothing closed
// or flushed. The journal's own writes are let through, so its entry is
// whole.
#pragma once

#include <unistd.h>

#include "support/forwarding_dos.h"

namespace zibrel::test {

class KilledAtHostWrite final : public ForwardingDos {
 public:
  static constexpr int KilledExit = 86;

  // writesBeforeKill host writes go through; the next one ends the process.
  KilledAtHostWrite(DosServices& inner, int writesBeforeKill) : ForwardingDos(inner), writesLeft_(writesBeforeKill) {}

  uint16_t OpenAppendFile(std::string_view name, std::string_view model, DosHandle& handle) override {
    uint16_t error = inner_.OpenAppendFile(name, model, handle);
    if (error == dos_error::None) journal_ = handle;
    return error;
  }
  uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t& written) override {
    if (handle != journal_ && writesLeft_-- == 0) _exit(KilledExit);
    return inner_.WriteFile(handle, buffer, count, written);
  }
  [[noreturn]] void Terminate(int exitCode) override {
    inner_.ConsoleFlush();
    _exit(exitCode);
  }

 private:
  int writesLeft_;
  DosHandle journal_ = NoHandle;
};

}  // namespace zibrel::test
