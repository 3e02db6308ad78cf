// The preview's run of zibrel /R in a process of its own on Windows, which
// has no fork: zibrel-inspect starts itself in the same directory, and that
// run sends the encoded outcome back through its standard output.
#pragma once

#include <optional>
#include <string>

namespace zibrel::inspect {

// The variable that makes zibrel-inspect the preview's run.
inline constexpr char PreviewRunVariable[] = "ZIBREL_INSPECT_PREVIEW_RUN";

// Everything the preview's run wrote to its standard output, or none (with
// `failure` saying why) when it could not be started.
std::optional<std::string> StartPreviewRun(std::string& failure);

}  // namespace zibrel::inspect
