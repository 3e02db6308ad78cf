#include "hostrecords/users.h"

#include "driver/console.h"
#include "fileio/guarded_io.h"

namespace zibrel {

namespace {

// Record numbers as PCBOARD.SYS gives them: a 16-bit word, sign-extended, so
// -32768..-1 stand for 32768..65535. Anything outside cannot be addressed
// with the file's 16-bit record index and would reach another user's record.
constexpr int32_t LowestRecNo = -32768;
constexpr int32_t HighestRecNo = 65536;
constexpr std::string_view RecNoRangeTemplate = "RECORD NUMBER OUT OF RANGE, FN=$3$ N=$7L$";

uint16_t RecordIndex(const RunState& state) {
  if (state.userRecNo < LowestRecNo || state.userRecNo > HighestRecNo) {
    SetParamText(Params().slot3, state.usersPath);
    Params().slot7 = state.userRecNo;
    IoFatalStop(RecNoRangeTemplate);
  }
  return static_cast<uint16_t>(state.userRecNo - 1);
}

}  // namespace

void ReadUsersRecord(RunState& state) {
  state.usersRecord.fill(0);
  if (state.userRecNo != BlankRecNo)
    ReadRecordByName(state.usersPath, RecordIndex(state), state.usersRecord.data(),
                     UsersRecordSize);
  state.usersInfRecNo = ReadI32(state.usersRecord, users_field::UsersInfRecNo);
}

void WriteUsersRecord(const RunState& state) {
  if (state.userRecNo != BlankRecNo)
    WriteRecordByName(state.usersPath, RecordIndex(state), state.usersRecord.data(),
                      UsersRecordSize);
}

}  // namespace zibrel
