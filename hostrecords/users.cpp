#include "hostrecords/users.h"

#include "fileio/guarded_io.h"

namespace zibrel {

namespace {

uint16_t RecordIndex(int32_t userRecNo) { return static_cast<uint16_t>(userRecNo - 1); }

}  // namespace

void ReadUsersRecord(RunState& state) {
  state.usersRecord.fill(0);
  if (state.userRecNo != BlankRecNo)
    ReadRecordByName(state.usersPath, RecordIndex(state.userRecNo), state.usersRecord.data(),
                     UsersRecordSize);
}

void WriteUsersRecord(const RunState& state) {
  if (state.userRecNo != BlankRecNo)
    WriteRecordByName(state.usersPath, RecordIndex(state.userRecNo), state.usersRecord.data(),
                      UsersRecordSize);
}

}  // namespace zibrel
