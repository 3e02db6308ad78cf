/*
 * Builds a node whose caller has known record values, runs the programs in it and picks values out
 * of what they print. The InspectNode constructor takes the files from NodeFiles, overwrites user
 * 2's record in three of them, writes them all to disk and sets the environment that its later
 * runs use. RunProgram starts a child with a given directory and environment, on POSIX also as
 * another user from a copy of the program. TextValue and the hex functions turn output and file
 * bytes into strings a test can compare, while the SysLastRead and SysBitmap offsets tell tests
 * where to edit USERS.SYS.
 */
#include "inspect_node.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <filesystem>

#include "common/conf_tables.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"
#include "support/child_process.h"

namespace zibrel::test {

namespace {

namespace fs = std::filesystem;
namespace u = users_field;

// USERS has no leading record, so record 2 starts one record length into the file. EXTUSER records
// start at their number times the record length, so there record 2 starts two lengths in.
constexpr int Caller = 2;
// The tables of USERS.SYS follow the header and the user record, so they start at 40 + 218 = 258.
constexpr size_t SysRecordStart = 40;
constexpr size_t SysRecordSize = 218;

// The width of the field is not looked at: the caller must pass no more bytes than the field
// holds, or the next field is overwritten.
void PutBytes(ByteVector& record, Field field, const ByteVector& bytes) {
  std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(field.offset));
}

// Every field of user 2's USERS record gets a value whose decoding the
// tests know.
void WriteKnownUsersRecord(ByteVector& r) {
  PutText(r, u::City, "SPRINGFIELD, IL");
  PutText(r, u::Password, "SECRET");
  PutText(r, u::BusinessPhone, "617-555-1002");
  PutText(r, u::HomePhone, "617-555-2002");
  PutText(r, u::LastCallDate, "930902");
  PutText(r, u::LastCallTime, "07:05");
  PutText(r, u::ExpertMode, "Y");
  PutText(r, u::Protocol, "Z");
  // 25h is 0010 0101 in binary, so bits 0, 2 and 5 are set.
  r[u::PackedFlags.offset] = 0x25;
  PutText(r, u::LastScanDate, "920229");
  r[u::SecurityLevel.offset] = 110;
  PutU16(r, u::NumberOfCalls, 1234);
  r[u::PageLength.offset] = 24;
  PutU16(r, u::FilesUploaded, 6);
  PutU16(r, u::FilesDownloaded, 14);
  // A real with its exponent in the last byte and an implied top bit in the byte before it: 7Ah
  // stands for FAh, FAh / 100h is 0.9765625, and 8Ah - 80h = 10 gives 0.9765625 * 1024 = 1000.
  PutBytes(r, u::BytesToday, {0, 0, 0, 0, 0, 0, 0x7A, 0x8A});  // 1000
  PutText(r, u::Comment1, "Likes the trivia door");
  PutText(r, u::Comment2, "Sysop note");
  PutU16(r, u::MinutesUsed, 30);
  PutText(r, u::SubscriptionEnd, "991231");
  r[u::LaterSecurityLevel.offset] = 20;
  // 255 says that the number did not fit in this byte and stands in the wide field, which gets 300
  // below. The two have to be changed together.
  r[u::LastConference.offset] = 255;
  // Conference n is bit n % 8 of byte n / 8: 09h in byte 0 gives 0 and 3, and 80h in byte 4 gives
  // 4 * 8 + 7 = 39.
  PutBytes(r, u::ConfBits1, {0x09, 0, 0, 0, 0x80});  // conferences 0, 3, 39
  PutBytes(r, u::ConfBits2, {0, 0, 0, 0, 0});
  PutBytes(r, u::ConfBits3, {0, 0x01, 0, 0, 0});      // conference 8
  // A fraction on purpose: the USERS view must show 1.5, while the USERS.SYS built from it holds
  // 1.
  PutBytes(r, u::TotalDownloaded, {0, 0, 0, 0, 0, 0, 0x40, 0x81});   // 1.5
  PutBytes(r, u::TotalUploaded, {0, 0, 0, 0, 0, 0x50, 0x43, 0x91});  // 100000
  PutText(r, u::DeleteMark, "N");
  // The pointers are cleared before three of them are set, so that the tests can expect "all
  // others 0".
  std::fill_n(r.begin() + u::LastReadSingles.offset, u::LastReadSingles.width, 0);
  PutBytes(r, LastReadSingle(1), {0x00, 0x00, 0x7A, 0x8A});   // 1000
  PutBytes(r, LastReadSingle(7), {0x00, 0x50, 0x43, 0x91});   // 100000
  PutBytes(r, LastReadSingle(39), {0x00, 0x00, 0x80, 0x81});  // -1
  // The links to the caller's records in USERS.INF and EXTUSER, here both the same number as the
  // USERS record.
  PutU32(r, u::UsersInfRecNo, Caller);
  r[u::Reserved.offset] = 0xAB;
  PutU16(r, u::ExtUserRecNo, Caller);
  PutBytes(r, u::Carried4, {1, 2, 3, 4});
  PutBytes(r, u::Carried2, {5, 6});
  PutU16(r, u::LastConferenceWide, 300);
}

// Entry n belongs to conference 40 + n, so entry 5 is conference 45. Its flags 91h stand for bit
// sets 1, 6 and 3; the FFh of entry 0 sets the remaining bits as well, which the view has to
// report as 6Eh.
void WriteKnownExtUserRecord(ByteVector& file, uint16_t entries) {
  size_t at = ExtUserRecordSize(entries) * Caller;
  file[at + extuser_field::SecurityLevel.offset] = 110;
  size_t entry0 = at + ExtFixedSize, entry5 = entry0 + 5 * ExtConfEntrySize;
  file[entry0] = 0xFF;
  file[entry5] = 0x91;
  ByteVector thousand = {0x00, 0x00, 0x7A, 0x8A};
  // The last-read number follows the flag byte of the entry, hence the + 1.
  std::copy(thousand.begin(), thousand.end(), file.begin() + static_cast<std::ptrdiff_t>(entry5 + 1));
}

void WriteKnownUsersInfRecord(ByteVector& file, const UsersInfShape& geometry) {
  size_t at = UsersInfRecordStart(geometry, Caller), base = geometry.baseSize;
  // With 60 extra conferences there are 100 in all, and their bits take 13 bytes.
  uint16_t bitSetSize = BitSetSizeFor(static_cast<uint16_t>(geometry.extraConfs + BaseConfs));
  WriteU32(file, Field{at + users_inf_base_field::MessagesRead.offset, 4}, 240);
  WriteU32(file, Field{at + users_inf_base_field::MessagesLeft.offset, 4}, 24);
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at + base), bitSetSize, 0);
  // Byte 5, bit 1 is conference 5 * 8 + 1 = 41.
  file[at + base + 5] = 0x02;  // bit set 5: conference 41
  // Ahead of the pointers lie two whole bit sets and three that lack their first 5 bytes, the part
  // for conferences 0 to 39. With 13-byte sets that is 2 * 13 + 3 * 8 = 50 bytes after the base.
  size_t lastRead = at + base + 2 * bitSetSize + 3 * (bitSetSize - 5);
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(lastRead), 4 * geometry.extraConfs, 0);
  // The table starts at conference 40, so conference 42 is its entry 2, 4 bytes each.
  WriteU32(file, Field{lastRead + 4 * 2, 4}, 777);  // conference 42
}

}  // namespace

InspectNode::InspectNode() {
  std::vector<std::pair<std::string, ByteVector>> files = NodeFiles(geometry);
  // The loop holds references into the list, so the edits are in place when WriteAll writes the
  // files after it.
  for (auto& [name, bytes] : files) {
    if (name == "PCB/USERS") {
      ByteVector record(bytes.begin() + UsersRecordSize, bytes.begin() + 2 * UsersRecordSize);
      WriteKnownUsersRecord(record);
      std::copy(record.begin(), record.end(), bytes.begin() + UsersRecordSize);
    } else if (name == "PCB/EXTUSER") {
      WriteKnownExtUserRecord(bytes, geometry.usersInf.extraConfs);
    } else if (name == "PCB/USERS.INF") {
      WriteKnownUsersInfRecord(bytes, geometry.usersInf);
    }
  }
  node.WriteAll(files);
  // The drive variable maps C: to the node directory, which makes C:\PCB\EXTUSER the file
  // PCB/EXTUSER below it. Tests may add variables to env; later runs of the node pick them up.
  env = {{"ZIBREL_DRIVE_C", node.Path()}, {"EXTUSER", "C:\\PCB\\EXTUSER"}};
}

namespace {

#ifndef _WIN32
// The child becomes the user, with group nogroup and no other groups.
bool BecomeUser(unsigned uid) {
  // The groups have to change before the user, since a process that has given up root may no
  // longer change them. The first call that fails ends the chain and the result is false.
  constexpr gid_t NoGroup = 65534;
  return setgroups(0, nullptr) == 0 && setresgid(NoGroup, NoGroup, NoGroup) == 0 && setresuid(uid, uid, uid) == 0;
}

// A program as another user can start it. The build tree may lie where
// that user cannot go (a clone in root's home, mode 0700), so it runs from
// a copy in a directory of its own below the temporary directory, which
// everybody may read and search; one copy of each program for the whole
// test run, removed when the run ends.
std::string CopyOthersCanRun(const std::string& binary) {
  // Static, so the copies last until the test program exits, when the destructor removes them. It
  // uses an error code because an exception must not leave a destructor.
  static struct Copies {
    std::string directory;
    std::map<std::string, std::string> made;
    ~Copies() {
      std::error_code ignored;
      if (!directory.empty()) fs::remove_all(directory, ignored);
    }
  } copies;
  if (auto it = copies.made.find(binary); it != copies.made.end()) return it->second;
  if (copies.directory.empty()) {
    copies.directory = MakeTempDirectory("zibrel-programs-");
    // A temporary directory may be closed to others, so reading and searching are opened
    // explicitly; writing stays with the owner.
    fs::permissions(copies.directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  }
  fs::path copy = fs::path(copies.directory) / fs::path(binary).filename();
  fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copies.made[binary] = copy.string();
}
#endif

}  // namespace

std::string WhyUserCannotRunIn(unsigned uid, const std::string& directory) {
#ifdef _WIN32
  (void)uid;
  (void)directory;
  return "another user is a POSIX matter";
#else
  // The copy is made before the child starts, while this process still has the rights to read the
  // build tree.
  const std::string program = CopyOthersCanRun(ZIBREL_INSPECT_BINARY);
  // The child does the checks as that user and sends the reason through its standard output. Empty
  // output with exit code 0 therefore means that the user can run the tools.
  ChildResult r = RunChild(STDOUT_FILENO, [&] {
    std::string why;
    if (!BecomeUser(uid)) why = "cannot become user " + std::to_string(uid) + " (not root?)";
    else if (::access(program.c_str(), X_OK) != 0) why = "user " + std::to_string(uid) + " cannot run " + program;
    else if (::access(directory.c_str(), R_OK | X_OK) != 0)
      why = "user " + std::to_string(uid) + " cannot enter " + directory +
            ": the temporary directory (TMPDIR) is closed to other users";
    if (::write(STDOUT_FILENO, why.data(), why.size()) < 0) _exit(1);
    // _exit skips the destructors of static objects, so a child does not remove the program copies
    // that its parent still uses.
    _exit(0);
  });
  return r.exitCode == 0 ? r.output : "cannot start a process as user " + std::to_string(uid);
#endif
}

RunResult RunProgram(const std::string& binary, const std::string& directory,
                     const std::vector<std::string>& params, const std::map<std::string, std::string>& env,
                     const ChildSetup& setup) {
#ifdef _WIN32
  // Another user is a POSIX matter (setresuid); the tests that ask for one
  // are POSIX tests.
  if (setup.uid) return {126, ""};
  ChildResult r = setup.standardError ? StartProgramApart(binary, params, directory, env, *setup.standardError)
                                      : StartProgram(binary, params, directory, env);
  return {r.exitCode, r.output};
#else
  // The path is made absolute because the child changes its directory before execve.
  std::string path = setup.uid ? CopyOthersCanRun(binary) : fs::absolute(binary).string();
  std::string errors = (fs::temp_directory_path() / "zibrel-stderr-XXXXXX").string();
  // The file is opened before the child changes user, so the child writes through an open
  // descriptor and needs no rights to the file itself. mkstemp fills in the name in place, and the
  // name is used again for reading and unlinking.
  int errorsFd = mkstemp(errors.data());
  ChildResult r = RunChild(STDOUT_FILENO, [&] {
    // 126 means that the child could not become the user, 127 that it could not enter the
    // directory.
    if (setup.uid && !BecomeUser(*setup.uid)) _exit(126);
    if (chdir(directory.c_str()) != 0) _exit(127);
    int sink = setup.standardError && errorsFd >= 0 ? errorsFd : open("/dev/null", O_WRONLY);
    dup2(sink, STDERR_FILENO);
    std::vector<std::string> envText = {"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> envp, argv = {path.data()};
    // Pointers are taken after the vector is complete, as a push_back can move the strings and
    // leave earlier pointers dangling. The copy of the parameters below is there because argv
    // needs writable characters.
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = params;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(path.c_str(), argv.data(), envp.data());
  });
  if (errorsFd >= 0) {
    if (setup.standardError) {
      std::ifstream in(errors, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      *setup.standardError = text.str();
    }
    close(errorsFd);
    unlink(errors.c_str());
  }
  return {r.exitCode, r.output};
#endif
}

Json InspectJsonIn(const std::string& directory, std::vector<std::string> params,
                   const std::map<std::string, std::string>& env, int* exitCode) {
  params.insert(params.begin(), "--json");
  RunResult r = RunProgram(ZIBREL_INSPECT_BINARY, directory, params, env);
  if (exitCode) *exitCode = r.exitCode;
  // Parsing with exceptions off yields a discarded value for bad output, which tests can ask for
  // with is_discarded.
  return Json::parse(r.stdoutBytes, nullptr, false);
}

RunResult InspectNode::Inspect(const std::vector<std::string>& params, const ChildSetup& setup) const {
  return RunProgram(ZIBREL_INSPECT_BINARY, node.Path(), params, env, setup);
}

Json InspectNode::InspectJson(std::vector<std::string> params, int* exitCode) const {
  return InspectJsonIn(node.Path(), std::move(params), env, exitCode);
}

RunResult InspectNode::Zibrel(const std::string& param, const ChildSetup& setup) const {
  if (!setup.uid) return node.Run({param}, env);
  return RunProgram(ZIBREL_BINARY, node.Path(), {param}, env, setup);
}

std::map<std::string, std::string> InspectNode::HostFiles() const {
  std::map<std::string, std::string> files;
  for (const char* name : {"PCB/USERS", "PCB/EXTUSER", "PCB/USERS.INF"}) files[name] = node.Read(name);
  return files;
}

// Four bytes for each conference from 0: conference 7 lies at 258 + 28 = 286.
size_t InspectNode::SysLastRead(size_t conference) const {
  return SysRecordStart + SysRecordSize + 4 * conference;
}

// The bit sets follow the last-read table and are numbered from 1. With 100 conferences set 1
// starts at 258 + 400 = 658, and number 8, one past the last set, gives 658 + 7 * 13 = 749, where
// the door's own section starts.
size_t InspectNode::SysBitmap(int number) const {
  size_t confs = BaseConfs + geometry.usersInf.extraConfs;
  return SysLastRead(confs) + static_cast<size_t>(number - 1) * BitSetSizeFor(static_cast<uint16_t>(confs));
}

std::string TextValue(const std::string& text, const std::string& heading, const std::string& label,
                      const std::string& part) {
  // Values start in column 35, at least two blanks after their label.
  constexpr size_t ValueColumn = 35;
  // The blanks belong to what is searched for, so a label does not match a longer one that begins
  // with it. "City" gets 31 blanks to reach column 35; a label of 33 or more characters gets two.
  std::string padded = label + std::string(label.size() + 2 < ValueColumn ? ValueColumn - label.size() : 2, ' ');
  bool inSection = false, inPart = part.empty();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // A line that starts in the first column is a heading. The next one after the wanted section
    // ends the search, while empty lines are passed over.
    if (!line.empty() && line[0] != ' ') {
      if (inSection) break;
      inSection = line.starts_with(heading);
      continue;
    }
    // An empty line or one of blanks alone has no first non-blank, and min then turns npos into
    // the line's length, so substr gives an empty string.
    std::string stripped = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (!inSection) continue;
    // The part line itself is skipped; from there on lines count until the next heading, even if
    // another part begins.
    if (!inPart) {
      inPart = stripped.starts_with(part);
      continue;
    }
    if (stripped.starts_with(padded)) return stripped.substr(padded.size());
  }
  return "(not shown)";
}

std::string HostPathOf(const std::string& directory, const std::string& relative) {
  std::string path = directory + "/" + relative;
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned char, since a negative char would give an index outside the
  // digits.
  for (unsigned char b : bytes) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

std::string SpacedHexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) hex += (hex.empty() ? "" : " ") + std::string{digits[b >> 4], digits[b & 15]};
  return hex;
}

// Low byte first: 300 is stored as 2Ch 01h.
void Put16At(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

void Put32At(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace zibrel::test
