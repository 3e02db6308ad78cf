/*
 * Turns the text of a permissions file into a list of rules, one per section, and picks the rule
 * that governs a door. ParseDoorPermissions cuts the text into lines and feeds them in order to a
 * Parser, which appends to the caller's DoorPermissions; the section being read is simply the last
 * rule in that list. The first problem ends the reading and empties the list, so a caller gets the
 * whole file's rules or none. Section names are stored upper-cased, and DoorRuleFor depends on
 * that, since it compares them exactly.
 */
#include "common/door_permissions.h"

#include <algorithm>

#include "common/run_state.h"

namespace zibrel {

namespace {

constexpr std::string_view MayChangeKey = "may-change";
constexpr std::string_view OtherwiseKey = "otherwise";
constexpr std::string_view RefuseName = "refuse";
constexpr std::string_view KeepHostName = "keep-host";
constexpr std::string_view AllowName = "allow";
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr char EndOfText = '\x1A';  // ^Z: a DOS editor's end of the text
constexpr size_t QuotedLimit = 40;  // how much of a wrong word a message repeats

// Folds A to Z only, whatever the locale; code-page letters from 80h up pass unchanged and so
// match only themselves.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = Lower(c);
  return lower;
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool SameName(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Quoted(std::string_view word) {
  std::string quoted(1, '"');
  quoted.append(word.substr(0, QuotedLimit));
  if (word.size() > QuotedLimit) quoted.append("...");
  quoted.push_back('"');
  return quoted;
}

// The parameter is unsigned so that bytes from 80h up count as text; as a negative char they would
// fall below 0x20 and be refused.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

std::string HexByte(unsigned char c) {
  constexpr char Digits[] = "0123456789ABCDEF";
  return std::string("0x") + Digits[c >> 4] + Digits[c & 0xF];
}

// One file's reading, line by line.
class Parser {
 public:
  explicit Parser(DoorPermissions& out) : out_(out) {}

  // Length and control bytes are checked before comments are skipped, so a comment line must keep
  // to both limits too.
  PermissionsProblem Line(size_t number, std::string_view line) {
    line_ = number;
    if (line.size() > PermissionsLineLimit)
      return Problem("the line is longer than " + std::to_string(PermissionsLineLimit) + " characters");
    for (char c : line)
      if (IsControl(static_cast<unsigned char>(c)))
        return Problem("the byte " + HexByte(static_cast<unsigned char>(c)) +
                       " is no part of a text file");
    std::string_view text = Trimmed(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') return {};
    if (text.front() == '[') return Section(text);
    // The first = splits the line; any later one stays in the value.
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos)
      return Problem("expected [DOOR], key = value or a comment, not " + Quoted(text));
    return Key(LowerAscii(Trimmed(text.substr(0, equals))), Trimmed(text.substr(equals + 1)));
  }

  PermissionsProblem End(size_t lines) {
    line_ = std::max<size_t>(lines, 1);
    if (lines == 0) return Problem("the file is empty");
    if (out_.rules.empty()) return Problem("the file names no door: no [DOOR] section");
    return {};
  }

 private:
  PermissionsProblem Problem(std::string what) const { return {line_, std::move(what)}; }

  PermissionsProblem Section(std::string_view text) {
    // This also stops a lone "[", whose last character is the bracket itself; past this check the
    // text has at least two characters, so size() - 2 below cannot wrap around.
    if (text.back() != ']') return Problem("a section line ends with ]: " + Quoted(text));
    std::string_view name = Trimmed(text.substr(1, text.size() - 2));
    if (name.empty()) return Problem("a section names no door");
    if (name.size() > TpaNameLength)
      return Problem("a door's name has at most " + std::to_string(TpaNameLength) + " characters: " +
                     Quoted(name));
    const std::string door = UpperAscii(name);
    for (const DoorRule& rule : out_.rules)
      if (rule.door == door)
        return Problem("the section [" + std::string(name) + "] is there twice (first on line " +
                       std::to_string(rule.line) + ")");
    if (out_.rules.size() >= PermissionsSectionLimit)
      return Problem("more than " + std::to_string(PermissionsSectionLimit) + " sections");
    // A section without keys is valid: it lists no unit, and changes are kept as the host has
    // them.
    out_.rules.push_back(DoorRule{door, line_, {}, Otherwise::KeepHost});
    otherwiseSeen_ = false;
    return {};
  }

  PermissionsProblem Key(const std::string& key, std::string_view value) {
    if (key != MayChangeKey && key != OtherwiseKey)
      return Problem("unknown key " + Quoted(key) + " (may-change or otherwise)");
    if (out_.rules.empty()) return Problem("the key " + Quoted(key) + " is outside a [DOOR] section");
    DoorRule& rule = out_.rules.back();
    if (key == MayChangeKey) return MayChange(rule, value);
    // The flag is needed because the rule already starts as KeepHost, so its value cannot tell
    // whether an otherwise line was read.
    if (otherwiseSeen_) return Problem("a second otherwise in the section [" + rule.door + "]");
    otherwiseSeen_ = true;
    const std::string action = LowerAscii(value);
    if (action == RefuseName) rule.otherwise = Otherwise::Refuse;
    else if (action == KeepHostName) rule.otherwise = Otherwise::KeepHost;
    else if (action == AllowName) rule.otherwise = Otherwise::Allow;
    else return Problem("unknown action " + Quoted(value) + " (refuse, keep-host or allow)");
    return {};
  }

  // A list too long for one line goes on over several may-change lines.
  PermissionsProblem MayChange(DoorRule& rule, std::string_view value) {
    // A may-change with nothing after the = adds no unit and is accepted, unlike an empty name
    // between commas.
    if (value.empty()) return {};
    // The <= lets a trailing comma be noticed: for "City," the comma is at 4, from becomes 5,
    // equal to the size, and one more pass finds the empty name and reports it.
    for (size_t from = 0; from <= value.size();) {
      size_t comma = std::min(value.find(',', from), value.size());
      std::string_view name = Trimmed(value.substr(from, comma - from));
      if (name.empty()) return Problem("an empty field name in the may-change list");
      std::optional<DoorUnits> units = DoorUnitsNamed(name);
      if (!units) return Problem("unknown field " + Quoted(name));
      // Adding to the set lets several lines build one list and makes a repeated name harmless.
      rule.mayChange |= *units;
      from = comma + 1;
    }
    return {};
  }

  DoorPermissions& out_;
  size_t line_ = 0;
  bool otherwiseSeen_ = false;
};

}  // namespace

std::string DoorUnitName(size_t unit) {
  namespace nm = users_sys_field_name;
  if (unit < UsersSysRecordFieldCount) return std::string(UsersSysRecordNames[unit].name);
  if (unit == LastReadUnit) return std::string(nm::LastReadTable);
  // Bit sets are numbered from 1: with 33 record fields the first is unit 34, so unit 39 gives 39
  // - 34 + 1 = 6.
  if (unit >= FirstBitSetUnit && unit < TpaSectionUnit)
    return std::string(nm::BitSetPrefix) + std::to_string(unit - FirstBitSetUnit + 1);
  return std::string(nm::TpaSection);
}

namespace {

struct DoorUnitGroup {
  std::string_view name;
  size_t first, count;  // the units it stands for
};
constexpr DoorUnitGroup DoorUnitGroups[] = {
    {LastReadGroupName, LastReadUnit, 1},
    {ConferenceFlagsGroupName, FirstBitSetUnit, BitSetCount},
};

}  // namespace

std::optional<DoorUnits> DoorUnitsNamed(std::string_view name) {
  DoorUnits units;
  // Groups are tried before single units, so a group's name would win over a unit of the same
  // name.
  for (const DoorUnitGroup& group : DoorUnitGroups) {
    if (!SameName(name, group.name)) continue;
    for (size_t n = 0; n < group.count; ++n) units.set(group.first + n);
    return units;
  }
  // Compares with the names DoorUnitName prints, so a name copied from a tool's output is accepted
  // here.
  for (size_t unit = 0; unit < DoorUnitCount; ++unit)
    if (SameName(name, DoorUnitName(unit))) return units.set(unit);
  return std::nullopt;
}

std::vector<std::string> DoorUnitNames() {
  std::vector<std::string> names;
  for (const DoorUnitGroup& group : DoorUnitGroups) names.emplace_back(group.name);
  for (size_t unit = 0; unit < DoorUnitCount; ++unit) names.push_back(DoorUnitName(unit));
  return names;
}

std::string_view OtherwiseName(Otherwise otherwise) {
  switch (otherwise) {
    case Otherwise::Refuse: return RefuseName;
    case Otherwise::Allow: return AllowName;
    case Otherwise::KeepHost: break;
  }
  return KeepHostName;
}

PermissionsProblem ParseDoorPermissions(std::string_view text, DoorPermissions& out) {
  out = DoorPermissions{};
  Parser parser(out);
  if (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());
  // Cut before the split into lines; otherwise the ^Z, and any control bytes padding the file
  // after it, would be refused as no part of a text file.
  if (size_t end = text.find(EndOfText); end != std::string_view::npos) text = text.substr(0, end);
  size_t number = 0;
  // A newline at the very end starts no further line, while blank lines are counted, so reported
  // numbers match an editor's.
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    // Removes one CR before the length is measured; a CR anywhere else in the line is refused as a
    // control byte.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (PermissionsProblem p = parser.Line(++number, line); p.Found()) {
      out = DoorPermissions{};
      return p;
    }
    at = end + 1;
  }
  if (PermissionsProblem p = parser.End(number); p.Found()) {
    out = DoorPermissions{};
    return p;
  }
  return {};
}

std::string DoorNameOf(std::string_view tpaName) {
  std::string_view name = tpaName.substr(0, tpaName.find('\0'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name);
}

// The result points into permissions.rules, so it holds only while that list lives unchanged. For
// a door that is no TPA, tpaName is ignored.
const DoorRule* DoorRuleFor(const DoorPermissions& permissions, std::string_view tpaName, bool tpaDoor) {
  const std::string door = tpaDoor ? UpperAscii(DoorNameOf(tpaName)) : std::string(NonTpaSection);
  const DoorRule* any = nullptr;
  for (const DoorRule& rule : permissions.rules) {
    if (rule.door == door) return &rule;
    // Only remembered, not returned, because the door's own section may stand further down the
    // file and must win.
    if (rule.door == AnyDoorSection) any = &rule;
  }
  return any;
}

}  // namespace zibrel
