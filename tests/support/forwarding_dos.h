// Services that pass every call on to other services, so that a double can
// change one or two calls (a stop at a chosen write, an end of run that does
// not end the process) and keep all the rest as they are.
#pragma once

#include <cstdlib>

#include "platform/dos_services.h"

namespace zibrel::test {

// Hands each DosServices call unchanged to the services given at construction and returns their
// results and error codes as they are. A derived class overrides just the calls it wants to alter
// and reaches the wrapped services through inner_. The calls go one way: inner_ knows nothing of
// this object, so work it does inside one call never passes through an override made here. An
// AppendLocked, for example, goes straight to inner_ and is not seen by a derived WriteFile.
class ForwardingDos : public DosServices {
 public:
  // Keeps a reference and takes no ownership: the caller must keep inner alive for as long as this
  // object is used.
  explicit ForwardingDos(DosServices& inner) : inner_(inner) {}

  // Handles are inner_'s own numbers, not translated, so one opened here also works on inner_
  // directly.
  uint16_t OpenFile(std::string_view name, uint8_t accessByte, DosHandle& handle) override {
    return inner_.OpenFile(name, accessByte, handle);
  }
  uint16_t CreateFile(std::string_view name, DosHandle& handle) override {
    return inner_.CreateFile(name, handle);
  }
  uint16_t CreateNewFile(std::string_view name, std::string_view permissionModel,
                         DosHandle& handle) override {
    return inner_.CreateNewFile(name, permissionModel, handle);
  }
  uint16_t DeleteFile(std::string_view name) override { return inner_.DeleteFile(name); }
  uint16_t IdentifyNamedFile(std::string_view name, FileIdentity& identity) override {
    return inner_.IdentifyNamedFile(name, identity);
  }
  uint16_t CommitFile(DosHandle handle) override { return inner_.CommitFile(handle); }
  uint16_t ReadFile(DosHandle handle, void* buffer, uint16_t count, uint16_t& bytesRead) override {
    return inner_.ReadFile(handle, buffer, count, bytesRead);
  }
  uint16_t WriteFile(DosHandle handle, const void* buffer, uint16_t count,
                     uint16_t& bytesWritten) override {
    return inner_.WriteFile(handle, buffer, count, bytesWritten);
  }
  uint16_t MoveFilePointer(DosHandle handle, int32_t offset, uint8_t method,
                           uint32_t& newPosition) override {
    return inner_.MoveFilePointer(handle, offset, method, newPosition);
  }
  uint16_t CloseFile(DosHandle handle) override { return inner_.CloseFile(handle); }
  uint16_t FindFirst(std::string_view pattern, uint8_t attributes) override {
    return inner_.FindFirst(pattern, attributes);
  }
  uint8_t DosMajorVersion() override { return inner_.DosMajorVersion(); }
  uint16_t OpenAppendFile(std::string_view name, std::string_view permissionModel,
                          DosHandle& handle) override {
    return inner_.OpenAppendFile(name, permissionModel, handle);
  }
  // An override does not inherit default arguments, so the default is stated again for calls made
  // through this type. The flush is then passed on explicitly; left out, inner_ would get the
  // default whatever the caller chose.
  uint16_t AppendLocked(DosHandle handle, const void* buffer, uint32_t count,
                        uint64_t& offset, bool& flushFailed,
                        AppendFlush flush = AppendFlush::Always) override {
    return inner_.AppendLocked(handle, buffer, count, offset, flushFailed, flush);
  }
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  uint16_t IdentifyFile(DosHandle handle, FileIdentity& identity) override {
    return inner_.IdentifyFile(handle, identity);
  }
  std::string HostPathOf(std::string_view name) override { return inner_.HostPathOf(name); }
  std::string HostErrorText() override { return inner_.HostErrorText(); }
  void RandomBytes(uint8_t* buffer, size_t count) override { inner_.RandomBytes(buffer, count); }
  uint32_t BiosTickCount() override { return inner_.BiosTickCount(); }
  void Sleep(uint32_t ms) override { inner_.Sleep(ms); }
  DosDateTime CurrentDateTime() override { return inner_.CurrentDateTime(); }
  std::optional<std::string> Environment(std::string_view name) override {
    return inner_.Environment(name);
  }
  void ConsoleWrite(std::string_view bytes) override { inner_.ConsoleWrite(bytes); }
  void ConsoleFlush() override { inner_.ConsoleFlush(); }
  [[noreturn]] void Terminate(int exitCode) override {
    inner_.Terminate(exitCode);
    // Keeps the [[noreturn]] promise should inner_ come back after all, since returning from here
    // would be undefined behaviour. An exception thrown by inner_'s Terminate still passes through
    // to the caller.
    std::abort();  // Terminate never returns
  }

 protected:
  DosServices& inner_;
};

}  // namespace zibrel::test
