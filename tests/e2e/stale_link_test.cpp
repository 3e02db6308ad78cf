// A USERS.SYS left in the node directory that is a link, before the door:
// whatever the run ends with, no host file loses a byte, and a link is
// removed as a link or the run stops with it left in place.
#include <gtest/gtest.h>

#include "support/host_files.h"
#include "support/links.h"
#include "support/node_dir.h"

namespace zibrel::test {
namespace {

using namespace std::string_literals;

const std::string Completed = "Writing  USERS.SYS file.................\r\n";
const std::string LinkLeft = "\a\a\r\nUSERS.SYS IS A LINK, NOT REMOVED\r\n";
const std::string NoNewUsersSys = "\a\a\r\nCAN'T CREATE USERS.SYS IN THE NODE DIRECTORY\r\n";
std::string HostFileLeft(const std::string& name) {
  return "\a\a\r\nUSERS.SYS IS A HOST FILE, NOT REMOVED, FN=" + name + "\r\n";
}

// The files that are not as they were: changed, gone or new.
std::vector<std::string> Differing(const std::map<std::string, std::string>& before,
                                   const std::map<std::string, std::string>& now) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before)
    if (auto found = now.find(name); found == now.end() || found->second != bytes) names.push_back(name);
  for (const auto& [name, bytes] : now)
    if (!before.count(name)) names.push_back(name);
  return names;
}

struct StaleLink {
  const char* what;
  bool hard;
  const char* target;  // relative to the node directory
  int exitCode;        // where the host removes a link alone (POSIX, Windows)
  std::string end;
  int wineExitCode;  // under wine, which removes a link's target instead
  std::string wineEnd;
};

TEST(StaleUsersSysLink, NoHostFileLosesAByte) {
  const StaleLink cases[] = {
      {"link to USERS", false, "PCB/USERS", 99, HostFileLeft("C:\\PCB\\USERS"), 99,
       HostFileLeft("C:\\PCB\\USERS")},
      {"link to USERS.INF", false, "PCB/USERS.INF", 99, HostFileLeft("C:\\PCB\\USERS.INF"), 99,
       HostFileLeft("C:\\PCB\\USERS.INF")},
      {"link to EXTUSER", false, "PCB/EXTUSER", 99, HostFileLeft("C:\\PCB\\EXTUSER"), 99,
       HostFileLeft("C:\\PCB\\EXTUSER")},
      {"hard link of USERS", true, "PCB/USERS", 99, HostFileLeft("C:\\PCB\\USERS"), 99,
       HostFileLeft("C:\\PCB\\USERS")},
      {"link to a door's file", false, "PCB/DOOR.DAT", 0, Completed, 99, LinkLeft},
      // Wine hides a link to nothing: it cannot be removed, and no new
      // USERS.SYS can be made in its place.
      {"link to nothing", false, "PCB/NEWFILE", 0, Completed, 99, NoNewUsersSys},
  };
  const bool alone = HostRemovesLinksAlone();
  for (const StaleLink& c : cases) {
    NodeDir node;
    NodeShape shape;
    node.WriteAll(NodeFiles(shape));
    node.Write("PCB/DOOR.DAT", "a door's own data");
    const std::map<std::string, std::string> before = node.Snapshot();
    const std::string link = node.Path() + "/USERS.SYS";
    LinkCleanup cleanup(link);  // before the node goes: wine would follow it
    ASSERT_TRUE(c.hard ? MakeHardLink(node.Path() + "/" + c.target, link)
                       : MakeSymbolicLink(c.target, link))
        << c.what;
    RunResult r =
        node.Run({"MYDOOR"}, {{"ZIBREL_DRIVE_C", node.Path()}, {"EXTUSER", "C:\\PCB\\EXTUSER"}});
    EXPECT_EQ(r.exitCode, alone ? c.exitCode : c.wineExitCode) << c.what << "\n" << r.stdoutBytes;
    EXPECT_TRUE(r.stdoutBytes.ends_with(alone ? c.end : c.wineEnd)) << c.what << "\n" << r.stdoutBytes;
    std::map<std::string, std::string> now = node.Snapshot();
    now.erase("USERS.SYS");
    EXPECT_EQ(Differing(before, now), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(node.Exists("PCB/NEWFILE")) << c.what;
  }
}

}  // namespace
}  // namespace zibrel::test
