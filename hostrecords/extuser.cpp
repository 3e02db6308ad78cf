/*
 * Loads the caller's EXTUSER slot, merges the door's conference data into it and writes it back.
 * The slot number comes from the USERS record, so that record must be in memory before a read or
 * an update. Reading also sets the entry count, record size and slot count that the write path
 * relies on. An update refreshes the image in memory, then writes just the part the file has room
 * for.
 */
#include "hostrecords/extuser.h"

#include <algorithm>

#include "common/encodings.h"
#include "console/console.h"
#include "fileio/dos_layer.h"
#include "fileio/guarded_io.h"
#include "hostrecords/users.h"

namespace zibrel {

namespace {

constexpr Byte CountHighLimit = 32;
constexpr int FlagBitSet1 = 1, FlagBitSet3 = 3, FlagBitSet6 = 6;

uint16_t ExtUserRecNoOf(const RunState& state) {
  return ReadU16(state.usersRecord, users_field::ExtUserRecNo);
}

// The entries of the image, from byte 119 on.
Bytes Entries(RunState& state) { return Bytes(state.extUser).subspan(ExtFixedSize); }

size_t StoredEntriesSize(const RunState& state) {
  return ExtConfEntrySize * size_t{state.extEntryCount};
}

// Clears the three bitmap bits and sets them again from the conference tables; the other five bits
// pass through unchanged. Flags 0x91 with the conference set in bitmap 3 alone become 0x01.
Byte RefreshedFlags(const RunState& state, Byte flags, uint32_t conference) {
  const ConfTables& t = state.confTables;
  flags &= static_cast<Byte>(~(ExtFlagBitmap1 | ExtFlagBitmap6 | ExtFlagBitmap3));
  if (GetConfBit(t.Bitmap(FlagBitSet1), conference, state.confCount)) flags |= ExtFlagBitmap1;
  if (GetConfBit(t.Bitmap(FlagBitSet6), conference, state.confCount)) flags |= ExtFlagBitmap6;
  if (GetConfBit(t.Bitmap(FlagBitSet3), conference, state.confCount)) flags |= ExtFlagBitmap3;
  return flags;
}

}  // namespace

// Low 10 and high 1 give 266, while low 10 and high 32 give 10. The largest result is 255 + 256 *
// 31 = 8191.
uint16_t ExtEntryCountFrom(Byte countLow, Byte countHigh) {
  return static_cast<uint16_t>(countLow + (countHigh < CountHighLimit ? 256 * countHigh : 0));
}

DosHandle OpenExtUser(RunState& state) {
  if (!DosExists(state.extUserPath)) CantOpenStop(state.extUserPath, open_code::ExtUserMissing);
  DosHandle handle = GuardedOpen(state.extUserPath, AccessReadWrite, open_code::ExtUserRead);
  DosSeek(handle, 0, SeekFromStart);
  Byte low = 0, high = 0;
  DosRead(handle, &low, 1);
  DosRead(handle, &high, 1);
  state.extEntryCount = ExtEntryCountFrom(low, high);
  // At 8191 entries a record takes 119 + 5 * 8191 = 41074 bytes, so the size fits 16 bits.
  state.extRecordSize = static_cast<uint16_t>(ExtRecordSizeFor(state.extEntryCount));
  return handle;
}

void ReadExtUser(RunState& state) {
  DosHandle handle = OpenExtUser(state);
  DosSeek(handle, 0, SeekFromEnd);
  // DOS file sizes are unsigned 32-bit: a file of 2 GiB and more has slots too.
  uint32_t size = DosSeekFailed() ? 0 : static_cast<uint32_t>(DosPosition());
  // The header's slot 0 is counted too, and the division drops a partial slot at the end.
  state.extSlotCount = size / state.extRecordSize;
  state.extUser.assign(ExtFixedSize + StoredEntriesSize(state), 0);
  uint16_t recNo = ExtUserRecNoOf(state);
  if (recNo == BlankRecNo || recNo == 0 || recNo >= state.extSlotCount)
    FatalStop("Missing EXTUSER record!");
  GuardedSeekRecord(handle, recNo, state.extRecordSize, false);
  GuardedRead(handle, state.extUser.data(), ExtFixedSize);
  GuardedRead(handle, Entries(state).data(), static_cast<uint16_t>(StoredEntriesSize(state)));
  DosClose(handle);
  // The slot is accepted only if its name equals the USERS name byte for byte, so a wrong number
  // cannot pull in another user's entries.
  ConstBytes name = FieldBytes(ConstBytes(state.extUser), extuser_field::Name);
  ConstBytes usersName = FieldBytes(ConstBytes(state.usersRecord), users_field::Name);
  if (!std::equal(name.begin(), name.end(), usersName.begin()))
    FatalStop("Invalid EXTUSER record!");
}

void UpdateExtUser(RunState& state) {
  RefreshExtUser(state);
  WriteExtUser(state, ExtUserImages(state));
}

void RefreshExtUser(RunState& state) {
  // Conferences the file has no entries for are refreshed in memory only.
  size_t known = state.confCount > BaseConfs ? state.confCount - BaseConfs : 0;
  // The image never shrinks below what the file stores, so the write can still cut its full
  // length. With 50 conferences and 8 stored entries it grows to 119 + 5 * 10 = 169 bytes, of
  // which 159 are written.
  state.extUser.resize(ExtFixedSize + ExtConfEntrySize * std::max(known, size_t{state.extEntryCount}));
  Bytes entries = Entries(state);
  for (size_t k = 0; k < known; ++k) {
    uint32_t conference = static_cast<uint32_t>(BaseConfs + k);
    Field flags = ExtConfEntryField(k, ext_conf_field::Flags);
    WriteU8(entries, flags, RefreshedFlags(state, ReadU8(entries, flags), conference));
    WriteArray(entries, ExtConfEntryField(k, ext_conf_field::LastRead),
               Int32ToMbfSingle(state.confTables.lastRead[conference]));
  }
  WriteU8(state.extUser, extuser_field::SecurityLevel,
          ReadU8(state.usersRecord, users_field::SecurityLevel));
}

void WriteExtUser(const RunState& state, const std::vector<RecordImage>& images) {
  uint16_t recNo = ExtUserRecNoOf(state);
  if (recNo == BlankRecNo) return;
  if (recNo > state.extSlotCount) FatalStop("ATTEMPTED WRITE BEYOND EOF!");
  if (images.empty()) return;
  const std::vector<Byte>& image = images.front().bytes;
  DosHandle handle = GuardedOpen(state.extUserPath, AccessReadWrite, open_code::ExtUserWrite);
  GuardedSeekRecord(handle, recNo, state.extRecordSize, true);
  // The fixed part, then the entries the file holds: two writes.
  GuardedWrite(handle, image.data(), ExtFixedSize);
  GuardedWrite(handle, image.data() + ExtFixedSize, static_cast<uint16_t>(image.size() - ExtFixedSize));
  GuardedCommitClose(handle);
}

std::vector<RecordImage> ExtUserImages(const RunState& state) {
  uint16_t recNo = ExtUserRecNoOf(state);
  if (recNo == BlankRecNo || recNo > state.extSlotCount) return {};
  auto begin = state.extUser.begin();
  // Entries held in memory alone are cut off here, as they would run into the next slot.
  return {{"record", uint64_t{recNo} * state.extRecordSize,
           {begin, begin + static_cast<std::ptrdiff_t>(ExtFixedSize + StoredEntriesSize(state))},
           {}}};
}

}  // namespace zibrel
