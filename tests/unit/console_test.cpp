// Status lines, message templates and the two fatal stops.
#include "console/console.h"

#include <gtest/gtest.h>

#include "support/dos_fixture.h"

namespace zibrel::test {
namespace {

// Checks console output byte for byte, and the exit code of the calls that end a run. Tests that
// print use the fixture, whose fake DOS collects the text in dos.console, while those of PadRight
// and ExpandMessage compare returned values and need no fixture. A call that ends the program runs
// inside RunToExit, which hands back the exit code together with the console text.
class ConsoleTest : public DosTest {};

TEST_F(ConsoleTest, StatusLinesArePaddedToFortyColumns) {
  StatusLine("");
  StatusLine("Building USERS.SYS");
  std::string long53(53, 'n');
  StatusLine(long53);
  // The second text has 18 characters, so 22 dots fill it to 40. The text of 53 is past the width
  // and comes out whole, without dots.
  EXPECT_EQ(dos.console, std::string(40, '.') + "\r\n" + "Building USERS.SYS" +
                             std::string(22, '.') + "\r\n" + long53 + "\r\n");
}

TEST(PadRightTest, FillsOnlyShortTexts) {
  EXPECT_EQ(PadRight("-", 5, '-'), "-----");
  EXPECT_EQ(PadRight("abcdef", 3, '.'), "abcdef");
  EXPECT_EQ(PadRight("abc", 3, '.'), "abc");
}

TEST(ExpandMessageTest, ReplacesEachPlaceholderByItsSlot) {
  MessageParams p;
  p.slot3 = "C:\\BBS\\USERS";
  p.slot4 = "EXTUSER";
  p.slot5 = 400;
  p.slot6 = 0xFFFF;
  p.slot7 = -4000;
  // A placeholder must be complete to be replaced: "$5" without its closing $ and "$5X$" stay as
  // written. In "$$3$$" the first $ opens nothing and is kept, and $3$ is still found behind it.
  const std::pair<const char*, const char*> cases[] = {
      {"[$5W$] Can't open: $3$", "[400] Can't open: C:\\BBS\\USERS"},
      {"FN=$4$ AX=$5W$ CX=$6W$", "FN=EXTUSER AX=400 CX=65535"},
      {"P=$7L$", "P=-4000"},
      {"cost $5", "cost $5"},
      {"$$3$$", "$C:\\BBS\\USERS$"},
      {"$1$ $2W$ $8$ $", "$1$ $2W$ $8$ $"},
      {"$5X$", "$5X$"},
      {"", ""},
  };
  for (auto [tmpl, expected] : cases) EXPECT_EQ(ExpandMessage(tmpl, p), expected) << tmpl;
  EXPECT_EQ(ExpandMessage("[$3$][$4$]", MessageParams{}), "[][]");
}

TEST(ExpandMessageTest, TextSlotsHoldAtMost128Characters) {
  MessageParams p;
  SetParamText(p.slot3, std::string(200, 'x'));
  EXPECT_EQ(p.slot3.size(), 128u);
}

TEST_F(ConsoleTest, IoFatalStopRingsTheBellAndExits99) {
  ExitResult r = RunToExit([] {
    // The slots are filled before the stop because it takes only the template and finds its values
    // in the shared Params().
    Params().slot4 = "C:\\BBS\\USERS";
    Params().slot5 = 11;
    Params().slot6 = 10;
    IoFatalStop("ATTEMPTED READ BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$");
  });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\nATTEMPTED READ BEYOND EOF, FN=C:\\BBS\\USERS N=11 EOF=10\r\n");
}

TEST_F(ConsoleTest, CantOpenStopShowsCodeAndName) {
  ExitResult r = RunToExit([] { CantOpenStop("C:\\BBS\\MAIN\\USERS", 9999); });
  EXPECT_EQ(r.exitCode, 99);
  EXPECT_EQ(r.console, "\a\a\r\n[9999] Can't open: C:\\BBS\\MAIN\\USERS\r\n");
}

TEST_F(ConsoleTest, FatalStopPrintsOnlyItsMessageAndExitsZero) {
  ExitResult r = RunToExit([] { FatalStop("Missing EXTUSER record!"); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, "Missing EXTUSER record!\r\n");
}

}  // namespace
}  // namespace zibrel::test
