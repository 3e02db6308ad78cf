// The bridge's configuration file: the zibrel it runs, the variables that
// every run gets (the drive mappings, the journal, the door permissions),
// and for each node its spool directory and node directory.
//
//   zibrel = /usr/bin/zibrel
//   ZIBREL_DRIVE_C = /srv/bbs/c
//   ZIBREL_JOURNAL = /var/log/zibrel/journal
//
//   [node 1]
//   spool = /srv/bbs/spool/node1
//   directory = /srv/bbs/c/PCB/NODE1
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zibrel::bridge {

inline constexpr std::string_view DefaultZibrel = "/usr/bin/zibrel";

struct NodeConfig {
  std::string name;
  std::string spool;         // absolute Linux path
  std::string directory;     // absolute Linux path of the node directory
  std::string dosDirectory;  // the same directory as DOS names it: C:\PCB\NODE1
};

struct Config {
  std::string zibrel = std::string(DefaultZibrel);
  // ZIBREL_DRIVE_X, ZIBREL_JOURNAL and ZIBREL_DOORS, as zibrel takes them.
  std::map<std::string, std::string> variables;
  std::vector<NodeConfig> nodes;
};

// Reads the configuration's text; on a problem, `problem` names the line
// and what is wrong with it, and the result is not to be used.
Config ParseConfig(std::string_view text, std::string& problem);

// The DOS name of a Linux directory through the drive mappings
// ("/srv/bbs/c/PCB/NODE1" with ZIBREL_DRIVE_C=/srv/bbs/c is C:\PCB\NODE1);
// empty when no drive holds it.
std::string DosNameOf(const std::string& directory, const std::map<std::string, std::string>& variables);

// Whether a DOS file name from a request (EXTUSER) stays on the board: a
// name on a drive the configuration maps (C:\PCB\EXTUSER), or a plain
// name in the node directory (EXTUSER), with no ".." part and no slash, so
// that it cannot reach a file outside the board's drives.
bool IsBoardDosName(std::string_view name, const std::map<std::string, std::string>& variables);

// Whether two DOS directory names are the same, as DOS compares them:
// letter case aside, a trailing backslash aside.
bool SameDosDirectory(std::string_view a, std::string_view b);

}  // namespace zibrel::bridge
