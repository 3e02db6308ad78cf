// The door permissions file: what it reads, what it refuses and at which
// line, and which section a door gets.
#include "common/door_permissions.h"

#include <gtest/gtest.h>

namespace zibrel {
namespace {

using namespace std::string_literals;

DoorUnits Units(std::initializer_list<size_t> units) {
  DoorUnits set;
  for (size_t u : units) set.set(u);
  return set;
}

// Positions in the unit order, written as plain numbers so that a reordering shows up here: the
// first test ties 1 to the name "city", the last one ties 11 to "Security level".
constexpr size_t CityUnit = 1;
constexpr size_t SecurityUnit = 11;

TEST(DoorPermissionsFile, ReadsSectionsInAnyLetterCaseWithGroupsAndListsOverSeveralLines) {
  // The text after 0x1A is neither section, key nor comment and would be a problem if it were
  // read, so the parse succeeds only when reading stops at that byte.
  const std::string text =
      "\xEF\xBB\xBF; written by a Windows editor\r\n"
      "# another comment\r\n"
      "  [ MyDoor ]  \r\n"
      "\tMAY-CHANGE = city ,\tLAST-READ POINTERS\r\n"
      "may-change = Conference flags\r\n"
      "Otherwise = REFUSE\r\n"
      "\r\n"
      "[/c]\r\n"
      "may-change =\r\n"
      "[*]\r\n"
      "may-change = TPA section, Conference bit set 6, Security level\r\n"
      "otherwise = Allow\r\n"
      "\x1A garbage after the DOS end of text \x01";
  DoorPermissions p;
  PermissionsProblem problem = ParseDoorPermissions(text, p);
  ASSERT_FALSE(problem.Found()) << problem.line << ": " << problem.what;
  ASSERT_EQ(p.rules.size(), 3u);
  EXPECT_EQ(p.rules[0].door, "MYDOOR");
  EXPECT_EQ(p.rules[0].line, 3u);
  DoorUnits flags;
  for (size_t n = 0; n < BitSetCount; ++n) flags.set(FirstBitSetUnit + n);
  // The second may-change line adds to the first instead of replacing it, and the group name
  // "Conference flags" stands for all the bit set units at once.
  EXPECT_EQ(p.rules[0].mayChange, Units({CityUnit, LastReadUnit}) | flags);
  EXPECT_EQ(p.rules[0].otherwise, Otherwise::Refuse);
  EXPECT_EQ(p.rules[1].door, "/C");
  // An empty list is accepted and permits no unit; with no otherwise line the rule falls back to
  // KeepHost.
  EXPECT_TRUE(p.rules[1].mayChange.none());
  EXPECT_EQ(p.rules[1].otherwise, Otherwise::KeepHost);
  // Bit sets are named from 1 but stored from 0, so "Conference bit set 6" is FirstBitSetUnit + 5.
  EXPECT_EQ(p.rules[2].mayChange, Units({TpaSectionUnit, FirstBitSetUnit + 5, SecurityUnit}));
  EXPECT_EQ(p.rules[2].otherwise, Otherwise::Allow);
}

TEST(DoorPermissionsFile, NamesTheLineOfEachProblem) {
  struct Case {
    std::string text;
    size_t line;
    std::string what;
  } cases[] = {
      {"[A]\nmay-change = City,, Password\n", 2, "an empty field name in the may-change list"},
      {"[A]\nmay-change = Conference bit set 8\n", 2, "unknown field \"Conference bit set 8\""},
      {"[A]\nmay-change = " + std::string(60, 'x') + "\n", 2,
       "unknown field \"" + std::string(40, 'x') + "...\""},
      {"[A]\notherwise = refuse\notherwise = refuse\n", 3, "a second otherwise in the section [A]"},
      {"[A\n", 1, "a section line ends with ]: \"[A\""},
      {"[ ]\n", 1, "a section names no door"},
      {"[SIXTEEN_LETTERS!]\n", 1, "a door's name has at most 15 characters: \"SIXTEEN_LETTERS!\""},
      {"[A]\njust words\n", 2, "expected [DOOR], key = value or a comment, not \"just words\""},
      {"[A]\nmay-change = City\r\r\n", 2, "the byte 0x0D is no part of a text file"},
      {"[A]\n\x7F\n", 2, "the byte 0x7F is no part of a text file"},
      {"; only a comment\n\n", 2, "the file names no door: no [DOOR] section"},
      {"\xEF\xBB\xBF", 1, "the file is empty"},
      {std::string(256, ';'), 1, "the line is longer than 255 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    DoorPermissions p;
    PermissionsProblem problem = ParseDoorPermissions(c.text, p);
    EXPECT_EQ(problem.line, c.line);
    EXPECT_EQ(problem.what, c.what);
    // Holds also where a valid [A] came before the bad line: sections already read are not handed
    // out.
    EXPECT_TRUE(p.rules.empty()) << "a malformed file gives no rules";
  }
  DoorPermissions p;
  // "may-change = City" has 17 characters, so 238 blanks bring the line to exactly 255, one less
  // than the refused line in the table.
  EXPECT_FALSE(ParseDoorPermissions("[A]\nmay-change = City" + std::string(255 - 17, ' '), p).Found())
      << "a line of 255 characters is read";
}

TEST(DoorPermissionsFile, SectionsAreBounded) {
  std::string text;
  // The loop includes the limit itself, giving one section too many; with one section to a line,
  // the first excess one is on line limit + 1.
  for (size_t n = 0; n <= PermissionsSectionLimit; ++n) text += "[D" + std::to_string(n) + "]\n";
  DoorPermissions p;
  PermissionsProblem problem = ParseDoorPermissions(text, p);
  EXPECT_EQ(problem.line, PermissionsSectionLimit + 1);
  EXPECT_EQ(problem.what, "more than 1024 sections");
}

TEST(DoorPermissionsFile, ADoorGetsItsOwnSectionThenTheNonTpaOneOrTheCatchAll) {
  DoorPermissions p;
  // The catch-all stands first, so a door that finds its own section shows that file order does
  // not decide. In the last name each hex escape ends where it should because T and ] are no hex
  // digits.
  ASSERT_FALSE(ParseDoorPermissions("[*]\n[mydoor]\n[/C]\n[\xE9T\xC9]\n", p).Found());
  auto door = [&](std::string_view tpa, bool tpaDoor) {
    const DoorRule* rule = DoorRuleFor(p, tpa, tpaDoor);
    return rule ? rule->door : "(none)";
  };
  // The s suffix keeps the NUL padding: 6 letters and 9 NULs make 15 bytes, where a plain literal
  // would end at the first NUL.
  EXPECT_EQ(door("MYDOOR\0\0\0\0\0\0\0\0\0"s, true), "MYDOOR");
  EXPECT_EQ(door("MyDoor   \0\0\0\0\0\0"s, true), "MYDOOR");
  EXPECT_EQ(door("MYDOORS\0\0\0\0\0\0\0\0"s, true), "*");
  EXPECT_EQ(door("Non-TPA Door\0\0\0"s, false), "/C");
  EXPECT_EQ(door("\xE9T\xC9", true), "\xE9T\xC9") << "code-page letters match byte for byte";
  // Parsing into the same p replaces its rules; if the old [*] were left, OTHER would still get
  // it.
  ASSERT_FALSE(ParseDoorPermissions("[MYDOOR]\n", p).Found());
  EXPECT_EQ(door("OTHER", true), "(none)");
  EXPECT_EQ(door("Non-TPA Door", false), "(none)");
}

TEST(DoorPermissionsFile, EveryUnitIsKnownByItsOwnName) {
  for (size_t unit = 0; unit < DoorUnitCount; ++unit) {
    std::optional<DoorUnits> named = DoorUnitsNamed(DoorUnitName(unit));
    ASSERT_TRUE(named) << DoorUnitName(unit);
    // Equality with a single unit also catches two units sharing a name, since the lookup could
    // not return the right set for both.
    EXPECT_EQ(*named, Units({unit})) << DoorUnitName(unit);
  }
  EXPECT_EQ(DoorUnitName(SecurityUnit), "Security level");
  EXPECT_EQ(DoorUnitName(FirstBitSetUnit + 6), "Conference bit set 7");
  // The list the tools offer holds the groups and every unit, each a name
  // the file takes.
  const std::vector<std::string> names = DoorUnitNames();
  // The two extra names are the groups, which come before the units.
  EXPECT_EQ(names.size(), DoorUnitCount + 2);
  for (const std::string& name : names) EXPECT_TRUE(DoorUnitsNamed(name)) << name;
  EXPECT_EQ(names[0], LastReadGroupName);
  EXPECT_EQ(names[1], ConferenceFlagsGroupName);
}

}  // namespace
}  // namespace zibrel
