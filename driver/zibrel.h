// The program's entry and its main sequence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/record_image.h"
#include "common/run_state.h"
#include "platform/dos_services.h"

namespace zibrel {

inline constexpr int ExitUsage = 1;

// Runs the whole program on these services with the command-line
// parameters (the program name not included). Ends the process.
[[noreturn]] void RunZibrel(DosServices& dos, const std::vector<std::string>& params);

// The steps of the main sequence, in their order.
void StartUp(RunState& state, const std::vector<std::string>& params);
void ShowBanner();
[[noreturn]] void ShowUsage();
void AnnounceAndReadHost(RunState& state);
void ReadHostRecords(RunState& state);
void BuildDoorFile(RunState& state);
void ReturnFromDoor(RunState& state);
// The one place the write-back's images are made, once the door's file has
// passed every check: the door's changes taken into the caller's records,
// then every image the write steps will write.
WriteBackPlan PlanWriteBack(RunState& state);
// The plan journalled, then written, file by file.
void UpdateHostRecords(RunState& state);

std::string UpperCaseAscii(std::string_view text);
std::string TwoDigits(unsigned n);
// "Zibrel executed on: Thursday, 9/2/1993, 07:05:03"
std::string TimeStampLine(const DosDateTime& now);
inline constexpr std::string_view TimeStampPrefix = "Zibrel executed on: ";

}  // namespace zibrel
