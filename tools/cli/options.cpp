/*
 * Turns a table of options into a getopt_long call and the answers of that call into handler
 * calls, operands or a message. The builder methods fill the table through one checked entry
 * point, and parsing derives both the short option string and the long option array from it on
 * every call. An option's position in the table is its identity while parsing, so the help and
 * version entries must stay first. Numeric options wrap their handler in a range check, whose
 * message travels back through the same path as that of any other value handler.
 */
#include "tools/cli/options.h"

#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace zibrel::cli {

namespace {

// getopt_long hands back a long option as this plus its index in the
// table, a short one as its character, so the two forms stay apart.
constexpr int LongOptionBase = 256;
// These are the positions at which the constructor adds the two options; Parse tells them by
// position, so the order there and the numbers here must change together.
constexpr size_t HelpIndex = 0;
constexpr size_t VersionIndex = 1;

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

// Takes off the sign and the "0x", reads the rest as an unsigned magnitude and only then applies
// sign and range. `value` is written on success alone.
std::string NumberProblem(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  int base = 10;
  // At least one digit must follow the prefix: "0x" by itself stays decimal, stops at the 'x' and
  // is no number. The sign is already gone, so "-0x10" is read as -16.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  // Unsigned, so that a second sign is not a number either.
  uint64_t magnitude = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, magnitude, base);
  // Overflow is let through here, as from_chars still runs to the end of the digits: twenty nines
  // are out of range, while twenty nines and an "x" are not a number.
  if (digits.empty() || stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
    return Quoted(text) + " is not a number";
  const std::string outOfRange =
      std::string(text) + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
  // 9223372036854775808, the magnitude of the lowest int64_t and one more than the highest, so it
  // is accepted only after a minus sign.
  constexpr uint64_t LargestMagnitude = uint64_t{std::numeric_limits<int64_t>::max()} + 1;
  if (error == std::errc::result_out_of_range || magnitude > LargestMagnitude ||
      (!negative && magnitude == LargestMagnitude))
    return outOfRange;
  // The lowest value is picked directly, because its magnitude does not fit int64_t and could not
  // be negated there.
  const int64_t number = magnitude == LargestMagnitude ? std::numeric_limits<int64_t>::min()
                         : negative                    ? -static_cast<int64_t>(magnitude)
                                                       : static_cast<int64_t>(magnitude);
  if (number < low || number > high) return outOfRange;
  value = number;
  return "";
}

std::optional<int64_t> ParseNumber(std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  if (!NumberProblem(text, low, high, value).empty()) return std::nullopt;
  return value;
}

// Both go in before a tool can add its own, which fixes their positions and makes a tool's second
// "help" or 'h' throw. They need no handlers, as Parse returns before it would call one.
OptionParser::OptionParser(std::string program) : program_(std::move(program)) {
  Add({"help", 'h', false, nullptr, nullptr});
  Add({"version", 0, false, nullptr, nullptr});
}

// Short names are compared only when the new option has one, so several options may go without. A
// clash is a mistake in the tool's code, hence an exception rather than a message to the user.
OptionParser& OptionParser::Add(Option option) {
  for (const Option& o : options_)
    if (o.name == option.name || (option.shortName && o.shortName == option.shortName))
      throw std::logic_error(program_ + ": option --" + option.name + " given twice");
  options_.push_back(std::move(option));
  return *this;
}

OptionParser& OptionParser::Flag(std::string name, char shortName, std::function<void()> seen) {
  return Add({std::move(name), shortName, false, std::move(seen), nullptr});
}

OptionParser& OptionParser::Value(std::string name, char shortName, TakeValue take) {
  return Add({std::move(name), shortName, true, nullptr, std::move(take)});
}

OptionParser& OptionParser::Number(std::string name, char shortName, int64_t low, int64_t high,
                                   std::function<void(int64_t)> take) {
  // The handler runs only for a number within the range. The limits are captured by value, since
  // the lambda outlives this call.
  auto takeNumber = [low, high, take = std::move(take)](const std::string& text) {
    int64_t value = 0;
    std::string problem = NumberProblem(text, low, high, value);
    if (problem.empty()) take(value);
    return problem;
  };
  return Add({std::move(name), shortName, true, nullptr, std::move(takeNumber), true});
}

// Applies to the last entry of the table, so it must directly follow the option it is meant for;
// on a new parser that is --version, and the call throws. An empty list is not the same as no
// call: it stops completion from offering file names.
OptionParser& OptionParser::Offering(std::vector<std::string> words) {
  if (options_.empty() || !options_.back().hasValue)
    throw std::logic_error(program_ + ": only an option with a value offers values");
  options_.back().offers = std::move(words);
  return *this;
}

OptionParser& OptionParser::RecordNumber(std::string name, char shortName, std::function<void(int64_t)> take) {
  return Number(std::move(name), shortName, FirstUsersRecord, LastUsersRecord, std::move(take));
}

OptionParser& OptionParser::Operands(size_t least, size_t most, std::string name) {
  leastOperands_ = least;
  mostOperands_ = most;
  operandName_ = std::move(name);
  return *this;
}

const OptionParser::Option* OptionParser::FindShort(int c) const {
  for (const Option& o : options_)
    if (o.shortName && o.shortName == c) return &o;
  return nullptr;
}

// The GNU message for "--la" when more than one long option starts so;
// empty when none or one does.
std::string OptionParser::Ambiguity(std::string_view written) const {
  // `written` must begin with its two dashes, as substr throws on a shorter text. A value is cut
  // off next, so "--la=3" is looked up as "la".
  std::string_view name = written.substr(2);
  name = name.substr(0, name.find('='));
  std::string possibilities;
  size_t matches = 0;
  for (const Option& o : options_) {
    if (!o.name.starts_with(name)) continue;
    ++matches;
    possibilities += " '--" + o.name + "'";
  }
  if (matches < 2) return "";
  return "option " + Quoted(std::string("--") + std::string(name)) + " is ambiguous; possibilities:" + possibilities;
}

ParseResult OptionParser::Parse(int argc, char** argv) const {
  return Parse(std::vector<std::string>(argv + 1, argv + argc));
}

// Handlers run while the words are being read, so those of earlier options have already taken
// effect when a later word turns out wrong.
ParseResult OptionParser::Parse(const std::vector<std::string>& args) const {
  if (args.size() == 1 && args.front() == BashCompletionOption) {
    const std::string script = BashCompletion();
    const bool written = std::fwrite(script.data(), 1, script.size(), stdout) == script.size();
    // The flush comes first so that bytes still buffered count too: a full disk or closed pipe
    // gives the failure code.
    std::exit(std::fflush(stdout) == 0 && written ? EXIT_SUCCESS : EXIT_FAILURE);
  }
  // getopt_long permutes the vector it is given, so it gets a copy.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program_);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `storage`, which must not grow or be changed in length
  // from here on.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  // A leading ':' makes a missing value its own answer; the messages are
  // made here, so getopt prints none.
  std::string shortOptions = ":";
  std::vector<option> longOptions;
  for (size_t i = 0; i < options_.size(); ++i) {
    const Option& o = options_[i];
    // A colon after a letter marks a required value: a flag 'h' and a number 'n' give ":hn:".
    if (o.shortName) shortOptions += std::string(1, o.shortName) + (o.hasValue ? ":" : "");
    // The names are borrowed from options_, which stays unchanged during the parse. With a null
    // flag pointer getopt_long returns the last member, 257 for --version.
    longOptions.push_back({o.name.c_str(), o.hasValue ? required_argument : no_argument, nullptr,
                           LongOptionBase + static_cast<int>(i)});
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  ParseResult result;
  auto wrong = [&result](std::string message) {
    result.outcome = Outcome::Wrong;
    result.error = std::move(message);
    return result;
  };
  // 0 rather than 1: glibc then forgets everything of an earlier parse,
  // halfway-read option clusters included.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (c == -1) break;
    // optind already points at the next word, so the one before it is quoted in messages.
    const std::string written = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    if (c == ':') {
      // An option that takes no value cannot miss one: it was given one, and
      // mingw-w64's getopt_long answers "--force=yes" so.
      if (optopt >= LongOptionBase && !options_[optopt - LongOptionBase].hasValue)
        return wrong("option '--" + options_[optopt - LongOptionBase].name + "' doesn't allow an argument");
      if (optopt >= LongOptionBase)
        return wrong("option '--" + options_[optopt - LongOptionBase].name + "' requires an argument");
      return wrong("option requires an argument -- " + Quoted(std::string(1, static_cast<char>(optopt))));
    }
    if (c == '?') {
      // With '?', optopt tells the cases apart: a table value is a known long option given a value
      // it does not take, another nonzero one an unknown letter, and 0 a long name that is unknown
      // or ambiguous.
      if (optopt >= LongOptionBase)
        return wrong("option '--" + options_[optopt - LongOptionBase].name + "' doesn't allow an argument");
      if (optopt != 0) return wrong("invalid option -- " + Quoted(std::string(1, static_cast<char>(optopt))));
      if (std::string ambiguous = Ambiguity(written); !ambiguous.empty()) return wrong(ambiguous);
      return wrong("unrecognized option " + Quoted(written));
    }
    const Option* o = c >= LongOptionBase ? &options_[c - LongOptionBase] : FindShort(c);
    if (!o) return wrong("invalid option -- " + Quoted(std::string(1, static_cast<char>(c))));
    // Short and long forms meet here in one position, so "-h" and "--help" take the same branch.
    const size_t index = static_cast<size_t>(o - options_.data());
    // Returning at once leaves later words unread and operands uncounted, so help is shown even
    // when a required operand is absent.
    if (index == HelpIndex) {
      result.outcome = Outcome::Help;
      return result;
    }
    if (index == VersionIndex) {
      result.outcome = Outcome::Version;
      return result;
    }
    if (o->hasValue) {
      // A "count" limited to 1 to 9 and given 12 ends the parse with "--count: 12 is out of range
      // (1 to 9)".
      if (std::string problem = o->take(optarg ? optarg : ""); !problem.empty())
        return wrong("--" + o->name + ": " + problem);
    } else {
      o->seen();
    }
  }
  // getopt_long has moved the operands behind the options, in their own order.
  result.operands.assign(argv.begin() + optind, argv.begin() + argc);
  // Names the first operand beyond the limit: with at most one allowed, "a b c" reports 'b'.
  if (result.operands.size() > mostOperands_) return wrong("extra operand " + Quoted(result.operands[mostOperands_]));
  if (result.operands.size() < leastOperands_) return wrong("missing " + operandName_ + " operand");
  return result;
}

std::string OptionParser::UsageError(const std::string& message) const {
  return program_ + ": " + message + "\nTry '" + program_ + " --help' for more information.\n";
}

}  // namespace zibrel::cli
