/*
 * Writes a node's state into one Report, as text and as JSON under one section per file. ShowNode
 * sets the order: paths and access first, then the caller in PCBOARD.SYS, then that user's
 * records, then USERS.SYS and, if one is given, the journal. The USERS record leads on, since its
 * bytes hold the numbers of the EXTUSER and USERS.INF records. USERS.SYS is read before the host
 * records but shown after them, because it can supply the record number and the TPA name. A
 * section that cannot go on reports why and returns, and the later sections still run where they
 * have their input.
 */
#include "tools/inspect/node_view.h"

#ifdef _WIN32
#include "platform/win32_dos.h"
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>

#include "common/conf_tables.h"
#include "common/run_state.h"
#include "doorfile/users_sys.h"
#include "hostrecords/extuser.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"
#include "fileio/text_file.h"
#include "tools/inspect/node_files.h"
#include "tools/inspect/preview.h"

namespace zibrel::inspect {

namespace {


Shown PlainValue(std::string text, Json json) { return Shown{std::move(text), std::move(json), true}; }

// Hands the characters over as raw bytes with no conversion, so a path with bytes above 127 is
// quoted byte by byte as it was read.
std::string Text(std::string_view s) {
  return Quoted(ConstBytes(reinterpret_cast<const Byte*>(s.data()), s.size()));
}

// The text is the quoted path with its notes in one pair of parentheses: the first note opens it,
// later ones follow a semicolon, and with no notes there is no parenthesis at all. The JSON value
// holds the printable path without the notes, and the hex holds its exact bytes. An empty path
// shows as (none).
Shown PathShown(const std::string& path, const std::string& how = "") {
  std::string text = path.empty() ? "(none)" : Text(path);
  std::vector<std::string> notes;
  if (!how.empty()) notes.push_back(how);
  if (std::optional<std::string> drive = DriveNote(path)) notes.push_back(*drive);
  for (size_t i = 0; i < notes.size(); ++i) text += (i ? "; " : " (") + notes[i];
  if (!notes.empty()) text += ")";
  ConstBytes bytes(reinterpret_cast<const Byte*>(path.data()), path.size());
  Shown shown = PlainValue(text, Printable(bytes));
  shown.hex = HexCompact(bytes);
  return shown;
}

// The file's path, size and, for files of records, their count.
Shown FileShown(const std::string& path, const FilePart& part, std::optional<uint64_t> records = std::nullopt) {
  Shown shown = PathShown(path);
  // The plain path and its hex move into one object with the size, so the hex beside the value is
  // cleared afterwards. The object has to be built first, as it takes both from the value it
  // replaces.
  shown.json = {{"path", shown.json}, {"pathHex", shown.hex}, {"size", part.fileSize}};
  shown.hex = nullptr;
  shown.text += ", " + std::to_string(part.fileSize) + " bytes";
  // The count is optional because a caller without a record size to divide by, as for USERS.INF,
  // passes none; the JSON then has no records key rather than a zero.
  if (records) {
    shown.json["records"] = *records;
    shown.text += ", " + std::to_string(*records) + " records";
  }
  return shown;
}

// The subject of the problem sentences, such as USERS (C:\PCB\USERS), or USERS (no path) when
// PCBOARD.DAT gave none.
std::string Named(const std::string& file, const std::string& path) {
  return file + " (" + (path.empty() ? "no path" : Printable(ConstBytes(reinterpret_cast<const Byte*>(path.data()), path.size()))) + ")";
}

// A plain stop ends a run before a door as a normal end does; after a door
// whose changes it drops, it counts as a failure.
constexpr std::string_view PlainStopExit = "(exit 0 before a door, 99 after one that changed USERS.SYS)";

// What zibrel does when PCBOARD.SYS names nobody.
constexpr std::string_view NoCallerStop =
    "a run before a door (a TPA name or /C) would stop with NO CALLER ONLINE IN PCBOARD.SYS (exit 99) and build "
    "no USERS.SYS; zibrel /R takes the caller from USERS.SYS";

// What zibrel does when it cannot open a file at all, file by file.
std::string CannotOpen(const std::string& key) {
  if (key == "pcboardDat") return "zibrel would find no USERS path and stop with [9999] Can't open (exit 99)";
  if (key == "pcboardSys") return "zibrel would count nobody as online: " + std::string(NoCallerStop);
  if (key == "users") return "zibrel would stop with [9999] Can't open (exit 99)";
  if (key == "extUser") return "zibrel would stop with [104] Can't open (exit 99)";
  if (key == "usersInf") return "zibrel would stop with TPA <door> Not Found! " + std::string(PlainStopExit);
  // Of the keys that NodeFiles makes, usersSys alone gets this far. A new key needs its own line
  // above, or it would be described as USERS.SYS.
  return "zibrel would write no USERS.SYS";
}

// A file of the node: its DOS name, the host path it leads to, and what is
// wrong with its drive or its spelling.
struct NodeFile {
  // Also what CheckAccess, HostPathOf and CannotOpen find a file by, so a renamed key must change
  // in those places too.
  std::string key;      // in the JSON view
  std::string name;     // PCBOARD.DAT, USERS, ...
  // Empty when the paths looked up hold none for this file.
  std::string dosName;  // as the program opens it
  // Filled in by NodeFiles when dosName is not empty. Otherwise it keeps its defaults, error 0 and
  // not existing, which look like a missing file, so dosName has to be tested first.
  HostEntry host;
};

// The empty name is tested before the error, because a file never looked up has error 0 and would
// come out as an empty path followed by (not there).
std::string HostPathText(const NodeFile& f) {
  if (f.dosName.empty()) return "no host path";
  if (f.host.error) return "no host path (" + ErrorText(f.host.error) + ")";
  return f.host.path + (f.host.exists ? "" : " (not there)");
}

void CheckNodeFile(Report& r, Json& node, const NodeFile& f) {
  // Null means that no host path could be worked out. A file that is merely missing keeps the path
  // where it would be, so null and absent stay apart in the JSON view.
  node["hostPaths"][f.key] = f.dosName.empty() || f.host.error ? Json(nullptr) : Json(f.host.path);
  std::string named = Named(f.name, f.dosName);
  // DriveFault gives nothing for a name without a drive, so an empty or relative name passes here
  // without a problem.
  if (std::optional<std::string> fault = DriveFault(DriveOf(f.dosName)))
    r.Problem(node, "drive-unusable", named + ": " + *fault + "; " + CannotOpen(f.key));
  for (const std::string& other : f.host.otherSpellings)
    r.Problem(node, "host-name-ambiguous",
              named + " leads to " + f.host.path + ", but " + other +
                  " answers to the name as well (the two differ only in letter case); zibrel takes " + f.host.path);
}

#ifndef _WIN32
// A user id with no passwd entry is shown as a number, 1234 as #1234. The entry lies in storage
// that the C library reuses, so the name is copied into the result at once.
std::string UserName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : "#" + std::to_string(uid);
}
#endif

// Whether the file opens with the access zibrel asks for. POSIX asks the
// permission bits for the real user, as access(2) tries it; Windows opens
// the file with that desired access and closes it at once.
bool Granted(const std::string& path, bool read, bool write) {
#ifdef _WIN32
  return MayOpenHostPath(path, read, write);
#else
  // The wanted accesses are joined into one question, so asking for both is granted only when both
  // are. With neither flag the mode would be 0, which is a mere test that the file exists; the
  // list in CheckAccess asks for at least one each time.
  return ::access(path.c_str(), (read ? R_OK : 0) | (write ? W_OK : 0)) == 0;
#endif
}

// Whether zibrel could create (and remove) USERS.SYS in the node directory.
bool NodeDirectoryWritable(const std::string& directory) {
#ifdef _WIN32
  return MayCreateFilesIn(directory);
#else
  (void)directory;
  // The tool is already in the node directory by now, so the dot is that directory. Creating or
  // removing an entry takes both write and search permission on it, hence the two flags.
  return ::access(".", W_OK | X_OK) == 0;
#endif
}

// One access to try on one file. With read and write both set, they are tried together, as for a
// single open that wants both; USERS has two entries instead, because failing to read it and
// failing to write it have different consequences. The pointer leads into the caller's vector,
// which must stay unchanged while the list is in use.
struct AccessNeed {
  const NodeFile* file;
  bool read;
  bool write;
  std::string lack;  // what zibrel then does
};

// The access zibrel asks for, tried as the user running the tool.
void CheckAccess(Report& r, Json& node, const std::vector<NodeFile>& files, const std::string& door) {
  // The key must be one that NodeFiles makes: the search result is dereferenced with no test for
  // the end.
  auto file = [&](const std::string& key) { return &*std::find_if(files.begin(), files.end(), [&](const NodeFile& f) { return f.key == key; }); };
  const std::string tpaStop = "TPA " + door + " Not Found! " + std::string(PlainStopExit);
  const AccessNeed needs[] = {
      {file("pcboardDat"), true, false,
       "zibrel would report ACCESS DENIED on every try, find no USERS path and stop with [9999] Can't open (exit 99)"},
      {file("pcboardSys"), true, false,
       "zibrel would report ACCESS DENIED on every try and count nobody as online: " + std::string(NoCallerStop)},
      {file("users"), true, false, "zibrel would stop with [9999] Can't open (exit 99), before a door and after it"},
      {file("users"), false, true,
       "zibrel /R would stop with [9998] Can't open (exit 99) at the write-back, before it writes any file"},
      {file("extUser"), true, true,
       "zibrel opens it for reading and writing, before a door too: it would stop with [103] Can't open (exit 99)"},
      {file("usersInf"), true, true,
       "zibrel opens it for reading and writing, before a door too: it would stop with " + tpaStop},
      {file("usersSys"), true, true,
       "zibrel /R opens it for reading and writing: it would find no caller in it and stop with ATTEMPTED READ "
       "BEYOND EOF (exit 99)"},
  };
  Json& access = node["access"];
#ifdef _WIN32
  access["user"] = RunningUserName();
  const std::string who = "Access, as " + RunningUserName();
#else
  uid_t uid = ::getuid();
  access["user"] = UserName(uid);
  access["uid"] = uid;
  const std::string who = "Access, as " + UserName(uid) + " (uid " + std::to_string(uid) + ")";
#endif
  // Each access first, so that a view without --all can say in one line
  // that every one is there.
  struct Checked {
    // An empty code marks a granted access. The test for all granted and the closing loop both go
    // by it, so a denied entry must have a code.
    std::string line, code, problem;  // code and problem when it is denied
  };
  std::vector<Checked> checked;
  for (const AccessNeed& need : needs) {
    const NodeFile& f = *need.file;
    // A file that is not there gets neither a line nor a JSON entry, since there is nothing to try
    // the access on. It is not counted as denied either, so a node without USERS.SYS can still
    // have every access granted.
    if (!f.host.exists) continue;
    std::string asked = need.read && need.write ? "read and write" : need.read ? "read" : "write";
    bool granted = Granted(f.host.path, need.read, need.write);
    // The accesses are spelled into the key so that two entries for one file do not overwrite each
    // other: USERS gives usersRead and usersWrite, EXTUSER gives extUserReadWrite.
    std::string key = f.key + (need.read ? "Read" : "") + (need.write ? "Write" : "");
    access["files"][key] = granted;
    checked.push_back({f.name + ", " + asked + ": " + (granted ? "yes" : "NO"), "", ""});
    // The entry just added is replaced by one with the same line plus a code and a sentence.
    // Reporting waits until the whole list is known, as the heading above it depends on that.
    if (!granted)
      checked.back() = {checked.back().line, "access-denied",
                        "no " + asked + " access to " + Named(f.name, f.dosName) + " (" + f.host.path + "); " +
                            need.lack};
  }
  std::string directory = CurrentDirectory();
  bool writable = NodeDirectoryWritable(directory);
  access["files"]["nodeDirectoryWrite"] = writable;
  checked.push_back({"node directory, write (to create USERS.SYS): " + std::string(writable ? "yes" : "NO"), "", ""});
  // Which message zibrel would stop with depends on whether an old USERS.SYS has to be removed
  // before the new one is created.
  if (!writable)
    checked.back() = {checked.back().line, "node-directory-not-writable",
                      "no write access to the node directory " + directory + "; zibrel would stop with " +
                          (file("usersSys")->host.exists ? "CAN'T REMOVE THE OLD USERS.SYS"
                                                         : "CAN'T CREATE USERS.SYS IN THE NODE DIRECTORY") +
                          " (exit 99) before the door"};
  const bool allGranted =
      std::all_of(checked.begin(), checked.end(), [](const Checked& c) { return c.code.empty(); });
  // By now the JSON view has each access, so the short form drops only text. A single denial
  // brings the full list back, with the granted ones around it.
  if (allGranted && !r.Options().all) {
    r.Line(LabelColumn(who) + "yes, every access zibrel asks for (--all lists them)");
    return;
  }
  // Each problem is reported right after the line it belongs to, inside the same part, so the text
  // view keeps the two together.
  r.OpenPart(who + ":");
  for (const Checked& c : checked) {
    r.Line(c.line);
    if (!c.code.empty()) r.Problem(node, c.code, c.problem);
  }
  r.ClosePart();
}

// Three of the names are fixed and the other three come from the looked-up paths. Each name is
// resolved on the host once here, and ShowPaths uses the same list for the values, the spelling
// checks and the access checks, so they agree on the host path.
std::vector<NodeFile> NodeFiles(const NodePaths& p) {
  std::vector<NodeFile> files = {
      {"pcboardDat", "PCBOARD.DAT", std::string(PcbDatName), {}},
      {"pcboardSys", "PCBOARD.SYS", std::string(PcbSysName), {}},
      {"users", "USERS", p.usersPath, {}},
      {"extUser", "EXTUSER", p.extUserPath, {}},
      {"usersInf", "USERS.INF", p.usersInfPath, {}},
      {"usersSys", "USERS.SYS", std::string(UsersSysName), {}},
  };
  for (NodeFile& f : files)
    if (!f.dosName.empty()) f.host = LookUp(f.dosName);
  return files;
}

// The text for the file with this key, or an empty string when no file has it.
std::string HostPathOf(const std::vector<NodeFile>& files, const std::string& key) {
  for (const NodeFile& f : files)
    if (f.key == key) return HostPathText(f);
  return "";
}

// Shows where each name leads before any record is read. The door name serves only to fill in the
// stop message that CheckAccess quotes; ShowNode passes a placeholder, as a plain view is not
// about one door.
void ShowPaths(Report& r, const NodePaths& p, const std::string& door) {
  Json& node = r.Root()["node"];
  std::string directory = CurrentDirectory();
  r.Heading("Node directory " + directory);
  node["directory"] = directory;
  std::vector<NodeFile> files = NodeFiles(p);
  // A problem but no return: the paths are then shown as PCBOARD.DAT left them, and the drive
  // mappings and access checks still tell something.
  if (!p.pcbDatFound)
    r.Problem(
        node, "pcboard-dat-unreadable",
        "PCBOARD.DAT cannot be opened: " + ErrorText(p.pcbDatError) + "; the program finds no USERS or USERS.INF path");
  for (const char* key : {"pcboardDat", "pcboardSys", "usersSys"}) {
    const NodeFile& f = *std::find_if(files.begin(), files.end(), [&](const NodeFile& n) { return n.key == key; });
    // The two views differ here: the text gives the host path, the JSON the DOS name. The JSON
    // view gets the host path from CheckNodeFile, under hostPaths.
    r.Value(node, f.key + "Path", f.name, PlainValue(HostPathText(f), f.dosName));
  }
  // Works on a copy and extends the text alone, so the JSON value stays the bare DOS path.
  auto withHost = [&](Shown shown, const std::string& key) {
    shown.text += " -> " + HostPathOf(files, key);
    return shown;
  };
  r.Value(node, "usersPath", "PCBOARD.DAT line 29 (USERS)", withHost(PathShown(p.usersPath), "users"));
  if (p.usersLineMissing)
    r.Problem(node, "pcboard-dat-users-line-missing", "PCBOARD.DAT has no line 29 (the USERS path)");
  r.Value(node, "usersInfPath", "PCBOARD.DAT line 180 (USERS.INF)", withHost(PathShown(p.usersInfPath), "usersInf"));
  if (p.usersInfLineMissing)
    r.Problem(node, "pcboard-dat-users-inf-line-missing", "PCBOARD.DAT has no line 180 (the USERS.INF path)");
  r.Value(node, "extUserPath", "EXTUSER",
          withHost(PathShown(p.extUserPath, p.extUserFromEnvironment ? "from the EXTUSER variable"
                                                                     : "EXTUSER is not set: the node directory's"),
                   "extUser"));
  Json mappings = Json::array();
  std::string text;
  // A mapping counts as a directory when DriveFault finds nothing to say. The text has one line
  // per drive with any fault in parentheses, while the JSON has a plain true or false.
  for (const Drive& drive : DriveMappings()) {
    std::optional<std::string> fault = DriveFault(drive);
    mappings.push_back({{"drive", drive.letter}, {"directory", drive.root}, {"isDirectory", !fault}});
    text += (text.empty() ? "" : "\n") + drive.letter + ": " + drive.root + (fault ? " (" + *fault + ")" : "");
  }
  r.Value(node, "driveMappings", "Drive mappings", PlainValue(text.empty() ? "(none)" : text, mappings));
  for (const NodeFile& f : files) CheckNodeFile(r, node, f);
  CheckAccess(r, node, files, door);
}

// The record number is kept as stored, not yet checked: it may be out of range or blank, and
// AddressedUsersRecord and ShowUsers deal with that.
struct Caller {
  bool online = false;
  int32_t recNo = 0;
};

// The caller as the program itself reads PCBOARD.SYS; the file's bytes as
// read here for the display.
Caller ShowPcbSys(Report& r) {
  // Whether somebody is online comes from the program's own reading, not from the bytes read
  // below. The display therefore cannot disagree with zibrel about the caller, even for a short or
  // odd file.
  RunState state;
  ReadPcbSys(state);
  Caller caller{!state.noCallerOnline, state.userRecNo};
  Json& section = r.Root()["pcboardSys"];
  r.Heading("PCBOARD.SYS, the caller online");
  FilePart file = ReadPart(PcbSysName, 0, PcbSysImageSize + PcbSysExtensionSize);
  // The caller is still returned as ReadPcbSys left it, and ShowNode goes on to the other files.
  if (file.error) {
    r.Problem(section, "pcboard-sys-unreadable",
              "PCBOARD.SYS cannot be read: " + ErrorText(file.error) + "; nobody counts as online: " +
                  std::string(NoCallerStop));
    section["callerOnline"] = false;
    return caller;
  }
  section["size"] = file.fileSize;
  // When the number addresses no USERS record, the line gives the number as stored instead of a
  // record, and ShowUsers reports the problem later.
  std::optional<uint32_t> record = AddressedUsersRecord(caller.recNo);
  std::string online = !caller.online ? "no"
                       : record       ? "yes, USERS record " + std::to_string(*record)
                                      : "yes, record number " + std::to_string(caller.recNo);
  r.Value(section, "callerOnline", "Caller online", PlainValue(online, caller.online));
  if (!caller.online) r.Note(section, "nobody is online: " + std::string(NoCallerStop));
  if (file.fileSize < PcbSysImageSize)
    r.Problem(section, "pcboard-sys-short",
              "PCBOARD.SYS is short: " + std::to_string(file.fileSize) + " of its " + std::to_string(PcbSysImageSize) +
                  " bytes; the program reads the rest as zero");
  ConstBytes bytes(file.bytes);
  // The view is cut to the fixed image, so the extension is not taken for fields, and to what was
  // read, since a span must not be asked for more than it holds.
  r.ShowFields(section["fields"], PcbSysFields(), bytes.first(std::min(bytes.size(), PcbSysImageSize)));
  // The extension has no field list and is shown as one section, with --all. Its width is what was
  // really read: with an image of 144 bytes, 150 bytes read give offset 144 and width 6.
  if (bytes.size() > PcbSysImageSize && r.Options().all) {
    ShownField rest{"extension", "Read after the first 144 bytes", Field{PcbSysImageSize, bytes.size() - PcbSysImageSize},
                   Kind::Section};
    r.Value(section, rest.key, rest.label, Show(rest, bytes, r.Options()));
  }
  if (file.fileSize > PcbSysImageSize + PcbSysExtensionSize)
    r.Note(section, "the file's bytes beyond " + std::to_string(PcbSysImageSize + PcbSysExtensionSize) +
                        " are never read");
  return caller;
}

// Shows the USERS record and returns its bytes for the sections that follow from it. The bytes may
// be fewer than a whole record, so callers test with Holds before reading a field. Nothing is
// returned when there is no record to go on from, and ShowNode then leaves out EXTUSER and
// USERS.INF.
std::optional<std::vector<Byte>> ShowUsers(Report& r, const NodePaths& p, int64_t recNo,
                                           const std::string& whose) {
  Json& section = r.Root()["users"];
  std::string file = Named("USERS", p.usersPath);
  std::optional<uint32_t> addressed = AddressedUsersRecord(recNo);
  if (!addressed) {
    section["record"] = nullptr;
    r.Heading("USERS record number " + std::to_string(recNo) + ", " + whose);
    r.Problem(section, "users-record-unaddressable",
              "USERS record number " + std::to_string(recNo) + " cannot be addressed");
    return std::nullopt;
  }
  section["record"] = *addressed;
  r.Heading("USERS record " + std::to_string(*addressed) + ", " + whose);
  // The program may reach another record than the number says, as its index has 16 bits. Both
  // numbers are shown, since the heading alone would hide what is stored.
  if (*addressed != recNo) {
    section["storedAs"] = recNo;
    r.Note(section, "the record number is stored as " + std::to_string(recNo) + "; the program reads record " +
                        std::to_string(*addressed) + " by it");
  }
  // 8224 is 32 * 256 + 32, a two-byte number made of two blanks. This is a note and not a problem,
  // and it must come before the index is made, or the view would show record 8224 of the file,
  // which the program does not read.
  if (recNo == BlankRecNo) {
    r.Note(section, "record number 8224 is two blanks: the program reads no USERS record");
    return std::nullopt;
  }
  // The cast drops the upper bits: 3 gives index 2, while 65537 gives 65536, which wraps to 0, the
  // first record. Messages below add 1 to the index, so they name the record reached and not the
  // number stored.
  uint16_t index = static_cast<uint16_t>(recNo - 1);  // the program's 16-bit record index
  FilePart part = ReadPart(p.usersPath, uint64_t{index} * UsersRecordSize, UsersRecordSize);
  if (part.error) {
    r.Problem(section, "users-unreadable", file + " cannot be read: " + ErrorText(part.error));
    return std::nullopt;
  }
  // Whole records only. A file of 1000 bytes has 2 records of 400, yet record 3 starts at byte 800
  // and has 200 bytes in the file, so it is reported as short below and not as missing.
  uint64_t records = part.fileSize / UsersRecordSize;
  r.Value(section, "file", "File", FileShown(p.usersPath, part, records));
  // No error and no bytes means that the record starts at or beyond the end of the file.
  if (part.bytes.empty()) {
    r.Problem(section, "users-record-missing",
              file + " has " + std::to_string(records) + " records; record " + std::to_string(uint32_t{index} + 1) +
                  " lies beyond its end");
    return std::nullopt;
  }
  if (part.bytes.size() < UsersRecordSize)
    r.Problem(section, "users-record-short",
              file + " record " + std::to_string(uint32_t{index} + 1) + " is short: only " +
                  std::to_string(part.bytes.size()) + " of its 400 bytes are in the file");
  // A short record is shown as far as it goes. The last argument is the record's place in the
  // file, so positions can be given from the start of the file.
  r.ShowFields(section["fields"], UsersFields(), part.bytes, uint64_t{index} * UsersRecordSize);
  return part.bytes;
}

// End is the offset just past the field, so this tells whether a record that may be cut short
// holds the field whole. Test it before reading a field from such a record.
bool Holds(ConstBytes record, Field f) { return record.size() >= f.End(); }

// Follows the record number in the USERS record into EXTUSER. The two header bytes are read first,
// because the record size depends on the entry count they hold, and without it neither the number
// of records nor the place of one is known.
void ShowExtUser(Report& r, const NodePaths& p, ConstBytes users) {
  Json& section = r.Root()["extUser"];
  r.Heading("EXTUSER record");
  std::string file = Named("EXTUSER", p.extUserPath);
  if (!Holds(users, users_field::ExtUserRecNo)) {
    r.Note(section, "the USERS record ends before it names its EXTUSER record");
    return;
  }
  uint16_t recNo = ReadU16(users, users_field::ExtUserRecNo);
  FilePart head = ReadPart(p.extUserPath, 0, 2);
  if (head.error) {
    r.Problem(section, "extuser-unreadable", file + " cannot be read: " + ErrorText(head.error));
    return;
  }
  uint16_t entries = ExtEntryCountOf(head.bytes);
  size_t slotSize = ExtSlotSize(entries);
  // The header takes up a whole slot, so records are numbered from 1 by their slot. With slots of
  // 200 bytes, a file of 1000 bytes has 5 slots and 4 records, and a partial slot at the end does
  // not count.
  uint64_t slots = head.fileSize / slotSize;
  uint64_t records = slots > 0 ? slots - 1 : 0;  // slot 0 is the header
  r.Value(section, "file", "File", FileShown(p.extUserPath, head, records));
  // The two count bytes say no more than the count they make, unless the
  // high one is of those the count leaves out.
  const bool countBytesTell =
      head.bytes.size() < 2 || uint32_t{head.bytes[0]} + 256u * uint32_t{head.bytes[1]} != entries;
  // Bytes 10 and 1 make 266, the count itself, so the header is left out of the text. Bytes 10 and
  // 40 make 10250, but the count leaves out a high byte of 32 or more and is 10, so the header is
  // shown to explain the difference. A header cut short is shown too.
  if (r.Options().all || countBytesTell) {
    r.ShowFields(section["header"], ExtUserHeaderFields(), head.bytes);
  } else {
    // Into the JSON view all the same, through a report whose text is dropped.
    Report quiet(r.Options());
    quiet.ShowFields(section["header"], ExtUserHeaderFields(), head.bytes);
  }
  r.Value(section, "entryCount", "Entries (conferences from 40)", PlainValue(std::to_string(entries), entries));
  r.Value(section, "recordSize", "Record size", PlainValue(std::to_string(slotSize), slotSize));
  if (head.fileSize < 2) r.Problem(section, "extuser-header-short", file + " is shorter than its 2-byte header");
  r.Value(section, "record", "Record of this user", Show({"", "", users_field::ExtUserRecNo, Kind::RecNo16}, users, r.Options()));
  // Record 0 would be the header's slot, a blank number names nothing, and a number equal to the
  // slot count is the first one past the end: with 5 slots, 4 is the last good number.
  if (recNo == BlankRecNo || recNo == 0 || recNo >= slots) {
    r.Problem(section, "extuser-record-missing",
              "the USERS record names EXTUSER record " + std::to_string(recNo) + ", which " + file +
                  " does not hold; the program stops: Missing EXTUSER record!");
    return;
  }
  FilePart record = ReadPart(p.extUserPath, uint64_t{recNo} * slotSize, slotSize);
  if (record.error) {
    r.Problem(section, "extuser-record-unreadable",
              file + " record " + std::to_string(recNo) + " cannot be read: " + ErrorText(record.error));
    return;
  }
  // The number was checked against the size seen at the first read. ReadPart opens the file anew,
  // so the size may have changed since, and the length is tested again.
  if (record.bytes.size() < slotSize)
    r.Problem(section, "extuser-record-short",
              file + " record " + std::to_string(recNo) + " is short: only " + std::to_string(record.bytes.size()) +
                  " of its " + std::to_string(slotSize) + " bytes");
  r.ShowFields(section["fields"], ExtUserRecordFields(entries), record.bytes, uint64_t{recNo} * slotSize);
  ConstBytes ext(record.bytes);
  if (Holds(ext, extuser_field::Name) && Holds(users, users_field::Name)) {
    // The names are compared byte by byte, so letter case and padding count. The comparison runs
    // over the length of the EXTUSER name, so the USERS name field must be at least as wide.
    ConstBytes a = FieldBytes(ext, extuser_field::Name), b = FieldBytes(users, users_field::Name);
    if (!std::equal(a.begin(), a.end(), b.begin()))
      r.Problem(section, "extuser-record-name-mismatch",
                file + " record " + std::to_string(recNo) + " names " + Quoted(a) + ", the USERS record " + Quoted(b) +
                    "; the program stops: Invalid EXTUSER record!");
  }
}

// The entries of the directory a view lists: all of them with --all, else
// the TPA's alone (none without a TPA), each with its number from 1.
struct Listed {
  // Numbers and entries run in step: the entry at position k of the bytes belongs to numbers[k].
  // Only the last entry can be cut short, so each one starts at k times the entry size.
  std::vector<size_t> numbers;
  std::vector<Byte> entries;  // their bytes, one after another
};

// The directory entry of the TPA that USERS.SYS names, found as zibrel
// finds it: the first whose name is the same 15 bytes.
std::optional<size_t> TpaEntry(ConstBytes directory, size_t held, ConstBytes tpaName) {
  // The second condition stops before an entry that the end of the file cuts short, so the name
  // field is read from whole entries alone.
  for (size_t i = 0; i < held && (i + 1) * UsersInfAppEntrySize <= directory.size(); ++i) {
    ConstBytes name = FieldBytes(directory.subspan(i * UsersInfAppEntrySize), users_inf_app_field::Name);
    if (std::ranges::equal(name, tpaName)) return i;
  }
  return std::nullopt;
}

// held: the entries the file holds; a directory cut short by the end of
// the file has been reported already, and its missing entries are not
// listed.
Listed ListedEntries(ConstBytes directory, size_t held, std::optional<size_t> tpa, bool all) {
  Listed listed;
  for (size_t i = 0; i < held; ++i) {
    // An empty optional is unequal to any index, so without a TPA this skips all of them and the
    // list stays empty.
    if (!all && i != tpa) continue;
    ConstBytes entry = directory.subspan(i * UsersInfAppEntrySize);
    // The last entry the file holds may be partial; it is listed with the bytes it has.
    entry = entry.first(std::min(entry.size(), UsersInfAppEntrySize));
    listed.numbers.push_back(i + 1);
    listed.entries.insert(listed.entries.end(), entry.begin(), entry.end());
  }
  return listed;
}

// Shows the listed entries and counts the rest. held is the number of entries in the file, which
// can be below the count in the header, so entries the file lacks are not announced as ones that
// --all would list.
void ShowApplications(Report& r, Json& section, const Listed& listed, size_t held, std::optional<size_t> tpa) {
  Json& apps = section["applications"] = Json::array();
  ConstBytes entries(listed.entries);
  for (size_t i = 0; i < listed.numbers.size(); ++i) {
    size_t number = listed.numbers[i];
    bool isTpa = tpa && *tpa + 1 == number;
    r.OpenPart("Application " + std::to_string(number) + (isTpa && !r.Options().all ? ", the TPA:" : ":"));
    Json app = {{"number", number}};
    ConstBytes entry = entries.subspan(i * UsersInfAppEntrySize);
    entry = entry.first(std::min(entry.size(), UsersInfAppEntrySize));
    // The entry is taken from its position in the list, but its place in the file follows from its
    // number: application 3 lies two entries after the header even when it is the only one listed.
    r.ShowFields(app, UsersInfAppFields(), entry, UsersInfHeaderSize + (number - 1) * UsersInfAppEntrySize);
    apps.push_back(std::move(app));
    r.ClosePart();
  }
  // The listed entries are a part of the held ones, so this cannot go below zero.
  size_t others = held - listed.numbers.size();
  section["applicationsNotListed"] = others;
  if (others == 0) return;
  // With 5 held and the TPA listed, the line says 4 other applications; with none listed it says 5
  // applications, as there is nothing for them to be other than.
  std::string what = std::to_string(others) + (listed.numbers.empty() ? "" : " other") +
                     (others == 1 ? " application" : " applications");
  r.Line(what + "; --all lists " + (others == 1 ? "it" : "them"));
}

// Every section must lie inside the record; the directory is gone through
// entry by entry, as it may hold 65,535 of them.
void CheckSections(Report& r, Json& section, const std::string& file, const UsersInfGeometry& g,
                   ConstBytes directory) {
  // Goes through the whole directory and not just the listed entries, so a bad section of an
  // application that the view leaves out is still reported. Entries cut short are passed over.
  for (size_t i = 0; i < g.appCount && (i + 1) * UsersInfAppEntrySize <= directory.size(); ++i) {
    ConstBytes entry = directory.subspan(i * UsersInfAppEntrySize, UsersInfAppEntrySize);
    // Taken into 64 bits, so that a large offset plus a size does not wrap round and look small.
    uint64_t offset = ReadU32(entry, users_inf_app_field::Offset);
    uint64_t size = TpaSectionSize(entry, static_cast<uint16_t>(g.confCount));
    // A section may end exactly at the record's end. With records of 1000 bytes, offset 900 and
    // 100 bytes fit, while offset 900 and 200 bytes reach 1100 and are reported.
    if (offset + size > g.recordSize)
      r.Problem(section, "users-inf-section-outside-record",
                file + ": the " + AppName(directory, i) + " section reaches beyond the record (offset " +
                    std::to_string(offset) + ", " + std::to_string(size) + " bytes, record size " +
                    std::to_string(g.recordSize) + ")");
  }
}

// tpaName: the TPA that USERS.SYS names, when it names one.
void ShowUsersInf(Report& r, const NodePaths& p, ConstBytes users, std::optional<std::vector<Byte>> tpaName) {
  // Works from the outside in: the header gives the geometry, the geometry places the directory,
  // and both place the user's record. The directory is shown before the record number is looked
  // at, so a USERS record that is short or names no valid record still leaves the applications on
  // view.
  Json& section = r.Root()["usersInf"];
  r.Heading("USERS.INF record and application directory");
  std::string file = Named("USERS.INF", p.usersInfPath);
  FilePart head = ReadPart(p.usersInfPath, 0, UsersInfHeaderSize);
  if (head.error) {
    r.Problem(section, "users-inf-unreadable", file + " cannot be read: " + ErrorText(head.error));
    return;
  }
  r.Value(section, "file", "File", FileShown(p.usersInfPath, head));
  if (head.bytes.size() < UsersInfHeaderSize)
    r.Problem(section, "users-inf-header-short",
              file + " is shorter than its 16-byte header; the program reads the rest as zero");
  r.ShowFields(section["header"], UsersInfHeaderFields(), head.bytes);
  UsersInfGeometry g = UsersInfGeometryOf(head.bytes);
  if (g.extraConfs > MaxExtraConfs)
    r.Problem(section, "users-inf-too-many-conferences",
              file + " counts " + std::to_string(g.extraConfs) + " conferences beyond 40, more than " +
                  std::to_string(MaxExtraConfs) + "; the program refuses it");
  FilePart directory = ReadPart(p.usersInfPath, UsersInfHeaderSize, g.directoryEnd - UsersInfHeaderSize);
  if (directory.bytes.size() < g.directoryEnd - UsersInfHeaderSize)
    r.Problem(section, "users-inf-directory-short",
              file + " ends inside its application directory of " + std::to_string(g.appCount) + " entries");
  // Rounded up, so a partial entry at the end counts as held: bytes for two and a half entries
  // give 3. The header's count is the upper bound.
  size_t held =
      std::min<size_t>(g.appCount, (directory.bytes.size() + UsersInfAppEntrySize - 1) / UsersInfAppEntrySize);
  std::optional<size_t> tpa = tpaName ? TpaEntry(directory.bytes, held, *tpaName) : std::nullopt;
  section["tpa"] = nullptr;
  if (tpaName) {
    // The name is cut at its first zero byte for display. Without a zero the search ends at the
    // end of the field and the whole field is the name.
    std::string name = Printable(
        ConstBytes(*tpaName).first(static_cast<size_t>(std::ranges::find(*tpaName, Byte{0}) - tpaName->begin())));
    // The number counts from 1, as in the list of applications, and is null when USERS.SYS names a
    // TPA that the directory lacks.
    section["tpa"] = {{"name", name}, {"application", tpa ? Json(*tpa + 1) : Json(nullptr)}};
    if (!tpa) r.Note(section, "USERS.SYS names the TPA " + name + ", which the application directory does not hold");
  }
  Listed listed = ListedEntries(directory.bytes, held, tpa, r.Options().all);
  ShowApplications(r, section, listed, held, tpa);
  if (!Holds(users, users_field::UsersInfRecNo)) {
    r.Note(section, "the USERS record ends before it names its USERS.INF record");
    return;
  }
  int32_t recNo = ReadI32(users, users_field::UsersInfRecNo);
  section["record"] = recNo;
  // The field is signed and records count from 1, so zero and negative numbers are turned away
  // before a file offset is computed from them.
  if (recNo < 1) {
    r.Problem(section, "users-inf-record-number-invalid",
              "the USERS record names USERS.INF record " + std::to_string(recNo) + ", which is no record");
    return;
  }
  // Reported without stopping: the record is still shown as far as its bytes go.
  if (g.confPartsEnd > g.recordSize)
    r.Problem(section, "users-inf-record-too-small",
              file + ": its records of " + std::to_string(g.recordSize) + " bytes cannot hold their " +
                  std::to_string(g.confPartsEnd) + " bytes of conference parts");
  CheckSections(r, section, file, g, directory.bytes);
  uint64_t start = UsersInfRecordStart(g, recNo);
  section["recordOffset"] = start;
  FilePart record = ReadPart(p.usersInfPath, start, g.recordSize);
  r.OpenPart("Record " + std::to_string(recNo) + ", from byte " + std::to_string(start) + ":");
  if (record.error) {
    r.Problem(section, "users-inf-record-unreadable",
              file + " record " + std::to_string(recNo) + " cannot be read: " + ErrorText(record.error));
    return;
  }
  // Records of size 0 read as empty wherever they are, so an empty result means a missing record
  // only when the size is above 0.
  if (record.bytes.empty() && g.recordSize > 0) {
    r.Problem(section, "users-inf-record-missing",
              file + " record " + std::to_string(recNo) + " lies beyond the end of the file");
    return;
  }
  // Tested before the length, so that a record which is too large to show whole is not blamed on a
  // file that ends early.
  if (record.tooLarge)
    r.Problem(section, "users-inf-record-too-large",
              file + " record size " + std::to_string(g.recordSize) + " is too large to show whole");
  else if (record.bytes.size() < g.recordSize)
    r.Problem(section, "users-inf-record-short",
              file + " record " + std::to_string(recNo) + " is short: only " + std::to_string(record.bytes.size()) +
                  " of its " + std::to_string(g.recordSize) + " bytes are in the file");
  // The sections of the listed applications; the bytes of the others are
  // left out as bytes nothing interprets would be.
  UsersInfGeometry named = g;
  // UsersInfRecordFields takes the application count from the geometry and the entries from the
  // bytes beside it, so the two have to agree. The copy changes the count alone; the sizes and
  // places stay those of the real header.
  named.appCount = static_cast<uint16_t>(listed.numbers.size());
  r.ShowFields(section["fields"], UsersInfRecordFields(named, listed.entries), record.bytes, start);
}

// Of a table of conferences, the ones whose value differs: "3: 101 (built
// now: 0)".
std::string TableDifferences(const Json& door, const Json& now) {
  std::string text;
  for (const auto& [conference, value] : door.items()) {
    // A conference that the built table lacks stands as null here, and so shows as built now:
    // null.
    const Json built = now.contains(conference) ? now[conference] : Json(nullptr);
    if (value == built) continue;
    text += (text.empty() ? "" : ", ") + conference + ": " + value.dump() + " (built now: " + built.dump() + ")";
  }
  return text;
}

// Of a bit set, the conferences the door set and cleared.
std::string BitSetDifferences(const Json& door, const Json& now) {
  // A value that is not a list counts as no conferences.
  auto list = [](const Json& j) { return j.is_array() ? j.get<std::vector<uint32_t>>() : std::vector<uint32_t>{}; };
  const std::vector<uint32_t> in = list(door), built = list(now);
  std::vector<uint32_t> set, cleared;
  // set_difference needs both lists in ascending order. With 1, 3, 5 in the door file and 1, 4, 5
  // built now, 3 was set and 4 was cleared.
  std::set_difference(in.begin(), in.end(), built.begin(), built.end(), std::back_inserter(set));
  std::set_difference(built.begin(), built.end(), in.begin(), in.end(), std::back_inserter(cleared));
  return "set " + ConferenceList(set) + ", cleared " + ConferenceList(cleared) + " against what zibrel builds now";
}

// Of a section, how many bytes differ and the first of them.
std::string SectionDifferences(ConstBytes door, ConstBytes now, Field f) {
  // Cuts out the field's bytes, or as many of them as there are, so a file that ends early gives a
  // shorter part and not a read past the end.
  auto part = [f](ConstBytes b) {
    b = b.subspan(std::min(b.size(), f.offset));
    return b.first(std::min(b.size(), f.width));
  };
  ConstBytes a = part(door), b = part(now);
  size_t differ = 0, first = SIZE_MAX;
  // Runs to the longer of the two parts, and a byte that only one of them has counts as differing.
  // Bytes 10 20 30 against 10 21 31 give 3 bytes, 2 differ, from byte 1; positions count from the
  // start of the section.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
      ++differ;
      first = std::min(first, i);
    }
  return std::to_string(a.size()) + " bytes, " + std::to_string(differ) + (differ == 1 ? " differs" : " differ") +
         " from what zibrel builds now, from byte " + std::to_string(first) + " (--all dumps them)";
}

// The door file beside what zibrel builds now from the host's records: in
// the JSON view every field, in the text view those whose value differs,
// each with the value built now. How many the text view shows.
size_t ShowDiffering(Report& r, Json& object, const Fields& fields, ConstBytes door, ConstBytes now,
                     uint64_t fileOffset) {
  // Values are compared in full and unmasked, whatever the user asked to see. A changed password
  // would otherwise look the same as the old one behind its mask. What is displayed still follows
  // the report's own options.
  const ShowOptions exact{true, true};
  size_t shown = 0;
  for (const ShownField& f : fields) {
    // Without --all, such a field goes into neither view and does not count as shown, even when
    // its bytes differ.
    if (f.kind == Kind::Hex && !r.Options().all) continue;
    Shown value = Show(f, door, r.Options(), fileOffset);
    const Json doorValue = Show(f, door, exact).json, builtValue = Show(f, now, exact).json;
    // A field that the door file does not hold whole counts as differing, even if its shown value
    // happens to match. An equal field is put straight into the JSON object, because going through
    // the report would give it a line of text too.
    if (doorValue == builtValue && door.size() >= f.field.End()) {
      object[f.key] = value.json;
      if (!value.hex.is_null()) object[f.key + "Hex"] = value.hex;
      continue;
    }
    ++shown;
    const Shown built = Show(f, now, r.Options(), fileOffset);
    // Only the text is reworded; the JSON keeps the door's value. Large kinds get a summary of
    // what differs. The masked case stands before the general one, so a hidden value is merely
    // said to differ. Values of several lines are left as they are, since a built value behind
    // them would be hard to tell apart.
    if (f.kind == Kind::Section) value.text = SectionDifferences(door, now, f.field);
    else if (f.kind == Kind::ConfBits) value.text = BitSetDifferences(doorValue, builtValue);
    else if (f.kind == Kind::MbfSingleTable || f.kind == Kind::I32Table)
      value.text = TableDifferences(doorValue, builtValue);
    else if (IsSecret(f.kind) && !r.Options().showPassword)
      value.text = std::string(Mask) + " (masked; not what zibrel builds now)";
    else if (value.text.find('\n') == std::string::npos && built.text.find('\n') == std::string::npos)
      value.text += " (built now: " + built.text + ")";
    r.Value(object, f.key, f.label, value);
  }
  return shown;
}

// The parts of the door file whose geometry is the one built now can be
// compared field by field.
bool SameGeometry(ConstBytes door, ConstBytes now) {
  namespace h = users_sys_header_field;
  // The lengths come first, as the header fields are read right after.
  if (door.size() < UsersSysHeaderSize || now.size() < UsersSysHeaderSize) return false;
  for (Field f : {h::RecordSize, h::ConfCount, h::BitSetCount, h::BitSetSize, h::TpaStaticSize, h::TpaConfSize})
    if (ReadU16(door, f) != ReadU16(now, f)) return false;
  // Both files have the same length, and it covers all that the door's header lays out.
  // ShowUsersSys relies on this when it cuts the same ranges from both without further tests.
  return UsersSysExpectedSize(door.first(UsersSysHeaderSize)) <= door.size() && door.size() == now.size();
}

// Shows the door file in one of two ways: beside a build of the same layout it gives the
// differences, otherwise the whole file. now is null when no build was tried, and the whole file
// then follows without a note about it.
void ShowUsersSys(Report& r, const FilePart& file, const BuiltNow* now = nullptr) {
  Json& section = r.Root()["usersSys"];
  r.Heading("USERS.SYS, the door file");
  // A missing door file is a note, unlike one that is there and cannot be read, which is a
  // problem.
  if (file.error == dos_error::FileNotFound) {
    section["present"] = false;
    r.Note(section, "there is no USERS.SYS in the node directory");
    return;
  }
  if (file.error) {
    r.Problem(section, "users-sys-unreadable", "USERS.SYS cannot be read: " + ErrorText(file.error));
    return;
  }
  section["present"] = true;
  section["size"] = file.fileSize;
  ConstBytes bytes(file.bytes);
  if (file.tooLarge) r.Problem(section, "users-sys-too-large", "USERS.SYS is too large to show whole");
  // Beside the build from the host's records, only what differs from it;
  // without one (--all, a build that stops), everything.
  const bool compared = now && now->built && SameGeometry(bytes, now->bytes);
  // A build that stopped and a build with another layout each get a note saying why the whole file
  // follows.
  if (now && !now->built)
    r.Note(section, "zibrel cannot build USERS.SYS from the host's records now (" + Printable(now->stop) +
                        "); the whole door file follows");
  else if (now && !compared && bytes.size() >= UsersSysHeaderSize)
    r.Note(section, "USERS.SYS is not laid out as zibrel would build it now; the whole door file follows");
  // Summed over the header, the user record and the tables; the closing line says that every value
  // matches only if all three found nothing.
  size_t differing = 0;
  if (compared)
    differing += ShowDiffering(r, section["header"], UsersSysHeaderFields(), bytes.first(UsersSysHeaderSize),
                               ConstBytes(now->bytes).first(UsersSysHeaderSize), 0);
  else
    r.ShowFields(section["header"], UsersSysHeaderFields(), bytes.first(std::min(bytes.size(), UsersSysHeaderSize)));
  // Nothing can be shown after a short header, since the sizes of the record and the tables are
  // read from it.
  if (bytes.size() < UsersSysHeaderSize) {
    r.Problem(section, "users-sys-header-short", "USERS.SYS is shorter than its 40-byte header");
    return;
  }
  ConstBytes header = bytes.first(UsersSysHeaderSize);
  // The header's own size is used below, even when it is not the expected one, so an odd file is
  // shown the way its header lays it out.
  uint16_t recordSize = ReadU16(header, users_sys_header_field::RecordSize);
  uint16_t bitSets = ReadU16(header, users_sys_header_field::BitSetCount);
  if (recordSize != UsersSysRecordSize)
    r.Problem(section, "users-sys-record-size",
              "USERS.SYS gives its user record " + std::to_string(recordSize) + " bytes, not " +
                  std::to_string(UsersSysRecordSize));
  if (bitSets != BitSetCount)
    r.Problem(section, "users-sys-bit-set-count",
              "USERS.SYS counts " + std::to_string(bitSets) + " bit sets, not " + std::to_string(BitSetCount));
  uint64_t expected = UsersSysExpectedSize(header);
  // Goes by the size of the file and not by the bytes read, so a file that is merely too large to
  // read whole is not called short.
  if (file.fileSize < expected)
    r.Problem(section, "users-sys-short",
              "USERS.SYS is short: " + std::to_string(file.fileSize) + " bytes, its header makes it " +
                  std::to_string(expected));
  ConstBytes record = bytes.subspan(UsersSysHeaderSize);
  record = record.first(std::min<size_t>(record.size(), recordSize));
  if (compared) {
    // The range exists because compared holds: both headers give the same record size and both
    // files have the same length.
    ConstBytes built = ConstBytes(now->bytes).subspan(UsersSysHeaderSize, recordSize);
    differing += ShowDiffering(r, section["record"], UsersSysRecordFields(), record, built, UsersSysHeaderSize);
  } else {
    r.OpenPart("User record:");
    r.ShowFields(section["record"], UsersSysRecordFields(), record, UsersSysHeaderSize);
    r.ClosePart();
  }
  if (compared) {
    // The table fields are placed from the start of the file, so the whole files go in with offset
    // 0, unlike the record fields, which count from the end of the header.
    differing += ShowDiffering(r, section["tables"], UsersSysTableFields(header), bytes, now->bytes, 0);
    r.Line(differing == 0 ? "Every value is what zibrel builds now from the host's records (--all lists them)"
                          : "Every other value is what zibrel builds now from the host's records (--all lists them)");
  } else {
    r.OpenPart("Conference tables:");
    r.ShowFields(section["tables"], UsersSysTableFields(header), bytes);
    r.ClosePart();
  }
  if (file.fileSize > expected) {
    r.Note(section, "USERS.SYS has " + std::to_string(file.fileSize - expected) +
                        " bytes after its parts, which nothing reads");
  }
  if (file.fileSize > expected && r.Options().all) {
    // With 5000 bytes expected and 5012 read, the rest is 12 bytes from 5000 on. The smaller of
    // the two sizes is subtracted, so a file read only in part gives width 0 and not a huge
    // number.
    ShownField rest{"trailing", "Bytes after its parts", Field{expected, bytes.size() - std::min<uint64_t>(expected, bytes.size())},
                   Kind::Hex};
    r.Value(section, rest.key, rest.label, Show(rest, bytes, r.Options()));
  }
}

// The TPA a USERS.SYS names: none when there is no such file, its header is
// cut short, or it was built for a door that is no TPA.
std::optional<std::vector<Byte>> TpaNameOf(const FilePart& usersSys) {
  Field name = users_sys_header_field::TpaName;
  // Covers a missing or unreadable file as well, when no bytes came back.
  if (usersSys.bytes.size() < UsersSysHeaderSize) return std::nullopt;
  ConstBytes bytes = FieldBytes(ConstBytes(usersSys.bytes), name);
  if (NamesNonTpaDoor(bytes)) return std::nullopt;
  // A copy of the raw field, not cut at a zero byte, because TpaEntry compares it with the
  // directory's name fields at full length.
  return std::vector<Byte>(bytes.begin(), bytes.end());
}

// The write-backs of the node's files that the journal shows begun and
// never ended.
void ShowJournal(Report& r, const NodePaths& paths, const NamedJournal& journal) {
  Json& section = r.Root()["journal"];
  r.Heading("Write-back journal");
  JournalFindings found = FindUnfinishedWriteBacks(journal.name, paths);
  // Set before the errors are looked at, so the JSON view has the findings in each case. It
  // replaces the whole section, so it must also come before any note or problem is added there.
  section = JournalJson(found, journal);
  r.Line(LabelColumn("Journal") + Text(journal.name) + " (from " + journal.from + ")");
  if (found.error == dos_error::FileNotFound) {
    r.Note(section, JournalMissingText(journal));
    return;
  }
  if (found.error) {
    r.Problem(section, "journal-unreadable", JournalUnreadableText(found, journal));
    return;
  }
  r.Line(LabelColumn("Read") + JournalReadText(found));
  if (found.unfinished.empty()) r.Line(LabelColumn("Write-backs left part way") + "none");
  for (const UnfinishedWriteBack& u : found.unfinished)
    r.Problem(section, "write-back-unfinished", UnfinishedSentence(u));
}

}  // namespace

// Shows one user's records, chosen in this order: the user asked for, the caller online, the
// record that USERS.SYS names. overlay may be null, as for the JSON view, and the door file is
// then shown without a build to compare with.
void ShowNode(Report& report, std::optional<int64_t> user, const std::optional<NamedJournal>& journal,
              OverlayDos* overlay) {
  NodePaths paths = FindNodePaths();
  ShowPaths(report, paths, "<door>");
  Caller caller = ShowPcbSys(report);
  // Read this early because the choice of user and the TPA in ShowUsersInf depend on it, though
  // its own section comes later.
  FilePart usersSys = ReadPart(UsersSysName, 0, PartLimit);
  std::optional<int64_t> subject = user;
  std::string whose = "given with --user";
  if (!subject && caller.online) {
    subject = caller.recNo;
    whose = "the caller online";
  } else if (!subject && usersSys.bytes.size() >= users_sys_header_field::UserRecNo.End()) {
    // The number is taken only if the file reaches the end of that field; a shorter USERS.SYS
    // leaves no user to show.
    subject = ReadI32(usersSys.bytes, users_sys_header_field::UserRecNo);
    whose = "named by USERS.SYS, as zibrel /R takes it when nobody is online";
  }
  if (subject) {
    // The other two host files are reached through numbers in the USERS record, so without that
    // record neither is shown.
    if (std::optional<std::vector<Byte>> users = ShowUsers(report, paths, *subject, whose)) {
      ShowExtUser(report, paths, *users);
      ShowUsersInf(report, paths, *users, TpaNameOf(usersSys));
    }
  } else {
    report.Heading("Host records");
    report.Note(report.Root()["users"], "nobody is online and there is no USERS.SYS; --user N shows user N");
  }
  // The door file is shown beside what zibrel would build now, but with
  // --all, which lists it whole.
  std::optional<BuiltNow> now;
  // No build is made without an overlay, with --all, or for a door file that cannot be read or is
  // shorter than its header, as there would be nothing to compare field by field.
  if (overlay && !report.Options().all && !usersSys.error && usersSys.bytes.size() >= UsersSysHeaderSize)
    now = BuildUsersSysApart(*overlay);
  ShowUsersSys(report, usersSys, now ? &*now : nullptr);
  if (journal) ShowJournal(report, paths, *journal);
}

}  // namespace zibrel::inspect
