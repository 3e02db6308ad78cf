// What the tool shows, built once for both views: each value goes into the
// text view under its sysop's name and into the JSON view under its key,
// in the same call, so the two views never hold different values.
#pragma once

#include <string>
#include <vector>

#include "tools/inspect/layouts.h"
#include "tools/inspect/values.h"

namespace zibrel::inspect {

// A problem as every JSON view of the tool gives it: a code that names the
// kind of problem and stays the same from release to release (the manual
// lists them), and the sentence the text view shows.
Json ProblemJson(const std::string& code, const std::string& sentence);

// A label padded to the column where the text view's values start, with
// at least two blanks after it however long it is, so that a label that
// ends in a number never runs into the value after it.
std::string LabelColumn(const std::string& label);

class Report {
 public:
  explicit Report(ShowOptions options) : options_(options) { root_["formatVersion"] = FormatVersion; }

  // The version of the JSON view's layout; it grows when a key changes.
  static constexpr int FormatVersion = 3;

  const ShowOptions& Options() const { return options_; }
  Json& Root() { return root_; }

  void Heading(const std::string& title);
  void Line(const std::string& text);
  // A line that opens a part of a section; what follows is indented under
  // it until the part is closed.
  void OpenPart(const std::string& title);
  void ClosePart();
  void Value(Json& object, const std::string& key, const std::string& label, const Shown& shown);
  // Every field of the region, which starts at fileOffset in its file;
  // false when the region ends inside one. Bytes nothing interprets are
  // shown only when all is asked for; applications' sections go to the
  // object's "sections" list.
  bool ShowFields(Json& object, const Fields& fields, ConstBytes region, uint64_t fileOffset = 0);
  // A missing or malformed file, in one line; the section's JSON notes it
  // too, with its code (see ProblemJson).
  void Problem(Json& section, const std::string& code, const std::string& line);
  // Something worth knowing that is no fault of a file.
  void Note(Json& section, const std::string& line);

  bool HasProblems() const { return !problems_.empty(); }
  // An error that stops the tool before its report is whole: it goes to
  // the standard error, and the report is not written.
  void Fail(const std::string& error) { failure_ = error; }
  const std::string& Failure() const { return failure_; }
  std::string Text() const { return text_; }
  // "no problems", "1 problem", "2 problems".
  std::string Summary() const;
  std::string JsonText();

 private:
  ShowOptions options_;
  Json root_ = Json::object();
  std::string text_;
  Json problems_ = Json::array();
  std::string failure_;
  std::string indent_ = "  ";
};

}  // namespace zibrel::inspect
