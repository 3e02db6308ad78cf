/*
 * Runs program code inside a fuzz target, compares file images before and after, and splits fuzz
 * input into values. StartLayers readies the layers for a target that calls them directly, and
 * RunToEnd turns the exception thrown by FuzzDos::Terminate into an exit code. InputParts moves
 * one position, at_, through the input, so the order of its calls decides what each gets; the
 * Append functions write the same little-endian layout.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "fileio/dos_layer.h"

namespace zibrel::fuzz {

void StartLayers(DosServices& dos) {
  UseDosServices(dos);
  DosLayerInit();
  ResetFatalStops();
}

int RunToEnd(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const RunEnded& ended) {
    return ended.exitCode;
  }
  return NoExit;
}

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

void Require(bool holds, const std::string& what) { Require(holds, what.c_str()); }

bool ChangedOnlyWithin(const ByteVector& before, const ByteVector& after, size_t begin,
                       size_t end) {
  if (before.size() != after.size()) return false;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i] && (i < begin || i >= end)) return false;
  return true;
}

bool AllZero(ConstBytes bytes) {
  static const ByteVector zeros(1 << 16, 0);
  // Compared in blocks of 65536: 100000 bytes take one full block and one of 34464.
  for (size_t at = 0; at < bytes.size(); at += zeros.size()) {
    size_t n = std::min(zeros.size(), bytes.size() - at);
    if (std::memcmp(bytes.data() + at, zeros.data(), n) != 0) return false;
  }
  return true;
}

bool SameField(const ByteVector& before, const ByteVector& after, size_t at, Field field) {
  for (size_t i = at + field.offset; i < at + field.End(); ++i) {
    uint8_t b = i < before.size() ? before[i] : 0, a = i < after.size() ? after[i] : 0;
    if (a != b) return false;
  }
  return true;
}

uint8_t InputParts::Byte() { return at_ < size_ ? data_[at_++] : 0; }

uint16_t InputParts::U16() {
  // Read in its own statement because the operands of | have no fixed order; bytes 0x34, 0x12 give
  // 0x1234.
  uint16_t low = Byte();
  return static_cast<uint16_t>(low | Byte() << 8);
}

uint32_t InputParts::U32() {
  uint32_t low = U16();
  return low | static_cast<uint32_t>(U16()) << 16;
}

ByteVector InputParts::Part() {
  size_t length = std::min<size_t>(U32(), size_ - at_);
  ByteVector part(data_ + at_, data_ + at_ + length);
  at_ += length;
  return part;
}

ByteVector InputParts::Rest() {
  ByteVector rest(data_ + at_, data_ + size_);
  // Leaves nothing behind, so later number reads give zeros.
  at_ = size_;
  return rest;
}

void AppendU16(ByteVector& input, uint16_t value) {
  input.push_back(static_cast<uint8_t>(value));
  input.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendU32(ByteVector& input, uint32_t value) {
  // Low half first, the order in which U32 reads them back.
  AppendU16(input, static_cast<uint16_t>(value));
  AppendU16(input, static_cast<uint16_t>(value >> 16));
}

void AppendPart(ByteVector& input, const ByteVector& part) {
  AppendU32(input, static_cast<uint32_t>(part.size()));
  input.insert(input.end(), part.begin(), part.end());
}

}  // namespace zibrel::fuzz
