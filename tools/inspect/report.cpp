/*
 * Text grows by appending under a current indent, which a heading resets and parts deepen or
 * restore, while JSON values go into the objects the caller hands in. A problem is kept twice, in
 * its section and in one overall list. JsonText copies that list into the root, so problems added
 * after it are missing from what it returned.
 */
#include "tools/inspect/report.h"

#include <algorithm>

namespace zibrel::inspect {

namespace {

// The values start in this column; a label takes at most the column before
// the gap.
constexpr size_t ValueColumn = 35;
constexpr size_t LabelGap = 2;
const std::string Step = "  ";
const std::string ContinuationIndent = "    ";
constexpr std::string_view SectionKeyPrefix = "section.";

}  // namespace

std::string LabelColumn(const std::string& label) {
  // Columns, not bytes: a name of code page 437 letters is UTF-8 here.
  size_t width = 0;
  for (char c : label)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  // A label of 10 columns gets 25 blanks. One of 34 would get 1, so the gap raises it to 2; for
  // one of 40 the inner min keeps the unsigned subtraction from wrapping.
  return label + std::string(std::max(LabelGap, ValueColumn - std::min(ValueColumn, width)), ' ');
}

void Report::Heading(const std::string& title) {
  indent_ = Step;
  if (!text_.empty()) text_ += "\n";
  text_ += title + "\n";
}

void Report::Line(const std::string& text) { text_ += indent_ + text + "\n"; }

void Report::OpenPart(const std::string& title) {
  Line(title);
  indent_ += Step;
}

void Report::ClosePart() {
  // One step of indent stays, so a close without an open part changes nothing.
  if (indent_.size() > Step.size()) indent_.resize(indent_.size() - Step.size());
}

void Report::Value(Json& object, const std::string& key, const std::string& label, const Shown& shown) {
  object[key] = shown.json;
  if (!shown.hex.is_null()) object[key + "Hex"] = shown.hex;
  size_t lineEnd = shown.text.find('\n');
  text_ += indent_ + LabelColumn(label) + shown.text.substr(0, lineEnd) + "\n";
  while (lineEnd != std::string::npos) {
    size_t next = shown.text.find('\n', lineEnd + 1);
    // On the last line next is npos, so the length comes out far too large and substr cuts it to
    // what is left.
    text_ += indent_ + ContinuationIndent + shown.text.substr(lineEnd + 1, next - lineEnd - 1) + "\n";
    lineEnd = next;
  }
}

bool Report::ShowFields(Json& object, const Fields& fields, ConstBytes region, uint64_t fileOffset) {
  bool whole = true;
  for (const ShownField& f : fields) {
    // What the view leaves out is not decoded at all.
    if (f.kind == Kind::Hex && !options_.all) {
      // A field left out of the view still counts here, so a region cut short inside it gives
      // false all the same.
      whole = whole && region.size() >= f.field.End();
      continue;
    }
    Shown shown = Show(f, region, options_, fileOffset);
    whole = whole && shown.whole;
    if (f.kind == Kind::Section && f.key.starts_with(SectionKeyPrefix)) {
      // Keyed by the application's name, which may hold any character.
      Json section = {{"application", f.key.substr(SectionKeyPrefix.size())}, {"offset", f.field.offset}};
      Value(section, "hex", f.label, shown);
      // The first push_back turns the missing "sections" value into an array.
      object["sections"].push_back(std::move(section));
      continue;
    }
    Value(object, f.key, f.label, shown);
  }
  return whole;
}

std::string Report::Summary() const {
  if (problems_.empty()) return "no problems";
  return std::to_string(problems_.size()) + (problems_.size() == 1 ? " problem" : " problems");
}

Json ProblemJson(const std::string& code, const std::string& sentence) {
  return {{"code", code}, {"problem", sentence}};
}

void Report::Problem(Json& section, const std::string& code, const std::string& line) {
  problems_.push_back(ProblemJson(code, line));
  section["problems"].push_back(ProblemJson(code, line));
  text_ += indent_ + "PROBLEM: " + line + "\n";
}

void Report::Note(Json& section, const std::string& line) {
  section["notes"].push_back(line);
  text_ += indent_ + "Note: " + line + "\n";
}

std::string Report::JsonText() {
  root_["problems"] = problems_;
  return JsonDump(root_, 2) + "\n";
}

}  // namespace zibrel::inspect
