// The node the whole-run targets work on, and a whole run of the program on
// the in-memory double.
#pragma once

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/host_files.h"

namespace zibrel::fuzz {

inline constexpr char UsersDosName[] = "C:\\PCB\\USERS";
inline constexpr char ExtUserDosName[] = "C:\\PCB\\EXTUSER";
inline constexpr char UsersInfDosName[] = "C:\\PCB\\USERS.INF";
inline constexpr char UsersSysDosName[] = "USERS.SYS";

struct HostFile {
  std::string dosName;
  ByteVector bytes;
};

// The node of the door-cycle tests: PCBOARD.DAT naming C:\PCB\USERS and
// C:\PCB\USERS.INF, PCBOARD.SYS naming the caller, and the three user files
// in C:\PCB. The shape gets the record size and offsets it was built with.
std::vector<HostFile> NodeHostFiles(test::NodeShape& shape);
// The files into the fake, and EXTUSER naming C:\PCB\EXTUSER.
void InstallNode(test::FakeDos& fake, const std::vector<HostFile>& files);

struct RunOutcome {
  int exitCode = NoExit;
  std::string console;
};
// The whole program on the fake with this one parameter.
RunOutcome RunProgram(test::FakeDos& fake, const std::string& param);

inline constexpr char JournalDosName[] = "C:\\PCB\\JOURNAL";
// A file beside the node's that no write-back writes, holding the USERS
// file's bytes: a restore led to it would find there what an entry wrote.
inline constexpr char DecoyDosName[] = "C:\\PCB\\DOORS.INI";

// The node after two door cycles with the journal on (the first door sets
// the caller's city, security level and TPA section, the second the city
// again): the host files then, USERS.SYS, the decoy and the journal among them.
struct JournalledNode {
  std::vector<HostFile> files;
  ByteVector journal;
};
JournalledNode JournalledCycles();

}  // namespace zibrel::fuzz
