// The companion tools' shared command-line parser on its own: what each
// argument vector gives, in the order the handlers see it, and the message
// for each kind of wrong command line; and its number reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tools/cli/options.h"

namespace zibrel::cli {
namespace {

// A tool with every kind of option; its handlers write what they are given
// into `log`, one word each.
OptionParser SampleTool(std::string& log) {
  // Holds the log by reference, so the string must outlive the parser that SampleTool returns.
  // Each handler keeps its own copy of this lambda, and all of them append to the same log.
  auto note = [&log](std::string word) { log += (log.empty() ? "" : " ") + word; };
  OptionParser parser("tool");
  parser.Flag("quiet", 'q', [note] { note("quiet"); })
      .Flag("force", 'f', [note] { note("force"); })
      .Number("users", 'u', 1, 65535, [note](int64_t n) { note("users=" + std::to_string(n)); })
      .RecordNumber("caller", 0, [note](int64_t n) { note("caller=" + std::to_string(n)); })
      .Value("file", 0,
             [note](const std::string& path) {
               // A Value handler answers with a problem text, or an empty string to accept.
               // Returning before the note keeps a refused path out of the log, and the parser
               // puts "--file: " before the text.
               if (path.empty()) return std::string("an empty path names no file");
               note("file=" + path);
               return std::string();
             })
      .Value("fill", 0, [note](const std::string& v) { note("fill=" + v); return std::string(); })
      .Operands(0, 2, "DIR");
  return parser;
}

// Joins with single spaces, in the form the case table uses: "a" and "b" give "a b".
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Handlers run while the arguments are being read, not after the whole line has been checked. So a
// wrong line still logs the options before the mistake: -q --bogus=3 -f logs "quiet" and never
// reaches -f.
TEST(OptionParser, ArgumentVectors) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string log;       // the handlers' words, in order
    std::string operands;  // Run: the operands, space-separated; Wrong: the message
  };
  // An option that needs a value takes the next argument even if it looks like an option, so
  // --file -q logs "file=-q". A long name may be shortened while it fits one option: --us is
  // enough for users, but --fi fits both file and fill. After "--" everything is an operand, and
  // "-" alone is one too. -0x0 reads as the number 0, so it is out of range instead of not a
  // number.
  const std::vector<Case> cases = {
      {{}, Outcome::Run, "", ""},
      {{"-q", "--users", "5", "a"}, Outcome::Run, "quiet users=5", "a"},
      // Operands anywhere, in their own order; values after "=" or joined.
      {{"a", "--users=0x10", "b", "-u7", "-u", "8"}, Outcome::Run, "users=16 users=7 users=8", "a b"},
      {{"-qf", "--force"}, Outcome::Run, "quiet force force", ""},
      {{"--us", "3", "--qu"}, Outcome::Run, "users=3 quiet", ""},
      {{"--file", "-q", "--users", "-0x0"}, Outcome::Wrong, "file=-q", "--users: -0x0 is out of range (1 to 65535)"},
      {{"--", "-q", "--users"}, Outcome::Run, "", "-q --users"},
      {{"-", "--caller", "65535"}, Outcome::Run, "caller=65535", "-"},
      {{"--fi", "x"}, Outcome::Wrong, "", "option '--fi' is ambiguous; possibilities: '--file' '--fill'"},
      {{"--bogus"}, Outcome::Wrong, "", "unrecognized option '--bogus'"},
      {{"-q", "--bogus=3", "-f"}, Outcome::Wrong, "quiet", "unrecognized option '--bogus=3'"},
      {{"-x"}, Outcome::Wrong, "", "invalid option -- 'x'"},
      {{"-qxf"}, Outcome::Wrong, "quiet", "invalid option -- 'x'"},
      {{"--users"}, Outcome::Wrong, "", "option '--users' requires an argument"},
      {{"-q", "-u"}, Outcome::Wrong, "quiet", "option requires an argument -- 'u'"},
      {{"--quiet=1"}, Outcome::Wrong, "", "option '--quiet' doesn't allow an argument"},
      {{"--help=x"}, Outcome::Wrong, "", "option '--help' doesn't allow an argument"},
      {{"--users", "70000"}, Outcome::Wrong, "", "--users: 70000 is out of range (1 to 65535)"},
      {{"-u", "five"}, Outcome::Wrong, "", "--users: 'five' is not a number"},
      {{"--users", "0xFFFFFFFFFFFFFFFF"}, Outcome::Wrong, "", "--users: 0xFFFFFFFFFFFFFFFF is out of range (1 to 65535)"},
      {{"--caller", "0"}, Outcome::Wrong, "", "--caller: 0 is out of range (1 to 65535)"},
      {{"--caller=65536"}, Outcome::Wrong, "", "--caller: 65536 is out of range (1 to 65535)"},
      {{"--file="}, Outcome::Wrong, "", "--file: an empty path names no file"},
      {{"a", "-q", "b", "c"}, Outcome::Wrong, "quiet", "extra operand 'c'"},
      // --help and --version end the parse where they stand.
      {{"-q", "--help", "--bogus"}, Outcome::Help, "quiet", ""},
      {{"-qh", "-f"}, Outcome::Help, "quiet", ""},
      {{"--bogus", "--help"}, Outcome::Wrong, "", "unrecognized option '--bogus'"},
      {{"--vers", "a", "b", "c"}, Outcome::Version, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new log and parser for each case, so no words carry over from the one before.
    std::string log;
    ParseResult r = SampleTool(log).Parse(c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(log, c.log);
    // The operands column holds the message for a wrong line. For Help and Version the operands
    // are not compared: in the last case three are given where two are allowed, and the outcome is
    // still Version.
    if (c.outcome == Outcome::Wrong) {
      EXPECT_EQ(r.error, c.operands);
    } else {
      EXPECT_EQ(r.error, "");
      if (c.outcome == Outcome::Run) {
        EXPECT_EQ(Joined(r.operands), c.operands);
      }
    }
  }
}

// One parser must be reusable after it stops halfway through joined short options. -hq ends at h
// with q unread, and -qx logs "quiet" and then fails at x. If the place in the cluster were kept,
// the next Parse would begin with a leftover letter.
TEST(OptionParser, ParsesAgainFromTheStartAfterStoppingInsideACluster) {
  std::string log;
  OptionParser parser = SampleTool(log);
  EXPECT_EQ(parser.Parse({"-hq"}).outcome, Outcome::Help);
  EXPECT_EQ(parser.Parse({"-qx"}).outcome, Outcome::Wrong);
  ParseResult again = parser.Parse({"-f", "dir"});
  EXPECT_EQ(again.outcome, Outcome::Run);
  // The log spans all three parses. A single "quiet" shows that the q of -hq was never handled.
  EXPECT_EQ(log, "quiet force");
  EXPECT_EQ(Joined(again.operands), "dir");
}

// The operand's name given to Operands appears in the message, and UsageError adds the tool's name
// and the pointer to --help.
TEST(OptionParser, MissingOperandAndTheUsageErrorLines) {
  OptionParser parser("zibrel-mknode");
  parser.Operands(1, 1, "DIR");
  ParseResult none = parser.Parse(std::vector<std::string>{});
  EXPECT_EQ(none.outcome, Outcome::Wrong);
  EXPECT_EQ(none.error, "missing DIR operand");
  EXPECT_EQ(parser.UsageError(none.error),
            "zibrel-mknode: missing DIR operand\nTry 'zibrel-mknode --help' for more information.\n");
  // A tool without operands takes none.
  ParseResult extra = OptionParser("zibrel-fakedoor").Parse({"USERS.SYS"});
  EXPECT_EQ(extra.error, "extra operand 'USERS.SYS'");
}

TEST(NumberProblem, NumbersAndWhatIsWrongWithTheRest) {
  // Min lies one further from zero than Max, so -9223372036854775808 is accepted while
  // 9223372036854775808 is out of range.
  constexpr int64_t Min = std::numeric_limits<int64_t>::min(), Max = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string text;
    int64_t low, high;
    std::string problem;  // empty: the text is `value`
    int64_t value;
  };
  // A leading zero does not mean octal: "010" is 10. A minus sign may stand before 0x, so "-0x10"
  // is -16. Digits too many for 64 bits are still a number, reported as out of range and quoted as
  // typed.
  const std::vector<Case> cases = {
      {"0", 0, 10, "", 0},
      {"010", 0, 10, "", 10},
      {"-5", -10, 10, "", -5},
      {"0x1F", 0, 255, "", 31},
      {"0X1f", 0, 255, "", 31},
      {"-0x10", -16, 0, "", -16},
      {"9223372036854775807", Min, Max, "", Max},
      {"-9223372036854775808", Min, Max, "", Min},
      {"0x7FFFFFFFFFFFFFFF", Min, Max, "", Max},
      {"-0x8000000000000000", Min, Max, "", Min},
      {"65536", 1, 65535, "65536 is out of range (1 to 65535)", 0},
      {"0", 1, 65535, "0 is out of range (1 to 65535)", 0},
      {"-1", 0, 255, "-1 is out of range (0 to 255)", 0},
      {"0xFFFFFFFFFFFFFFFF", Min, Max, "0xFFFFFFFFFFFFFFFF is out of range (-9223372036854775808 to 9223372036854775807)", 0},
      {"9223372036854775808", Min, Max, "9223372036854775808 is out of range (-9223372036854775808 to 9223372036854775807)", 0},
      {"-0x8000000000000001", Min, Max, "-0x8000000000000001 is out of range (-9223372036854775808 to 9223372036854775807)", 0},
      {"123456789012345678901234567890", 0, 1, "123456789012345678901234567890 is out of range (0 to 1)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that no case expects, so the check below can tell that a refused text leaves the
    // output untouched.
    int64_t value = -42;
    EXPECT_EQ(NumberProblem(c.text, c.low, c.high, value), c.problem);
    EXPECT_EQ(value, c.problem.empty() ? c.value : -42);
    // ParseNumber must accept exactly the texts for which NumberProblem has no complaint.
    EXPECT_EQ(ParseNumber(c.text, c.low, c.high).has_value(), c.problem.empty());
  }
  // Texts that are not numbers in any range, so the widest one is used. A plus sign, blanks on
  // either side, a prefix without digits and trailing characters are all refused.
  for (std::string text : {"", "-", "0x", "-0x", "+5", " 5", "5 ", "1e3", "0x-5", "--5", "12abc", "0xG", "1.0", "0b1"}) {
    int64_t value = -42;
    EXPECT_EQ(NumberProblem(text, Min, Max, value), "'" + text + "' is not a number");
    EXPECT_EQ(value, -42);
  }
}

}  // namespace
}  // namespace zibrel::cli
