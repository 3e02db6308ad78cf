// The in-process work of a run at the largest node geometry: building and
// writing USERS.SYS, reading it back and applying it to the USERS record.
// Files live in the scripted DOS double, so only the program's own work is
// measured.
#include <benchmark/benchmark.h>

#include "doorfile/user_mapping.h"
#include "doorfile/users_sys.h"
#include "driver/permissions.h"
#include "hostrecords/users_inf.h"
#include "support/fake_dos.h"
#include "support/host_files.h"

namespace zibrel::test {
namespace {

constexpr uint16_t MostExtraConfs = 8191;  // the most an EXTUSER header counts
constexpr uint16_t TpaStaticSize = 64;
constexpr uint16_t TpaConfSize = 4;

// A caller of a TPA door on a node of 8,231 conferences, as the host reads
// leave the run state.
RunState LargestNodeState() {
  RunState state;
  state.mode = RunMode::Tpa;
  state.tpaDoor = true;
  state.userRecNo = 65535;
  state.usersPath = "USERS";
  std::string("MYDOOR").copy(state.tpaName.data(), TpaNameLength);
  ByteVector record = UsersRecordFor("CALLER", 65535, 65535);
  std::copy(record.begin(), record.end(), state.usersRecord.begin());
  state.confCount = BaseConfs + MostExtraConfs;
  state.bitSetSize = BitSetSizeFor(state.confCount);
  WriteU16(state.usersInf.tpaEntry, users_inf_app_field::StaticSize, TpaStaticSize);
  WriteU16(state.usersInf.tpaEntry, users_inf_app_field::ConfSize, TpaConfSize);
  state.usersInf.base.assign(MinBaseBytes, 0);
  CreateConfTables(state.confTables, state.confCount, state.bitSetSize,
                   TpaStaticSize + size_t{TpaConfSize} * state.confCount);
  return state;
}

void BuildAndWriteUsersSys(benchmark::State& bench) {
  FakeDos dos;
  UseDosServices(dos);
  RunState state = LargestNodeState();
  for (auto _ : bench) {
    dos.DeleteFile("USERS.SYS");
    BuildUsersSys(state);
    BuildUsersSysRecord(state);
    WriteUsersSys(state);
  }
  bench.counters["bytes"] = static_cast<double>(dos.FileBytes("USERS.SYS").size());
}
BENCHMARK(BuildAndWriteUsersSys)->Unit(benchmark::kMicrosecond);

void ReadBackAndApplyUsersSys(benchmark::State& bench) {
  FakeDos dos;
  UseDosServices(dos);
  RunState state = LargestNodeState();
  BuildUsersSys(state);
  BuildUsersSysRecord(state);
  WriteUsersSys(state);
  for (auto _ : bench) {
    ReadUsersSysHead(state);
    ReadUsersSys(state);
    ApplyUsersSysRecord(state);
    benchmark::DoNotOptimize(state.usersRecord);
  }
  if (!state.usersSysProblem.empty()) bench.SkipWithError(state.usersSysProblem.c_str());
}
BENCHMARK(ReadBackAndApplyUsersSys)->Unit(benchmark::kMicrosecond);

// The door permissions' judgement at the largest geometry when the door
// changed every unit: one write-back plan for each unit, as zibrel /R
// makes them with ZIBREL_DOORS set, beside the one plan of every run.
void JudgeDoorThatChangedEverything(benchmark::State& bench) {
  namespace h = users_inf_header_field;
  namespace a = users_inf_app_field;
  FakeDos dos;
  UseDosServices(dos);
  RunState state = LargestNodeState();
  // A USERS.INF record of the base, the tables and the TPA's section.
  const uint32_t parts = uint32_t{MinBaseBytes} + 2u * state.bitSetSize + 3u * (state.bitSetSize - MinBitSetSize) +
                         4u * MostExtraConfs;
  const auto section = static_cast<uint32_t>(state.confTables.tpaData.size());
  WriteU16(state.usersInf.header, h::ExtraConfs, MostExtraConfs);
  WriteU16(state.usersInf.header, h::BaseSize, MinBaseBytes);
  WriteU16(state.usersInf.header, h::AppCount, 1);
  WriteU32(state.usersInf.header, h::RecordSize, parts + section);
  std::string("MYDOOR").copy(reinterpret_cast<char*>(state.usersInf.tpaEntry.data()), a::Name.width);
  WriteU32(state.usersInf.tpaEntry, a::Offset, parts);
  state.usersInf.directory.assign(state.usersInf.tpaEntry.begin(), state.usersInf.tpaEntry.end());
  state.usersInfRecNo = 1;
  BuildUsersSys(state);
  BuildUsersSysRecord(state);
  state.usersSysRecordNow = state.usersSysRecord;
  state.confTablesNow = state.confTables;
  state.doorFileNowKept = true;
  for (Byte& b : state.usersSysRecord) b = static_cast<Byte>(b + 1);
  for (int32_t& n : state.confTables.lastRead) n += 1;
  for (std::vector<Byte>& set : state.confTables.bitmap)
    for (Byte& b : set) b = static_cast<Byte>(~b);
  for (Byte& b : state.confTables.tpaData) b = static_cast<Byte>(~b);
  DoorUnits changed;
  for (auto _ : bench) benchmark::DoNotOptimize(changed = DoorChangedUnits(state));
  bench.counters["changed"] = static_cast<double>(changed.count());
}
BENCHMARK(JudgeDoorThatChangedEverything)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zibrel::test

BENCHMARK_MAIN();
