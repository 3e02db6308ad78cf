/*
 * Reads a door permissions file and sets out what each of its sections permits, as text lines and
 * as JSON side by side. CheckDoors leads: a file with a problem ends in one problem and its line,
 * while a readable one is walked rule by rule, with a note where a TPA door would lose its own
 * section. The results go under "doors" in the report, where the check against a journal adds its
 * own part.
 */
#include "tools/inspect/doors_check.h"

#include <algorithm>

#include "driver/permissions.h"
#include "tools/inspect/options.h"
#include "tools/inspect/values.h"

namespace zibrel::inspect {

namespace {

// The two special names are explained in words; others are shown through Printable.
std::string SectionTitle(const DoorRule& rule) {
  if (rule.door == NonTpaSection) return "[/C] (doors run with /C)";
  if (rule.door == AnyDoorSection) return "[*] (every door without a section of its own)";
  return "[" + Printable(rule.door) + "]";
}

// Spells out single units without group names, and says "nothing" for an empty set so that the
// report line is not left blank.
std::string NamesOf(const DoorUnits& units) {
  std::string names;
  for (size_t unit = 0; unit < DoorUnitCount; ++unit)
    if (units[unit]) names += (names.empty() ? "" : ", ") + DoorUnitName(unit);
  return names.empty() ? "nothing" : names;
}

// A section that applies to TPA doors and does not let them change their
// own section of USERS.INF drops what such a door keeps there: a game's
// scores, a door's settings. Worth a note, as nothing else tells it.
void NoteADroppedTpaSection(Report& r, Json& section, const DoorRule& rule) {
  // A door allowed every change keeps its section, noted as unlisted.
  if (rule.door == NonTpaSection || rule.mayChange[TpaSectionUnit] || rule.otherwise == Otherwise::Allow) return;
  const std::string name = "[" + Printable(rule.door) + "]";
  const std::string doors =
      rule.door == AnyDoorSection ? "a TPA door without a section of its own" : "the door";
  // Only rules that keep the host's value or refuse get this far. The first loses just the TPA
  // section, the second the whole write-back, hence two wordings.
  if (rule.otherwise == Otherwise::KeepHost)
    r.Note(section, name + " drops the TPA section: what " + doors +
                        " changes in its own section of USERS.INF is not carried back (the host's is kept)");
  else
    r.Note(section, name + " refuses the TPA section: when " + doors +
                        " changes its own section of USERS.INF, nothing is written back");
}

}  // namespace

int CheckDoors(Report& r, const std::string& file) {
  Json& section = r.Root()["doors"];
  section["file"] = Printable(file);
  r.Heading("Door permissions file " + Printable(file));
  const DoorsFile doors = ReadDoorsFile(file);
  if (doors.problem.Found()) {
    const std::string where = doors.problem.line == 0 ? " " : ", line " + std::to_string(doors.problem.line) + ": ";
    section["line"] = doors.problem.line == 0 ? Json(nullptr) : Json(doors.problem.line);
    if (doors.problem.line == 0) r.Problem(section, "doors-unreadable", Printable(file) + where + doors.problem.what);
    else r.Problem(section, "doors-malformed", Printable(file) + where + Printable(doors.problem.what));
    r.Line("while ZIBREL_DOORS names it, zibrel stops before every door (exit code 99) and zibrel /R "
           "writes nothing back");
    // Leaves before "path" and "sections" are set, so the JSON has those two only for a file that
    // could be read.
    return ExitFileProblem;
  }
  section["path"] = Printable(doors.id.path);
  Json& sections = section["sections"] = Json::array();
  for (const DoorRule& rule : doors.permissions.rules) {
    r.OpenPart(SectionTitle(rule) + ", line " + std::to_string(rule.line) + ":");
    r.Line(LabelColumn("May change") + NamesOf(rule.mayChange));
    r.Line(LabelColumn("Otherwise") + std::string(OtherwiseName(rule.otherwise)));
    NoteADroppedTpaSection(r, section, rule);
    r.ClosePart();
    // The JSON lists the units one by one, and an empty array takes the place of the text's
    // "nothing".
    Json names = Json::array();
    for (size_t unit = 0; unit < DoorUnitCount; ++unit)
      if (rule.mayChange[unit]) names.push_back(DoorUnitName(unit));
    sections.push_back({{"door", Printable(rule.door)}, {"line", rule.line}, {"mayChange", names},
                        {"otherwise", std::string(OtherwiseName(rule.otherwise))}});
  }
  // Without [*] an unlisted door is not restricted at all, which the list of sections alone would
  // not show.
  const bool any = std::any_of(doors.permissions.rules.begin(), doors.permissions.rules.end(),
                               [](const DoorRule& rule) { return rule.door == AnyDoorSection; });
  if (!any) r.Line("A door with no section of its own may change everything (there is no [*]).");
  // Notes about a dropped or refused TPA section do not change the exit code.
  return ExitEverythingRead;
}

}  // namespace zibrel::inspect
