// What every fuzz target shares: services that keep the files in memory and
// end a run by throwing instead of ending the process, a reader that splits
// one input into the parts a target needs, and the checks of what a run may
// change in a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "support/fake_dos.h"
#include "support/forwarding_dos.h"

namespace zibrel::fuzz {

using ByteVector = std::vector<uint8_t>;

// How a run ended: the exit code it gave Terminate.
struct RunEnded {
  int exitCode;
};

// The scripted in-memory double, whose end of run comes back to the target.
class FuzzDos final : public test::ForwardingDos {
 public:
  explicit FuzzDos(test::FakeDos& fake) : ForwardingDos(fake) {}
  [[noreturn]] void Terminate(int exitCode) override { throw RunEnded{exitCode}; }
};

// The program's layers on these services, as at the start of a run.
void StartLayers(DosServices& dos);

// Runs fn until it ends the run; its exit code, or NoExit when fn returned.
inline constexpr int NoExit = -1;
int RunToEnd(const std::function<void()>& fn);

// A property the target checks; a broken one aborts, so that libFuzzer keeps
// the input that broke it.
void Require(bool holds, const char* what);
void Require(bool holds, const std::string& what);

// Bytes of `after` that differ from `before` all lie in [begin, end), and
// the file kept its size.
bool ChangedOnlyWithin(const ByteVector& before, const ByteVector& after, size_t begin,
                       size_t end);
// Every byte is 0 (in large steps, so that a section of megabytes is quick).
bool AllZero(ConstBytes bytes);
// The bytes of the field are the same in both (missing bytes count as 0).
bool SameField(const ByteVector& before, const ByteVector& after, size_t at, Field field);

// Splits an input: numbers from the front, then parts each behind a 32-bit
// length (cut to what is left), then the rest. A used-up input gives zeros
// and empty parts.
class InputParts {
 public:
  InputParts(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte();
  uint16_t U16();
  uint32_t U32();
  ByteVector Part();
  ByteVector Rest();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The same layout, for writing seeds.
void AppendU16(ByteVector& input, uint16_t value);
void AppendU32(ByteVector& input, uint32_t value);
void AppendPart(ByteVector& input, const ByteVector& part);

}  // namespace zibrel::fuzz
