/*
 * Writes text through the platform's console service and ends the run when a step cannot go on.
 * Both kinds of stop print their message, hand it to the observer if one is set, and end the
 * program with an exit code. The message slots, the changes-at-stake flag and the observer are
 * shared by the whole process, so ResetFatalStops has to come before the marks and ObserveStops,
 * whose effect it would undo.
 */
#include "console/console.h"

#include "platform/dos_services.h"

namespace zibrel {

namespace {

constexpr std::string_view EndOfLine = "\r\n";
constexpr std::string_view BellLine = "\a\a";
constexpr int ExitPlainStop = 0;
constexpr int ExitIoFailure = 99;

MessageParams messageParams;
bool changesAtStake = false;  // a plain stop would lose a door's changes
StopObserver stopObserver = nullptr;

[[noreturn]] void EndAfterStop(std::string_view message, int exitCode) {
  if (StopObserver observer = stopObserver) {
    // Cleared before the call, so a stop raised inside the observer ends the program instead of
    // calling it again.
    stopObserver = nullptr;
    observer(message);
  }
  EndProgram(exitCode);
}

// Reads "$<slot><type letter>$" at pos; gives the slot digit or 0.
int PlaceholderSlot(std::string_view text, size_t pos, size_t& length) {
  if (pos + 2 >= text.size() || text[pos] != '$') return 0;
  char digit = text[pos + 1];
  if (digit < '3' || digit > '7') return 0;
  size_t close = pos + 2;
  // The type letter is optional and not checked against the slot: "$5W$" gives slot 5 and length
  // 4, "$5$" gives slot 5 and length 3.
  if (text[close] == 'W' || text[close] == 'L') ++close;
  if (close >= text.size() || text[close] != '$') return 0;
  length = close - pos + 1;
  return digit - '0';
}

std::string SlotValue(int slot, const MessageParams& p) {
  switch (slot) {
    case 3: return p.slot3;
    case 4: return p.slot4;
    case 5: return std::to_string(p.slot5);
    case 6: return std::to_string(p.slot6);
    default: return std::to_string(p.slot7);
  }
}

}  // namespace

void ConsoleText(std::string_view text) { Dos().ConsoleWrite(text); }

void ConsoleLine(std::string_view text) {
  Dos().ConsoleWrite(text);
  Dos().ConsoleWrite(EndOfLine);
}

void ConsoleEmptyLine() { Dos().ConsoleWrite(EndOfLine); }

std::string PadRight(std::string_view text, size_t width, char fill) {
  std::string padded(text);
  if (padded.size() < width) padded.append(width - padded.size(), fill);
  return padded;
}

void StatusLine(std::string_view text) { ConsoleLine(PadRight(text, StatusWidth, '.')); }

MessageParams& Params() { return messageParams; }

void SetParamText(std::string& slot, std::string_view text) {
  slot.assign(text.substr(0, MessageTextLimit));
}

std::string ExpandMessage(std::string_view messageTemplate, const MessageParams& params) {
  std::string out;
  for (size_t pos = 0; pos < messageTemplate.size();) {
    size_t length = 0;
    if (int slot = PlaceholderSlot(messageTemplate, pos, length)) {
      // The value is not scanned again, so a "$5$" inside a file name stays as it is.
      out += SlotValue(slot, params);
      pos += length;
    } else {
      out += messageTemplate[pos++];
    }
  }
  return out;
}

void MarkDoorChangesPending() { changesAtStake = true; }

void MarkWriteBackStarted() { changesAtStake = true; }

void ResetFatalStops() {
  changesAtStake = false;
  messageParams = MessageParams{};
  stopObserver = nullptr;
}

void ObserveStops(StopObserver observer) { stopObserver = observer; }

// Prints the message as given: placeholders are expanded only by IoFatalStop.
void FatalStop(std::string_view message) {
  if (changesAtStake) ConsoleLine(BellLine);
  ConsoleLine(message);
  EndAfterStop(message, changesAtStake ? ExitIoFailure : ExitPlainStop);
}

void IoFatalStop(std::string_view messageTemplate) {
  ConsoleLine(BellLine);
  std::string message = ExpandMessage(messageTemplate, messageParams);
  ConsoleLine(message);
  EndAfterStop(message, ExitIoFailure);
}

void CantOpenStop(std::string_view fileName, uint16_t code) {
  // Both slots are filled before the stop expands the template: code 2 for USERS prints "[2] Can't
  // open: USERS".
  SetParamText(messageParams.slot3, fileName);
  messageParams.slot5 = code;
  IoFatalStop(CantOpenTemplate);
}

}  // namespace zibrel
