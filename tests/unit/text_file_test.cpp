// The line reader and the PCBOARD.DAT lookup.
#include "fileio/text_file.h"

#include <gtest/gtest.h>

#include "support/dos_fixture.h"

namespace zibrel::test {
namespace {

// A PCBOARD.DAT whose line `lineNo` is `line`, the lines before it "line k".
std::string DatWith(int lineNo, const std::string& line, const std::string& eol = "\r\n") {
  std::string text;
  for (int k = 1; k < lineNo; ++k) text += "line " + std::to_string(k) + eol;
  return text + line + eol + "after" + eol;
}

class PcbDatTest : public DosTest {
 protected:
  // The destination starts as a word that no test file holds, so a call that writes nothing shows
  // as "unchanged" and can't pass for an empty line.
  std::string Lookup(int lineNo, const std::string& datText) {
    dos.AddFile("PCBOARD.DAT", datText);
    std::string dest = "unchanged";
    PcbDatLine(lineNo, dest);
    return dest;
  }
};

struct LineCase {
  const char* line;
  const char* expected;
};

TEST_F(PcbDatTest, LineIsCutAndCleaned) {
  // At most 31 characters of a line count, and that cut comes before the leading blanks go: ten
  // blanks and 30 characters leave 31 - 10 = 21. Trailing blanks stay unless a # ends the text;
  // then the blanks ahead of it go too. A CR is dropped even inside the path.
  const LineCase cases[] = {
      {"   C:\\PCB\\MAIN\\USERS   ", "C:\\PCB\\MAIN\\USERS   "},
      {"C:\\PCB\\MAIN\\USERS  # the user file", "C:\\PCB\\MAIN\\USERS"},
      {"# nothing but a comment", ""},
      {"", ""},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
      {"          ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRSTU"},
      {"C:\\PCB\\MA\rIN\\USERS", "C:\\PCB\\MAIN\\USERS"},
      {"\tC:\\USERS\x01", "C:\\USERS\x01"},
      {"C:\\\xE1USERS", "C:\\\xE1USERS"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(Lookup(29, DatWith(29, c.line)), c.expected) << c.line;
    EXPECT_EQ(Lookup(29, DatWith(29, c.line, "\n")), c.expected) << c.line << " (LF only)";
  }
}

TEST_F(PcbDatTest, EndOfFileMarkAndShortFiles) {
  // The literal is split because C is a hex digit: joined up, the escape would read on as \x1AC.
  std::string endsAt12 = DatWith(12, "\x1A" "C:\\USERS");
  EXPECT_EQ(Lookup(29, endsAt12), EndOfTextMark);
  EXPECT_EQ(Lookup(11, endsAt12), "line 11");

  std::string twenty;
  for (int k = 1; k <= 20; ++k) twenty += "line " + std::to_string(k) + "\r\n";
  EXPECT_EQ(Lookup(29, twenty), EndOfTextMark);
  EXPECT_EQ(Lookup(20, twenty), "line 20");
  EXPECT_EQ(Lookup(1, ""), EndOfTextMark);
  EXPECT_EQ(Lookup(180, ""), EndOfTextMark);
  // The last line needs no line end.
  EXPECT_EQ(Lookup(2, "one\r\ntwo"), "two");
}

TEST_F(PcbDatTest, EndOfFileMarkInsideALineStartsTheNext) {
  std::string text = DatWith(28, "first\x1Asecond");
  EXPECT_EQ(Lookup(28, text), "first");
  EXPECT_EQ(Lookup(29, text), "second");
  EXPECT_EQ(Lookup(30, text), "after");
}

TEST_F(PcbDatTest, LongLinesCountAsTwo) {
  // One read line holds at most 255 characters, so the 300 become 255 + 45.
  std::string text = std::string(300, 'a') + "\r\n" + std::string(255, 'b') + "\r\nlast\r\n";
  EXPECT_EQ(Lookup(1, text), std::string(31, 'a'));
  EXPECT_EQ(Lookup(2, text), std::string(31, 'a'));  // the other 45 characters
  EXPECT_EQ(Lookup(3, text), std::string(31, 'b'));  // exactly 255 ends at its LF
  EXPECT_EQ(Lookup(4, text), "last");
}

TEST_F(PcbDatTest, MissingFileLeavesDestinationSilently) {
  std::string dest = "kept";
  PcbDatLine(29, dest);
  EXPECT_EQ(dest, "kept");
  EXPECT_EQ(dos.console, "");
  EXPECT_EQ(dos.sleptMs, 0u);
}

TEST_F(PcbDatTest, UnreadableFileCostsOneReportCycle) {
  dos.AddFile("PCBOARD.DAT", DatWith(29, "C:\\USERS"));
  dos.Fail(Call::Read, dos_error::ReadFault);
  std::string dest;
  PcbDatLine(29, dest);
  EXPECT_EQ(dest, EndOfTextMark);
  EXPECT_EQ(ReportLines(), 1);
  EXPECT_EQ(dos.console, " DOS error [30] on file [PCBOARD.DAT] during [READ]\r\n");
}

TEST_F(PcbDatTest, FailedRefillEndsTheLineWhereTheDataStops) {
  // The first 33-byte read ends right after the path; the next one fails.
  // The line ends there and nothing beyond what was read is taken.
  std::string text = DatWith(3, "C:\\PCB\\MAIN\\USERS");
  // Two lines of 8 bytes and a path of 17 make 33, so the first read stops just short of the CR.
  dos.AddFile("PCBOARD.DAT", text);
  // The two entries are used in order: one read goes through, the next fails.
  dos.Fail(Call::Read, dos_error::None, 1);
  dos.Fail(Call::Read, dos_error::ReadFault, 1);
  std::string dest;
  PcbDatLine(3, dest);
  EXPECT_EQ(dest, "C:\\PCB\\MAIN\\USERS");
  EXPECT_EQ(dos.console, "");  // the line reader's own refill is not reported
  EXPECT_EQ(dos.calls[Call::Read], 2);
}

TEST(TextHelpersTest, TrimAndSearch) {
  std::string t = " \t x y \r";
  TrimLeading(t);
  EXPECT_EQ(t, "x y \r");
  TrimTrailing(t);
  EXPECT_EQ(t, "x y");
  // Positions count from 1, so 0 is free to mean that the character is absent; the first match
  // wins.
  EXPECT_EQ(CharPosition('#', "ab#c#"), 3u);
  EXPECT_EQ(CharPosition('#', "abc"), 0u);
}

}  // namespace
}  // namespace zibrel::test
