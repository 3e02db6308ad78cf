// The command line of every companion tool, read the GNU way through
// getopt_long: short options ("-h", clustered as "-hf"), long options
// ("--name VALUE" or "--name=VALUE", or any unambiguous abbreviation),
// operands anywhere among the options and "--" to end them. --help, -h and
// --version are part of every tool. What cannot be understood is described
// in the wording of the GNU tools, and the tools answer it with exit code 2.
// A command line of BashCompletionOption alone prints the tool's bash
// completion script, made from the same table of options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zibrel::cli {

// The exit code of every tool for a command line it does not understand.
inline constexpr int ExitUsage = 2;

// The whole command line that makes a tool print its bash completion script
// and exit 0, before any option is looked at; the build makes the installed
// completion files with it. Not an option, so it takes no abbreviation of
// another away.
inline constexpr std::string_view BashCompletionOption = "--bash-completion";

// The USERS record numbers a tool takes on its command line: the word in
// PCBOARD.SYS that names the caller online holds at most 65535, and a
// sample node has at most that many users.
inline constexpr int64_t FirstUsersRecord = 1;
inline constexpr int64_t LastUsersRecord = 65535;

// Why `text` is not a whole number from low to high (decimal, or
// hexadecimal after "0x", with an optional minus sign and nothing around
// it): "'x' is not a number" or "70000 is out of range (1 to 65535)". Empty
// when it is one, and `value` then holds it.
std::string NumberProblem(std::string_view text, int64_t low, int64_t high, int64_t& value);
// The number, or no value when NumberProblem finds one.
std::optional<int64_t> ParseNumber(std::string_view text, int64_t low, int64_t high);

enum class Outcome {
  Run,      // every option was taken; the operands are in `operands`
  Help,     // --help or -h: show the usage and exit 0
  Version,  // --version: show the version and exit 0
  Wrong,    // the command line is not understood; `error` says why
};

struct ParseResult {
  Outcome outcome = Outcome::Run;
  std::vector<std::string> operands;
  std::string error;  // without the program name, e.g. "unrecognized option '--x'"
};

class OptionParser {
 public:
  // `program` names the tool in every message.
  explicit OptionParser(std::string program);

  // What an option value handler returns: why the value cannot be taken,
  // empty when it was.
  using TakeValue = std::function<std::string(const std::string& value)>;

  // An option without a value; `shortName` 0 when it has no short form.
  OptionParser& Flag(std::string name, char shortName, std::function<void()> seen);
  // An option with a value; a problem `take` returns becomes the message
  // "--NAME: problem".
  OptionParser& Value(std::string name, char shortName, TakeValue take);
  // An option whose value is a whole number from low to high.
  OptionParser& Number(std::string name, char shortName, int64_t low, int64_t high,
                       std::function<void(int64_t)> take);
  // The values completion offers for the option added last, in place of
  // file names: these words, or nothing at all when there are none.
  OptionParser& Offering(std::vector<std::string> words);
  // An option whose value is a USERS record number.
  OptionParser& RecordNumber(std::string name, char shortName, std::function<void(int64_t)> take);
  // How many operands the tool takes (none unless this is called); `name`,
  // such as "DIR", for the message when too few are given.
  OptionParser& Operands(size_t least, size_t most, std::string name);

  // Reads the arguments after the program name, calling each option's
  // handler in the order the options are given. Stops at the first problem,
  // and at --help or --version. Can be called again: getopt's state is
  // reset each time. Arguments of BashCompletionOption alone write
  // BashCompletion() on standard output and end the program with exit
  // code 0.
  ParseResult Parse(const std::vector<std::string>& args) const;
  ParseResult Parse(int argc, char** argv) const;

  // The two lines a tool writes on standard error for a command line it
  // does not understand: "PROGRAM: message" and where to find the usage.
  std::string UsageError(const std::string& message) const;
  const std::string& Program() const { return program_; }

  // The bash completion script of the tool: a function that completes its
  // long and short options, and after an option that takes a value (also
  // as --name=VALUE, or an abbreviation of the name) that value: nothing
  // for a number, the words it offers (any letter case) for an option
  // Offering() names, file names for any other; then the operands, directories
  // for an operand named DIR and file names for any other; after "--" only
  // operands. Registered with `complete` for the program's name.
  std::string BashCompletion() const;

 private:
  struct Option {
    std::string name;
    char shortName = 0;
    bool hasValue = false;
    std::function<void()> seen;
    TakeValue take;
    bool numeric = false;  // its value is a number
    std::optional<std::vector<std::string>> offers = std::nullopt;  // what completion offers
  };
  OptionParser& Add(Option option);
  const Option* FindShort(int c) const;
  std::string Ambiguity(std::string_view written) const;

  std::string program_;
  std::vector<Option> options_;
  size_t leastOperands_ = 0;
  size_t mostOperands_ = 0;
  std::string operandName_;
};

}  // namespace zibrel::cli
