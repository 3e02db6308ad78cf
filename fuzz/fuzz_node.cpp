/*
 * Sets up an in-memory node, runs the whole program on it and makes a node with a journal behind
 * it. NodeHostFiles gives the files under their DOS names, InstallNode puts them into a FakeDos,
 * and RunProgram runs against that fake, so successive runs see the files earlier ones left.
 * JournalledCycles relies on this: two door cycles share one fake, and the files are read back
 * after both.
 */
#include "fuzz_node.h"

#include "common/users_sys_record.h"
#include "doorfile/users_sys.h"
#include "driver/zibrel.h"

namespace zibrel::fuzz {

std::vector<HostFile> NodeHostFiles(test::NodeShape& shape) {
  std::vector<HostFile> files;
  for (auto& [relative, bytes] : test::NodeFiles(shape)) {
    std::string name = relative.starts_with("PCB/") ? "C:\\PCB\\" + relative.substr(4) : relative;
    files.push_back({name, std::move(bytes)});
  }
  return files;
}

void InstallNode(test::FakeDos& fake, const std::vector<HostFile>& files) {
  for (const HostFile& f : files) fake.AddFile(f.dosName, f.bytes);
  fake.SetEnvironment("EXTUSER", ExtUserDosName);
}

RunOutcome RunProgram(test::FakeDos& fake, const std::string& param) {
  FuzzDos dos(fake);
  RunOutcome outcome;
  outcome.exitCode = RunToEnd([&] { RunZibrel(dos, {param}); });
  outcome.console = fake.console;
  return outcome;
}

namespace {

// A run before the door, the door's edits to USERS.SYS, and the run after it.
void DoorCycle(test::FakeDos& fake, const std::string& city, uint16_t security, bool section) {
  namespace S = users_sys_field;
  Require(RunProgram(fake, "MYDOOR").exitCode == 0, "the journalled node does not build USERS.SYS");
  ByteVector sys = fake.FileBytes(UsersSysDosName);
  const size_t rec = UsersSysHeaderSize;
  test::PutText(sys, Field{rec + S::City.offset, S::City.width}, city, '\0');
  WriteU16(Bytes(sys).subspan(rec), S::SecurityLevel, security);
  // XOR with a value other than 0 changes the byte whatever it held, so the section is sure to
  // differ from the host's copy.
  if (section) sys.back() ^= 0x5A;  // the TPA section ends the file
  WriteU8(sys, users_sys_header_field::Updated, 1);
  fake.AddFile(UsersSysDosName, sys);
  Require(RunProgram(fake, "/R").exitCode == 0, "the journalled node's write-back fails");
}

}  // namespace

JournalledNode JournalledCycles() {
  test::NodeShape shape;
  std::vector<HostFile> files = NodeHostFiles(shape);
  test::FakeDos fake;
  InstallNode(fake, files);
  fake.SetEnvironment("ZIBREL_JOURNAL", JournalDosName);
  DoorCycle(fake, "NOWHERE", 0, true);
  DoorCycle(fake, "BOULDER, CO", 0, false);
  JournalledNode node;
  for (HostFile& f : files) node.files.push_back({f.dosName, fake.FileBytes(f.dosName)});
  node.files.push_back({UsersSysDosName, fake.FileBytes(UsersSysDosName)});
  // Read after both cycles, so the decoy holds the USERS bytes the second write-back left, the
  // after-bytes of the journal's last entry.
  node.files.push_back({DecoyDosName, fake.FileBytes(UsersDosName)});
  node.journal = fake.FileBytes(JournalDosName);
  return node;
}

}  // namespace zibrel::fuzz
