// USERS.INF on arbitrary bytes: the header, the application directory, the
// caller's record and an application's section. What the read gives must be
// the record's parts where the header puts them (zero past the end of the
// file); the write-back of changed tables may touch only the caller's record,
// never the header or the directory, and reading the file again must give
// exactly what was written.
//
// Input: USERS.INF record number (32 bits), choice (bit 0: a TPA door; bits
// 1-2: its name is MYDOOR, the name of directory entry (bits 3-7), "Non-TPA
// Door", or the first 15 bytes of the seed), the seed for the changed tables
// as a part, then the file.
#include <algorithm>
#include <string>

#include "common/users_sys_record.h"
#include "fuzz_support.h"
#include "hostrecords/users_inf.h"

namespace zibrel::fuzz {
namespace {

namespace hdr = users_inf_header_field;
namespace app = users_inf_app_field;

constexpr char InfName[] = "C:\\PCB\\USERS.INF";

uint8_t At(const ByteVector& file, uint64_t i) { return i < file.size() ? file[i] : 0; }

uint64_t ReadLe(const ByteVector& file, uint64_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{At(file, at + i)} << (8 * i);
  return value;
}

void ChooseTpa(RunState& state, uint8_t choice, const ByteVector& file, const ByteVector& seed) {
  state.tpaDoor = choice & 1;
  std::string name;
  switch ((choice >> 1) & 3) {
    case 0: name = "MYDOOR"; break;
    case 1: {
      uint64_t entry = UsersInfHeaderSize + UsersInfAppEntrySize * uint64_t(choice >> 3);
      for (size_t i = 0; i < TpaNameLength; ++i) name += static_cast<char>(At(file, entry + i));
      break;
    }
    case 2: name = "Non-TPA Door"; break;
    default:
      for (size_t i = 0; i < TpaNameLength; ++i)
        name += static_cast<char>(i < seed.size() ? seed[i] : 0);
  }
  state.tpaName.fill('\0');
  name.copy(state.tpaName.data(), TpaNameLength);
}

// Where the header puts the caller's record and its parts.
struct Layout {
  uint64_t directoryEnd, recordStart, recordSize, baseSize, tpaStart = 0;
};

Layout LayoutOf(const RunState& state, const ByteVector& file) {
  Layout l;
  l.directoryEnd = UsersInfHeaderSize + UsersInfAppEntrySize * ReadLe(file, hdr::AppCount.offset, 2);
  l.recordSize = ReadLe(file, hdr::RecordSize.offset, 4);
  l.recordStart = l.directoryEnd + uint64_t(state.usersInfRecNo - 1) * l.recordSize;
  l.baseSize = ReadLe(file, hdr::BaseSize.offset, 2);
  if (state.tpaDoor) l.tpaStart = l.recordStart + ReadU32(state.usersInf.tpaEntry, app::Offset);
  return l;
}

// The tables as the read gave them match the file's bytes, part by part.
void CheckReadParts(const RunState& state, const ByteVector& file, const Layout& l) {
  Require(state.usersInfRecNo >= 1, "a record number below 1 was read");
  const ConfTables& t = state.confTables;
  uint64_t at = l.recordStart;
  auto expect = [&](ConstBytes part, const char* what) {
    size_t inFile = at < file.size() ? std::min<uint64_t>(part.size(), file.size() - at) : 0;
    Require(std::equal(part.begin(), part.begin() + inFile, file.begin() + at) &&
                AllZero(part.subspan(inFile)),
            what);
    at += part.size();
  };
  expect(ConstBytes(state.usersInf.base).first(l.baseSize), "the base part");
  expect(t.Bitmap(5), "the first full bit set");
  expect(t.Bitmap(4), "the second full bit set");
  for (int n = 1; n <= 3; ++n) {
    for (size_t i = 0; i < MinBitSetSize; ++i)
      Require(t.Bitmap(n)[i] == 0, "a bit set's first five bytes are not empty");
    expect(ConstBytes(t.Bitmap(n)).subspan(MinBitSetSize), "a bit set's tail");
  }
  for (size_t n = BaseConfs; n < state.confCount; ++n, at += 4)
    Require(static_cast<uint32_t>(t.lastRead[n]) == ReadLe(file, at, 4), "a last-read value");
  Require(at - l.recordStart <= l.recordSize, "the record's parts reach beyond the record");
  if (state.tpaDoor) {
    at = l.tpaStart;
    expect(t.tpaData, "the application's section");
    Require(at - l.recordStart <= l.recordSize, "the section reaches beyond the record");
  }
}

// The seed over and over, shifted by one each time it is used: one turn of
// it, then what is filled copied behind itself.
void FillFromSeed(Bytes destination, const ByteVector& seed, size_t& shift) {
  size_t start = shift++ % seed.size(), size = destination.size();
  for (size_t i = 0; i < std::min(size, seed.size()); ++i)
    destination[i] = seed[(start + i) % seed.size()];
  for (size_t filled = seed.size(); filled < size; filled *= 2)
    std::copy_n(destination.begin(), std::min(filled, size - filled), destination.begin() + filled);
}

void ChangeTables(RunState& state, const ByteVector& seed) {
  if (seed.empty()) return;
  size_t shift = 0;
  ConfTables& t = state.confTables;
  for (auto& set : t.bitmap) FillFromSeed(set, seed, shift);
  for (int32_t& v : t.lastRead) v = static_cast<int32_t>(seed[shift++ % seed.size()] * 0x01020304u);
  FillFromSeed(t.tpaData, seed, shift);
  FillFromSeed(state.usersSysRecord, seed, shift);
}

// The file after the write-back: changes only inside the caller's record, and
// it grows only by that record.
void CheckWrittenFile(const ByteVector& before, const ByteVector& after, const Layout& l) {
  uint64_t end = l.recordStart + l.recordSize;
  Require(after.size() >= before.size() && after.size() <= std::max<uint64_t>(before.size(), end),
          "the write-back changed the file's length beyond the record");
  Require(after.size() == before.size() || before.size() >= l.recordStart,
          "the write-back grew the file before the caller's record");
  size_t head = std::min<uint64_t>(l.recordStart, before.size());
  size_t tail = std::min<uint64_t>(end, before.size());
  Require(std::equal(before.begin(), before.begin() + head, after.begin()) &&
              std::equal(before.begin() + tail, before.end(), after.begin() + tail),
          "the write-back reached outside the caller's record");
}

// Reading the written file again gives what was written.
void CheckReadBack(const RunState& written) {
  RunState again;
  again.usersInfPath = InfName;
  again.usersInfRecNo = written.usersInfRecNo;
  again.tpaDoor = written.tpaDoor;
  again.tpaName = written.tpaName;
  Require(RunToEnd([&] { ReadUsersInf(again); }) == NoExit, "the written file no longer reads");
  const ConfTables &a = again.confTables, &w = written.confTables;
  // A base part shorter than the two message counters has no room for them.
  size_t baseSize = ReadU16(written.usersInf.header, users_inf_header_field::BaseSize);
  Require(std::equal(again.usersInf.base.begin(), again.usersInf.base.begin() + baseSize,
                     written.usersInf.base.begin()),
          "the base part did not come back");
  for (int n : {4, 5}) Require(a.Bitmap(n) == w.Bitmap(n), "a full bit set did not come back");
  for (int n = 1; n <= 3; ++n)
    Require(std::equal(a.Bitmap(n).begin() + MinBitSetSize, a.Bitmap(n).end(),
                       w.Bitmap(n).begin() + MinBitSetSize),
            "a bit set's tail did not come back");
  Require(std::equal(a.lastRead.begin() + BaseConfs, a.lastRead.end(), w.lastRead.begin() + BaseConfs),
          "a last-read value did not come back");
  Require(a.tpaData == w.tpaData, "the application's section did not come back");
  ConstBytes base(again.usersInf.base);
  if (baseSize < MinBaseBytes) return;
  Require(ReadArray<4>(base, users_inf_base_field::MessagesRead) ==
                  ReadArray<4>(written.usersSysRecord, users_sys_field::MessagesRead) &&
              ReadArray<4>(base, users_inf_base_field::MessagesLeft) ==
                  ReadArray<4>(written.usersSysRecord, users_sys_field::MessagesLeft),
          "the message counters did not come back");
}

}  // namespace
}  // namespace zibrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  InputParts in(data, size);
  int32_t recNo = static_cast<int32_t>(in.U32());
  uint8_t choice = in.Byte();
  ByteVector seed = in.Part(), file = in.Rest();

  test::FakeDos fake;
  fake.AddFile(InfName, file);
  FuzzDos dos(fake);
  StartLayers(dos);
  RunState state;
  state.usersInfPath = InfName;
  state.usersInfRecNo = recNo;
  ChooseTpa(state, choice, file, seed);
  int code = RunToEnd([&] { ReadUsersInf(state); });
  Require(code == NoExit || code == 0 || code == 99, "reading ended with an unknown code");
  Require(fake.FileBytes(InfName) == file, "reading changed USERS.INF");
  if (code != NoExit) return 0;
  Layout layout = LayoutOf(state, file);
  CheckReadParts(state, file, layout);

  // A section far past the end of a short file is written there, inside the
  // caller's record; the in-memory file would have to hold the whole gap.
  constexpr uint64_t MostGrowth = 1 << 20;
  if (layout.tpaStart > file.size() + MostGrowth) return 0;
  ChangeTables(state, seed);
  Require(RunToEnd([&] { UpdateUsersInf(state); }) == NoExit, "the write-back of a read record stopped");
  CheckWrittenFile(file, fake.FileBytes(InfName), layout);
  CheckReadBack(state);
  return 0;
}
