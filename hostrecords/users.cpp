/*
 * Moves one caller's 400-byte record between the USERS file and memory, addressed by the caller's
 * record number. A caller with the blank number has no record: reading leaves zeros and writing
 * does nothing. Writing goes through an image list, and an empty list also means no write.
 */
#include "hostrecords/users.h"

#include "console/console.h"
#include "fileio/guarded_io.h"

namespace zibrel {

namespace {

constexpr std::string_view RecNoRangeTemplate = "RECORD NUMBER OUT OF RANGE, FN=$3$ N=$7L$";

uint16_t RecordIndex(const RunState& state) {
  // A number out of range would reach another user's record through the wrap.
  if (state.userRecNo < LowestUserRecNo || state.userRecNo > HighestUserRecNo) {
    SetParamText(Params().slot3, state.usersPath);
    Params().slot7 = state.userRecNo;
    IoFatalStop(RecNoRangeTemplate);
  }
  // The cast folds negative numbers into the upper half: -1 becomes index 65534, the place of
  // record 65535.
  return static_cast<uint16_t>(state.userRecNo - 1);
}

}  // namespace

void ReadUsersRecord(RunState& state) {
  state.usersRecord.fill(0);
  if (state.userRecNo != BlankRecNo)
    ReadRecordByName(state.usersPath, RecordIndex(state), state.usersRecord.data(),
                     UsersRecordSize);
  // With no record read this becomes 0, which the USERS.INF code refuses as a record number.
  state.usersInfRecNo = ReadI32(state.usersRecord, users_field::UsersInfRecNo);
}

void WriteUsersRecord(const RunState& state) { WriteUsersRecord(state, UsersRecordImages(state)); }

void WriteUsersRecord(const RunState& state, const std::vector<RecordImage>& images) {
  if (state.userRecNo == BlankRecNo || images.empty()) return;
  WriteRecordByName(state.usersPath, RecordIndex(state), images.front().bytes.data(),
                    UsersRecordSize);
}

std::vector<RecordImage> UsersRecordImages(const RunState& state) {
  if (state.userRecNo == BlankRecNo) return {};
  // The record number passed its range check when the record was read.
  uint64_t index = static_cast<uint16_t>(state.userRecNo - 1);
  return {{"record", index * UsersRecordSize, {state.usersRecord.begin(), state.usersRecord.end()}, {}}};
}

}  // namespace zibrel
