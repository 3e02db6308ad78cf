// A node whose caller has a known value in every field of its records, and
// runs of zibrel and zibrel-inspect in it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host_files.h"
#include "support/node_dir.h"

namespace zibrel::test {

using Json = nlohmann::ordered_json;

// How a child is run besides its parameters and environment.
struct ChildSetup {
  // Run as this user (with group nogroup), as root can; the program runs
  // from a copy that user can reach.
  std::optional<unsigned> uid = std::nullopt;
  std::string* standardError = nullptr;  // keeps what the child writes there
};

// Runs a program in a directory with exactly this environment (PATH aside);
// what it writes on its standard error is dropped unless it is asked for.
RunResult RunProgram(const std::string& binary, const std::string& directory,
                     const std::vector<std::string>& params, const std::map<std::string, std::string>& env,
                     const ChildSetup& setup = {});
// Why the user cannot run the tools in the directory (when RunProgram runs
// them as that user, it runs copies of them that every user may start, so
// a build tree closed to others does not count); empty when it can.
std::string WhyUserCannotRunIn(unsigned uid, const std::string& directory);
// zibrel-inspect --json in a directory; null when the output does not parse.
Json InspectJsonIn(const std::string& directory, std::vector<std::string> params,
                   const std::map<std::string, std::string>& env, int* exitCode = nullptr);

class InspectNode {
 public:
  // The node of NodeShape with the known values written into the caller's
  // (user 2's) USERS, EXTUSER and USERS.INF records.
  InspectNode();

  RunResult Inspect(const std::vector<std::string>& params, const ChildSetup& setup = {}) const;
  // zibrel-inspect --json ...; the parsed document (null when it does not parse).
  Json InspectJson(std::vector<std::string> params, int* exitCode = nullptr) const;
  RunResult Zibrel(const std::string& param, const ChildSetup& setup = {}) const;

  std::string Read(const std::string& file) const { return node.Read(file); }
  void Write(const std::string& file, const std::string& bytes) const { node.Write(file, bytes); }
  std::map<std::string, std::string> HostFiles() const;

  size_t InfRecordStart(int recNo) const { return UsersInfRecordStart(geometry.usersInf, recNo); }
  size_t TpaOffset() const { return geometry.usersInf.apps[1].offset; }
  // Where the tables of a USERS.SYS of this node lie.
  size_t SysLastRead(size_t conference) const;
  size_t SysBitmap(int number) const;
  size_t SysTpa() const { return SysBitmap(8); }

  NodeShape geometry;
  NodeDir node;
  std::map<std::string, std::string> env;
};

// The value shown for a label in the text view, within the section whose
// heading starts with `heading` (and below the part line `part`, when one
// is given); "(not shown)" when there is none.
std::string TextValue(const std::string& text, const std::string& heading, const std::string& label,
                      const std::string& part = "");

// A file below a directory as the tool shows its host path: on Windows with
// backslashes, as the full path of a name comes back there.
std::string HostPathOf(const std::string& directory, const std::string& relative);

// Bytes as the JSON view writes them ("4a4f") and as the text view does ("4A 4F").
std::string HexOf(const std::string& bytes);
std::string SpacedHexOf(const std::string& bytes);

void Put16At(std::string& s, size_t at, uint16_t v);
void Put32At(std::string& s, size_t at, uint32_t v);

}  // namespace zibrel::test
