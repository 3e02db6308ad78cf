// What the tool shows, built once for both views: each value goes into the
// text view under its sysop's name and into the JSON view under its key,
// in the same call, so the two views never hold different values.
#pragma once

#include <string>
#include <vector>

#include "tools/inspect/layouts.h"
#include "tools/inspect/shown.h"

namespace zibrel::inspect {

class Report {
 public:
  explicit Report(ShowOptions options) : options_(options) { root_["formatVersion"] = FormatVersion; }

  // The version of the JSON view's layout; it grows when a key changes.
  static constexpr int FormatVersion = 2;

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
  // A missing or malformed file, in one line; the section's JSON notes it too.
  void Problem(Json& section, const std::string& line);
  // Something worth knowing that is no fault of a file.
  void Note(Json& section, const std::string& line);

  bool HasProblems() const { return !problems_.empty(); }
  const std::vector<std::string>& Problems() const { return problems_; }
  std::string Text() const { return text_; }
  // "no problems", "1 problem", "2 problems".
  std::string Summary() const;
  std::string JsonText();

 private:
  ShowOptions options_;
  Json root_ = Json::object();
  std::string text_;
  std::vector<std::string> problems_;
  std::string indent_ = "  ";
};

}  // namespace zibrel::inspect
