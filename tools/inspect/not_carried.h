// What of a door's USERS.SYS does not go back: the fields where the door's
// file differs from what zibrel would build from the host files now, and
// where what zibrel would build after the write-back still does not hold the
// door's value. Whatever the write-back leaves out (the name, the date of the
// last call, conference bit set 7, ...) shows there, and so does what it
// keeps only in the host's form (a security level in one byte).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "tools/inspect/layouts.h"
#include "tools/inspect/shown.h"

namespace zibrel::inspect {

// What the write-back did, as far as the comparison needs it.
struct WriteBackSummary {
  // Why nothing at all goes back ("USERS.SYS is not marked updated"), or
  // empty when the run wrote back.
  std::string nothingWritten;
  bool stopsPartway = false;
  // EXTUSER keeps bit set 6 of the conferences it has entries for, which no
  // USERS.SYS built later shows again.
  bool extUserWritten = false;
  uint16_t extEntries = 0;
};

struct NotCarried {
  std::string part;  // "header", "record" or "tables"
  ShownField field;  // placed from the start of USERS.SYS
  Shown door, now, after;  // the door's value; what zibrel builds now; and after the write-back
  bool inPart = false;     // the host keeps the value in another form
  std::vector<uint32_t> conferences;  // bit sets: the conferences whose door bit does not stay
  std::string why;
};

struct Comparison {
  std::vector<NotCarried> fields;
  std::vector<std::string> notes;  // parts that could not be compared, and why
};

// door: the door's USERS.SYS; now and after: what zibrel builds from the
// host files before and after the write-back.
Comparison CompareDoorFile(ConstBytes door, ConstBytes now, ConstBytes after, const WriteBackSummary& run,
                           const ShowOptions& options);

// Builds USERS.SYS as zibrel would now, for the caller and TPA that the
// door's USERS.SYS names, through the DOS services in use, and gives its
// bytes. The services must keep what is written in memory (OverlayDos):
// the door's file is replaced there. A stop of the program ends the process
// through them.
std::vector<Byte> BuildUsersSysNow();

}  // namespace zibrel::inspect
