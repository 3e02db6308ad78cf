// The EXTUSER file on arbitrary bytes: which record a number reads or stops
// at, by the header's count and the file's slots; and the update of that
// record from conference tables of any size, which may change only the
// caller's slot: its security level and the three flag bits and last-read
// value of the entries for the conferences the tables hold.
//
// Input: record number (16 bits), conference count of the tables (16 bits),
// flags (bit 0: the USERS record carries the slot's own name), security
// level, the tables' bits and values as a part, then the file.
#include <algorithm>

#include "fuzz_support.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel::fuzz {
namespace {

constexpr char ExtName[] = "C:\\PCB\\EXTUSER";
constexpr uint8_t InterpretedFlags = ExtFlagBitmap1 | ExtFlagBitmap6 | ExtFlagBitmap3;

struct Geometry {
  size_t entries = 0;
  size_t recordSize = 0;
  size_t slots = 0;
};

// The header's count: byte 0, plus 256 times byte 1 when that is below 32.
Geometry GeometryOf(const ByteVector& file) {
  Geometry g;
  uint8_t low = file.size() > 0 ? file[0] : 0, high = file.size() > 1 ? file[1] : 0;
  g.entries = low + (high < 32 ? 256u * high : 0u);
  g.recordSize = ExtFixedSize + ExtConfEntrySize * g.entries;
  g.slots = file.size() / g.recordSize;
  return g;
}

// Tables over confCount conferences, their bits and values from the seed.
void FillTables(RunState& state, uint16_t confCount, const ByteVector& seed) {
  state.confCount = confCount;
  state.bitSetSize = BitSetSizeFor(confCount);
  CreateConfTables(state.confTables, confCount, state.bitSetSize, 0);
  if (seed.empty()) return;
  size_t k = 0;
  for (auto& set : state.confTables.bitmap)
    for (Byte& b : set) b = seed[k++ % seed.size()];
  for (int32_t& v : state.confTables.lastRead)
    v = static_cast<int32_t>(seed[k++ % seed.size()] * 0x01010101u);
}

void CheckUpdatedSlot(const RunState& state, const ByteVector& before, const ByteVector& after,
                      const Geometry& g, size_t at, uint8_t security) {
  Require(ChangedOnlyWithin(before, after, at, at + g.recordSize),
          "the update reached outside the caller's slot");
  for (size_t i = 0; i < ExtFixedSize; ++i)
    if (i != extuser_field::SecurityLevel.offset)
      Require(after[at + i] == before[at + i], "the update changed the fixed part");
  Require(after[at + extuser_field::SecurityLevel.offset] == security,
          "the security level was not renewed");
  size_t refreshed = std::min<size_t>(g.entries, state.confCount - BaseConfs);
  for (size_t k = 0; k < g.entries; ++k) {
    size_t entry = at + ExtFixedSize + ExtConfEntrySize * k;
    if (k >= refreshed) {
      for (size_t i = 0; i < ExtConfEntrySize; ++i)
        Require(after[entry + i] == before[entry + i], "an entry beyond the tables changed");
      continue;
    }
    uint8_t flags = after[entry];
    Require((flags & ~InterpretedFlags) == (before[entry] & ~InterpretedFlags),
            "a flag bit that nothing interprets changed");
    uint32_t n = static_cast<uint32_t>(BaseConfs + k);
    const ConfTables& t = state.confTables;
    Require(((flags & ExtFlagBitmap1) != 0) == GetConfBit(t.Bitmap(1), n, state.confCount) &&
                ((flags & ExtFlagBitmap3) != 0) == GetConfBit(t.Bitmap(3), n, state.confCount) &&
                ((flags & ExtFlagBitmap6) != 0) == GetConfBit(t.Bitmap(6), n, state.confCount),
            "a flag bit is not the conference's bit");
  }
}

}  // namespace
}  // namespace zibrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zibrel;
  using namespace zibrel::fuzz;
  InputParts in(data, size);
  uint16_t recNo = in.U16();
  uint16_t confCount = static_cast<uint16_t>(BaseConfs + in.U16() % (MaxExtraConfs + 1));
  bool ownName = in.Byte() & 1;
  uint8_t security = in.Byte();
  ByteVector seed = in.Part(), file = in.Rest();

  Geometry g = GeometryOf(file);
  size_t at = size_t{recNo} * g.recordSize;
  bool exists = recNo != BlankRecNo && recNo != 0 && recNo < g.slots;
  RunState state;
  state.extUserPath = ExtName;
  WriteU16(state.usersRecord, users_field::ExtUserRecNo, recNo);
  WriteU8(state.usersRecord, users_field::SecurityLevel, security);
  if (ownName && exists)
    std::copy_n(file.begin() + at + extuser_field::Name.offset, UserNameLength, state.usersRecord.begin());
  bool named = exists && std::equal(state.usersRecord.begin(), state.usersRecord.begin() + UserNameLength,
                                    file.begin() + at + extuser_field::Name.offset);

  test::FakeDos fake;
  fake.AddFile(ExtName, file);
  FuzzDos dos(fake);
  StartLayers(dos);
  int code = RunToEnd([&] { ReadExtUser(state); });
  Require(code == (named ? NoExit : 0), "a record read or stopped against the file's slots");
  Require(fake.FileBytes(ExtName) == file, "reading changed the EXTUSER file");
  if (code != NoExit) return 0;
  Require(state.extEntryCount == g.entries && state.extSlotCount == g.slots,
          "the header's count or the slots were misread");
  Require(std::equal(state.extUser.begin(), state.extUser.begin() + g.recordSize, file.begin() + at),
          "the image is not the caller's slot");

  FillTables(state, confCount, seed);
  Require(RunToEnd([&] { UpdateExtUser(state); }) == NoExit, "the update stopped");
  CheckUpdatedSlot(state, file, fake.FileBytes(ExtName), g, at, security);
  return 0;
}
