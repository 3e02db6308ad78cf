#include "tools/inspect/report.h"

namespace zibrel::inspect {

namespace {

constexpr size_t LabelWidth = 34;
const std::string Step = "  ";
const std::string ContinuationIndent = "    ";

}  // namespace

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
  if (indent_.size() > Step.size()) indent_.resize(indent_.size() - Step.size());
}

void Report::Value(Json& object, const std::string& key, const std::string& label, const Shown& shown) {
  object[key] = shown.json;
  std::string padded = label;
  if (padded.size() < LabelWidth) padded.resize(LabelWidth, ' ');
  size_t lineEnd = shown.text.find('\n');
  text_ += indent_ + padded + " " + shown.text.substr(0, lineEnd) + "\n";
  while (lineEnd != std::string::npos) {
    size_t next = shown.text.find('\n', lineEnd + 1);
    text_ += indent_ + ContinuationIndent + shown.text.substr(lineEnd + 1, next - lineEnd - 1) + "\n";
    lineEnd = next;
  }
}

bool Report::ShowFields(Json& object, const Fields& fields, ConstBytes region) {
  bool whole = true;
  for (const ShownField& f : fields) {
    Shown shown = Show(f, region, options_);
    whole = whole && shown.whole;
    Value(object, f.key, f.label, shown);
  }
  return whole;
}

void Report::Problem(Json& section, const std::string& line) {
  problems_.push_back(line);
  section["problems"].push_back(line);
  text_ += indent_ + "PROBLEM: " + line + "\n";
}

void Report::Note(Json& section, const std::string& line) {
  section["notes"].push_back(line);
  text_ += indent_ + "Note: " + line + "\n";
}

std::string Report::JsonText() {
  root_["problems"] = problems_;
  return root_.dump(2) + "\n";
}

}  // namespace zibrel::inspect
