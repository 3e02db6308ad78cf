// The in-process work of a run at the largest node geometry: building and
// writing USERS.SYS, reading it back and applying it to the USERS record.
// Files live in the scripted DOS double, so only the program's own work is
// measured.
#include <benchmark/benchmark.h>

#include "doorfile/user_mapping.h"
#include "doorfile/users_sys.h"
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

}  // namespace
}  // namespace zibrel::test

BENCHMARK_MAIN();
