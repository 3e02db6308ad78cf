// Command-line helpers shared by the companion tools: GNU-style long
// options ("--name VALUE" or "--name=VALUE") and strict number parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zibrel::cli {

// A whole number in decimal, or in hexadecimal after "0x", with an optional
// minus sign; nothing else around it. No value when the text is not such a
// number or lies outside low..high.
inline std::optional<int64_t> ParseNumber(std::string_view text, int64_t low, int64_t high) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 16) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
  }
  if (negative) value = -value;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The arguments one by one; an option's value is what follows its "=", or
// else the next argument.
class ArgList {
 public:
  ArgList(int argc, char** argv) : args_(argv + 1, argv + argc) {}
  explicit ArgList(std::vector<std::string> args) : args_(std::move(args)) {}

  bool Done() const { return at_ >= args_.size(); }
  // The next argument; for "--name=value" only "--name", the value kept
  // for TakeValue.
  std::string Next() {
    std::string arg = args_[at_++];
    pending_.reset();
    if (arg.starts_with("--")) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        pending_ = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    return arg;
  }
  // The value of the option just taken; no value when none follows.
  std::optional<std::string> TakeValue() {
    if (pending_) {
      std::optional<std::string> value = std::move(pending_);
      pending_.reset();
      return value;
    }
    if (Done()) return std::nullopt;
    return args_[at_++];
  }
  // True when "--name=value" gave a value the option did not take.
  bool HasUnusedValue() const { return pending_.has_value(); }

 private:
  std::vector<std::string> args_;
  size_t at_ = 0;
  std::optional<std::string> pending_;
};

}  // namespace zibrel::cli
