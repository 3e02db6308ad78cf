// The console: status lines, and the two fatal stops that end a run.
// Every layer may stop the run through here; this unit depends only on the
// platform's services.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zibrel {

inline constexpr size_t StatusWidth = 40;
inline constexpr size_t MessageTextLimit = 128;

// Console output; every line ends with CR LF.
void ConsoleText(std::string_view text);
void ConsoleLine(std::string_view text);
void ConsoleEmptyLine();

// The text, followed by enough fill characters to make it width long.
std::string PadRight(std::string_view text, size_t width, char fill);
// A step's announcement: the text dot-padded to 40 columns.
void StatusLine(std::string_view text);

// The numbered slots of a file I/O stop's message (there are no slots 1, 2).
struct MessageParams {
  std::string slot3;   // file whose open failed
  std::string slot4;   // file whose handle failed
  uint16_t slot5 = 0;  // a code or count
  uint16_t slot6 = 0;  // a count
  int32_t slot7 = 0;   // a file position
};
MessageParams& Params();
// Stores a text in a message slot, cut to the slot's 128 characters.
void SetParamText(std::string& slot, std::string_view text);

// The template with "$3$", "$4$", "$5W$", "$6W$" and "$7L$" replaced by
// their slots; every other character, a lone "$" included, stays.
std::string ExpandMessage(std::string_view messageTemplate, const MessageParams& params);

// Once a run holds a door's changes (USERS.SYS came back marked updated), a
// plain stop drops them, and once the write-back has begun a stop leaves it
// incomplete: from either point on, the plain stop also rings the bell and
// exits with 99, so a door's batch file never takes lost changes for a
// completed write-back.
void MarkDoorChangesPending();
void MarkWriteBackStarted();
// The start of a run: no changes at stake, every message slot empty.
void ResetFatalStops();

// The message, then exit code 0 (99 with the bell line while a door's
// changes are at stake).
[[noreturn]] void FatalStop(std::string_view message);
// The bell line, the expanded template, then exit code 99.
[[noreturn]] void IoFatalStop(std::string_view messageTemplate);
// "[code] Can't open: name" as a file I/O stop.
[[noreturn]] void CantOpenStop(std::string_view fileName, uint16_t code);

inline constexpr std::string_view CantOpenTemplate = "[$5W$] Can't open: $3$";

}  // namespace zibrel
