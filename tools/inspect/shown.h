// A field's bytes decoded: the text a sysop reads and the same value for the
// JSON view. Apart from values.h, so that the units that only lay out fields
// or print bytes do not compile the JSON library.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "tools/inspect/values.h"

namespace zibrel::inspect {

using Json = nlohmann::ordered_json;

// A JSON document as text; bytes that are no UTF-8 (a host path may hold
// any) become U+FFFD instead of stopping the tool.
inline std::string JsonDump(const Json& json, int indent = -1) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// A decoded value: its text (lines after the first are shown indented
// under it) and the same value for the JSON view.
struct Shown {
  std::string text;
  Json json;
  bool whole = true;  // false when the record ended inside the field
  Json hex = nullptr;  // texts: the stored bytes, for the JSON view
};

// fileOffset: where in its file the region starts, for the hex dumps.
Shown Show(const ShownField& view, ConstBytes region, const ShowOptions& options, uint64_t fileOffset = 0);
Json NumberJson(long double value);

}  // namespace zibrel::inspect
