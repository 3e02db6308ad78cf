#include "tools/inspect/preview.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <span>

#include "common/run_state.h"
#include "doorfile/users_sys.h"
#include "driver/permissions.h"
#include "driver/zibrel.h"
#include "fileio/dos_layer.h"
#include "hostrecords/extuser.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"
#include "tools/inspect/layouts.h"
#include "tools/inspect/node_files.h"
#include "tools/inspect/not_carried.h"
#include "tools/inspect/options.h"
#include "tools/inspect/preview_child.h"

namespace zibrel::inspect {

namespace {

struct Region {
  std::string name;
  int64_t record = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  Fields fields;  // placed from the region's start; tables are split where they change
};

// The directory entries whose sections, in the USERS.INF record that starts
// at recordStart, hold one of the changed offsets; a directory of thousands
// of applications then names a change by the few sections it touches.
std::vector<Byte> EntriesTouched(ConstBytes directory, const UsersInfGeometry& g, uint64_t recordStart,
                                 std::span<const uint64_t> changed) {
  std::vector<Byte> touched;
  for (size_t i = 0; i < g.appCount && (i + 1) * UsersInfAppEntrySize <= directory.size(); ++i) {
    ConstBytes entry = directory.subspan(i * UsersInfAppEntrySize, UsersInfAppEntrySize);
    uint64_t from = recordStart + ReadU32(entry, users_inf_app_field::Offset);
    uint64_t to = from + TpaSectionSize(entry, static_cast<uint16_t>(g.confCount));
    auto first = std::lower_bound(changed.begin(), changed.end(), from);
    if (first != changed.end() && *first < to) touched.insert(touched.end(), entry.begin(), entry.end());
  }
  return touched;
}

// The part of a file the first changed byte lies in, with the fields that
// name its bytes; the geometry comes from the head of the file as it was
// before the run (the EXTUSER header; the USERS.INF header and directory).
// changed: the changed offsets from that byte on, in order.
Region RegionAt(HostFile file, ConstBytes before, std::span<const uint64_t> changed) {
  const uint64_t offset = changed.front();
  switch (file) {
    case HostFile::Users: {
      uint64_t index = offset / UsersRecordSize;
      return {"record " + std::to_string(index + 1), int64_t(index + 1), index * UsersRecordSize, UsersRecordSize,
              UsersFields()};
    }
    case HostFile::ExtUser: {
      uint16_t entries = ExtEntryCountOf(before);
      uint64_t slotSize = ExtSlotSize(entries), slot = offset / slotSize;
      if (slot == 0) return {"header", 0, 0, slotSize, WithGaps(ExtUserHeaderFields(), slotSize)};
      return {"record " + std::to_string(slot), int64_t(slot), slot * slotSize, slotSize,
              ExtUserRecordFields(entries)};
    }
    case HostFile::UsersInf: {
      UsersInfGeometry g = UsersInfGeometryOf(before.first(std::min(before.size(), UsersInfHeaderSize)));
      if (offset < UsersInfHeaderSize) return {"header", 0, 0, UsersInfHeaderSize, UsersInfHeaderFields()};
      if (offset < g.directoryEnd) {
        uint64_t entry = (offset - UsersInfHeaderSize) / UsersInfAppEntrySize;
        return {"application " + std::to_string(entry + 1), 0, UsersInfHeaderSize + entry * UsersInfAppEntrySize,
                UsersInfAppEntrySize, UsersInfAppFields()};
      }
      ConstBytes directory = before.subspan(std::min<uint64_t>(before.size(), UsersInfHeaderSize));
      directory = directory.first(std::min<uint64_t>(directory.size(), g.directoryEnd - UsersInfHeaderSize));
      if (g.recordSize == 0) return {"after the directory", 0, g.directoryEnd, UINT64_MAX, {}};
      uint64_t index = (offset - g.directoryEnd) / g.recordSize, start = g.directoryEnd + index * g.recordSize;
      std::vector<Byte> touched = EntriesTouched(directory, g, start, changed);
      UsersInfGeometry named = g;
      named.appCount = static_cast<uint16_t>(touched.size() / UsersInfAppEntrySize);
      return {"record " + std::to_string(index + 1), int64_t(index + 1), start, g.recordSize,
              UsersInfRecordFields(named, touched)};
    }
    case HostFile::Other:
      break;
  }
  return {"bytes", 0, 0, UINT64_MAX, {}};
}

// The bytes of a file that its head holds: the EXTUSER header, the USERS.INF
// header and application directory.
std::vector<Byte> HeadOf(HostFile file, const FileVersions& versions) {
  switch (file) {
    case HostFile::ExtUser:
      return versions.Before(0, extuser_header_field::CountHigh.End());
    case HostFile::UsersInf: {
      std::vector<Byte> header = versions.Before(0, UsersInfHeaderSize);
      return versions.Before(0, UsersInfGeometryOf(header).directoryEnd);
    }
    default:
      return {};
  }
}

std::vector<uint64_t> ChangedOffsets(const FileVersions& versions) {
  std::vector<uint64_t> offsets;
  for (auto [from, to] : versions.Spans()) {
    std::vector<Byte> before = versions.Before(from, to - from), after = versions.After(from, to - from);
    for (uint64_t i = 0; i < to - from; ++i)
      if (i >= before.size() || i >= after.size() || before[i] != after[i]) offsets.push_back(from + i);
  }
  return offsets;
}

std::vector<Byte> BytesOf(ConstBytes region, uint64_t offset, uint64_t length) {
  if (offset >= region.size()) return {};
  ConstBytes part = region.subspan(offset, std::min<uint64_t>(length, region.size() - offset));
  return {part.begin(), part.end()};
}

// before and after: the region's bytes in each version.
Change MakeChange(HostFile file, const Region& region, ShownField field, ConstBytes before, ConstBytes after,
                  const ShowOptions& options) {
  Change c{file, region.name, region.record, field, region.start + field.field.offset, field.field.width, {}, {}, {}, {}};
  c.before = Show(field, before, options);
  c.after = Show(field, after, options);
  c.beforeBytes = BytesOf(before, field.field.offset, c.length);
  c.afterBytes = BytesOf(after, field.field.offset, c.length);
  return c;
}

// The changed offsets of one region, as runs of consecutive bytes.
std::vector<std::pair<uint64_t, uint64_t>> Runs(const std::vector<uint64_t>& offsets) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (uint64_t o : offsets) {
    if (!runs.empty() && runs.back().second == o) ++runs.back().second;
    else runs.emplace_back(o, o + 1);
  }
  return runs;
}

// before and after: the region's bytes in each version.
void ChangesInRegion(HostFile file, const Region& region, const std::vector<uint64_t>& offsets, ConstBytes before,
                     ConstBytes after, std::vector<Change>& out) {
  ShowOptions reveal{true};
  std::vector<bool> named(offsets.size(), false);
  std::vector<uint64_t> within;
  for (uint64_t o : offsets) within.push_back(o - region.start);
  for (const ShownField& f : ForChangesAt(region.fields, within)) {
    uint64_t from = region.start + f.field.offset, to = from + f.field.width;
    auto first = std::lower_bound(offsets.begin(), offsets.end(), from);
    auto last = std::lower_bound(first, offsets.end(), to);
    if (first == last) continue;
    for (auto it = first; it != last; ++it) named[static_cast<size_t>(it - offsets.begin())] = true;
    // Of a run of bytes nothing interprets, only the bytes that changed are named.
    ShownField changed = IsUninterpreted(f) ? Uninterpreted(*first - region.start, *(last - 1) + 1 - region.start) : f;
    out.push_back(MakeChange(file, region, changed, before, after, reveal));
  }
  std::vector<uint64_t> unnamed;
  for (size_t i = 0; i < offsets.size(); ++i)
    if (!named[i]) unnamed.push_back(offsets[i]);
  for (auto [from, to] : Runs(unnamed))
    out.push_back(MakeChange(file, region, Uninterpreted(from - region.start, to - region.start), before, after, reveal));
}

struct Verdict {
  std::string outcome;  // "writes-back", "not-updated", "stops-before-writing", "stops-partway"
  std::string message;  // the program's last line when it stops
  int exitCode = ExitEverythingRead;
};

std::vector<std::string> ConsoleLines(const std::string& console) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < console.size()) {
    size_t end = console.find('\n', at);
    if (end == std::string::npos) end = console.size();
    std::string line = console.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

std::string LastMessage(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string line = *it;
    line.erase(std::remove(line.begin(), line.end(), '\a'), line.end());
    if (!line.empty()) return line;
  }
  return "";
}

// A stop after the write-back began ends with a non-zero code; a run that
// ends with 0 has either written back or stopped before writing anything.
Verdict Judge(const RunOutcome& run, bool anyChange, bool markedUpdated) {
  std::string last = LastMessage(ConsoleLines(run.console));
  if (run.exitCode != 0) return {anyChange ? "stops-partway" : "stops-before-writing", last, ExitFileProblem};
  if (!run.writtenTo.empty()) return {"writes-back", "", ExitEverythingRead};
  if (!markedUpdated) return {"not-updated", last, ExitEverythingRead};
  return {"stops-before-writing", last, ExitFileProblem};
}

bool EndsEarly(const Verdict& v) { return v.outcome.starts_with("stops"); }

std::string VerdictText(const Verdict& v, int programExit) {
  std::string code = " (exit code " + std::to_string(programExit) + ")";
  if (v.outcome == "writes-back") return "zibrel /R would write the door's changes back" + code + ".";
  if (v.outcome == "not-updated") return "USERS.SYS is not marked updated: zibrel /R would write nothing back" + code + ".";
  if (v.outcome == "stops-before-writing") return "zibrel /R would write nothing back; it stops" + code + ": " + v.message;
  return "zibrel /R would stop partway" + code + ": " + v.message +
         " (what it wrote before the stop, below, stays written)";
}

void WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    const int n = ::_write(fd, bytes.data(), static_cast<unsigned>(std::min<size_t>(bytes.size(), 1 << 20)));
#else
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader is gone; nothing to report to
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A child's results go through its pipe one after another, each with its
// length in front.
void SendFrame(int fd, std::string_view bytes) {
  std::string length;
  for (int i = 0; i < 8; ++i) length.push_back(static_cast<char>(uint64_t{bytes.size()} >> (8 * i)));
  WriteFully(fd, length);
  WriteFully(fd, bytes);
}

std::vector<std::string> Frames(std::string_view bytes) {
  std::vector<std::string> frames;
  while (bytes.size() >= 8) {
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
    bytes.remove_prefix(8);
    if (length > bytes.size()) break;
    frames.emplace_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return frames;
}

// USERS.SYS as a build gives it ('B' and its bytes), or the program's last
// line when the build stops ('S' and the line); after a write-back that
// wrote nothing, 'U': the same as the build before it.
struct Build {
  bool built = false;
  bool unchanged = false;
  std::vector<Byte> bytes;
  std::string message;
};

constexpr char Built = 'B';
constexpr char Stopped = 'S';
constexpr char Unchanged = 'U';

std::string BuildFrame(const std::vector<Byte>& bytes) {
  return std::string(1, Built) + std::string(bytes.begin(), bytes.end());
}

std::string StopFrame(const std::string& console) {
  return std::string(1, Stopped) + LastMessage(ConsoleLines(console));
}

std::optional<Build> DecodeBuild(const std::string& frame) {
  if (frame == std::string(1, Unchanged)) return Build{false, true, {}, {}};
  if (frame.empty() || (frame[0] != Built && frame[0] != Stopped)) return std::nullopt;
  Build build;
  build.built = frame[0] == Built;
  if (build.built) build.bytes.assign(frame.begin() + 1, frame.end());
  else build.message = frame.substr(1);
  return build;
}

// What the run's door permissions decided ('P', then the file's name and
// host path, the door, the section, its action and each field with its
// decision, each as a frame of its own), or 'N' when the run did not reach
// them.
constexpr char Permissions = 'P';
constexpr char NoPermissions = 'N';

std::string PermissionsFrame(const std::optional<JournalPermissions>& held) {
  if (!held) return std::string(1, NoPermissions);
  std::string frame(1, Permissions);
  auto add = [&frame](std::string_view text) {
    for (int i = 0; i < 8; ++i) frame.push_back(static_cast<char>(uint64_t{text.size()} >> (8 * i)));
    frame += text;
  };
  for (const std::string* text : {&held->file.name, &held->file.path, &held->door, &held->section, &held->otherwise})
    add(*text);
  for (const JournalPermissions::Decision& d : held->decisions) {
    add(d.field);
    add(d.decision);
  }
  return frame;
}

std::optional<JournalPermissions> DecodePermissions(const std::string& frame) {
  if (frame.empty() || frame[0] != Permissions) return std::nullopt;
  std::vector<std::string> texts = Frames(std::string_view(frame).substr(1));
  if (texts.size() < 5) return std::nullopt;
  JournalPermissions held;
  held.file.name = texts[0];
  held.file.path = texts[1];
  held.door = texts[2];
  held.section = texts[3];
  held.otherwise = texts[4];
  for (size_t i = 5; i + 1 < texts.size(); i += 2) held.decisions.push_back({texts[i], texts[i + 1]});
  return held;
}

// What the children found: the run of zibrel /R and what its door
// permissions decided, and what zibrel would build before it (now) and
// after it.
struct ChildResults {
  std::optional<RunOutcome> run;
  std::optional<JournalPermissions> permissions;
  std::optional<Build> now, after;
};

// The write-back of zibrel /R over the overlay, sending its outcome and,
// with `compare`, the build over the host files as it left them.
void ReturnRun(OverlayDos& overlay, bool compare, int fd) {
  bool building = false;
  overlay.OnTerminate([&overlay, &building, compare, fd](int exitCode) {
    if (building) {
      SendFrame(fd, StopFrame(overlay.TakeConsole()));
      return;
    }
    RunOutcome outcome = overlay.Outcome(exitCode);
    SendFrame(fd, EncodeOutcome(outcome));
    SendFrame(fd, PermissionsFrame(DoorPermissionsHeld()));
    if (!compare) return;
    // A run that wrote nothing leaves the build as it is now.
    if (outcome.writtenTo.empty()) return SendFrame(fd, std::string(1, Unchanged));
    building = true;
    overlay.TakeConsole();
    SendFrame(fd, BuildFrame(BuildUsersSysNow()));
  });
  RunZibrel(overlay, {"/R"});
}

// The build over the untouched host files.
void BuildNow(OverlayDos& overlay, int fd) {
  overlay.OnTerminate([&overlay, fd](int) { SendFrame(fd, StopFrame(overlay.TakeConsole())); });
  SendFrame(fd, BuildFrame(BuildUsersSysNow()));
}

constexpr std::string_view RoleRun = "run", RoleRunCompare = "run-compare", RoleNow = "now";

#ifdef _WIN32
// Without fork the tool starts itself again for each child, in the same
// directory and environment, with the child's role after a hidden option;
// the child reads the node afresh (the parent has written nothing) and sends
// its frames through its standard output, a pipe.
std::optional<PreviewChild> StartChild(std::string_view role) { return StartPreviewChild(role); }
#else
// Forks a child that runs `role` with its pipe; the child ends there, or in
// the overlay's Terminate when a run over it ends.
std::optional<PreviewChild> StartChild(OverlayDos& overlay, std::string_view role) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    RunPreviewChild(overlay, role, fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  return PreviewChild{pid, fds[0]};
}
#endif

// All the child sends; `ending` tells how the child ended when that was
// not by itself (empty when it was).
std::string Collect(const PreviewChild& child, std::string& ending) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
#ifdef _WIN32
    const int n = ::_read(child.fd, chunk, sizeof chunk);
#else
    const ssize_t n = ::read(child.fd, chunk, sizeof chunk);
#endif
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
#ifdef _WIN32
  ::_close(child.fd);
  ending = WaitPreviewChild(child);
#else
  ::close(child.fd);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(child.process), &status, 0) < 0 && errno == EINTR) {}
  ending = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "";
#endif
  return bytes;
}

// The write-back in one child, followed by the build over the host files as
// it left them; the build over the untouched files in another, at the same
// time. Each child has its own copy of the overlay, so neither sees what the
// other writes.
ChildResults RunChildren([[maybe_unused]] OverlayDos& overlay, bool compare, std::string& failure) {
#ifdef _WIN32
  std::optional<PreviewChild> returnRun = StartChild(compare ? RoleRunCompare : RoleRun);
  std::optional<PreviewChild> buildNow;
  if (compare) buildNow = StartChild(RoleNow);
#else
  std::optional<PreviewChild> returnRun = StartChild(overlay, compare ? RoleRunCompare : RoleRun);
  std::optional<PreviewChild> buildNow;
  if (compare) buildNow = StartChild(overlay, RoleNow);
#endif
  ChildResults runs;
  if (!returnRun) {
    failure = "the preview run could not be started";
    return runs;
  }
  std::string ending;
  std::vector<std::string> frames = Frames(Collect(*returnRun, ending));
  if (!frames.empty()) runs.run = DecodeOutcome(frames[0]);
  if (frames.size() > 1) runs.permissions = DecodePermissions(frames[1]);
  if (frames.size() > 2) runs.after = DecodeBuild(frames[2]);
  if (!runs.run)
    failure = !ending.empty() ? "the preview run of zibrel /R " + ending : "the preview run of zibrel /R gave no result";
  if (buildNow) {
    std::vector<std::string> built = Frames(Collect(*buildNow, ending));
    if (!built.empty()) runs.now = DecodeBuild(built[0]);
  }
  if (runs.after && runs.after->unchanged) runs.after = runs.now;
  return runs;
}

}  // namespace

BuiltNow BuildUsersSysApart([[maybe_unused]] OverlayDos& overlay) {
#ifdef _WIN32
  std::optional<PreviewChild> child = StartChild(RoleNow);
#else
  std::optional<PreviewChild> child = StartChild(overlay, RoleNow);
#endif
  BuiltNow now;
  if (!child) {
    now.stop = "the build could not be started";
    return now;
  }
  std::string ending;
  std::vector<std::string> frames = Frames(Collect(*child, ending));
  std::optional<Build> build = frames.empty() ? std::nullopt : DecodeBuild(frames[0]);
  if (!build) {
    now.stop = ending.empty() ? "the build gave no result" : "the build " + ending;
    return now;
  }
  now.built = build->built;
  now.bytes = std::move(build->bytes);
  now.stop = build->message;
  return now;
}

namespace {

struct UsersSysSummary {
  bool present = false;
  bool updated = false;
};

UsersSysSummary ShowUsersSysSummary(Report& r, Json& section) {
  FilePart head = ReadPart(UsersSysName, 0, UsersSysHeaderSize);
  UsersSysSummary summary;
  if (head.error) {
    r.Note(section, "there is no USERS.SYS to write back (" + ErrorText(head.error) + ")");
    return summary;
  }
  summary.present = true;
  namespace h = users_sys_header_field;
  Fields fields;
  for (const ShownField& f : UsersSysHeaderFields())
    if (f.key == "userRecNo" || f.key == "tpaName" || f.key == "updated") fields.push_back(f);
  r.ShowFields(section["usersSys"], fields, head.bytes);
  summary.updated = head.bytes.size() >= h::Updated.End() && ReadU8(head.bytes, h::Updated) != 0;
  return summary;
}

HostFile KindOf(const std::string& name, const NodePaths& paths) {
  std::string key = NameKey(name);
  if (key == NameKey(PrepareDosName(paths.usersPath))) return HostFile::Users;
  if (key == NameKey(PrepareDosName(paths.extUserPath))) return HostFile::ExtUser;
  if (key == NameKey(PrepareDosName(paths.usersInfPath))) return HostFile::UsersInf;
  return HostFile::Other;
}

std::string OneLine(const Shown& shown) {
  return shown.text.find('\n') == std::string::npos ? shown.text : "";
}

void ShowChange(Report& r, const Change& c) {
  std::string before = OneLine(c.before), after = OneLine(c.after);
  if (c.field.kind == Kind::Hex) {
    before = c.beforeBytes.empty() ? "(none)" : HexBytes(c.beforeBytes);
    after = c.afterBytes.empty() ? "(none)" : HexBytes(c.afterBytes);
  }
  if (c.field.kind == Kind::ConfBits) {
    std::vector<uint32_t> was = c.before.json.is_array() ? c.before.json.get<std::vector<uint32_t>>() : std::vector<uint32_t>{};
    std::vector<uint32_t> now = c.after.json.is_array() ? c.after.json.get<std::vector<uint32_t>>() : std::vector<uint32_t>{};
    std::vector<uint32_t> set, cleared;
    std::set_difference(now.begin(), now.end(), was.begin(), was.end(), std::back_inserter(set));
    std::set_difference(was.begin(), was.end(), now.begin(), now.end(), std::back_inserter(cleared));
    after += " (set: " + ConferenceList(set) + "; cleared: " + ConferenceList(cleared) + ")";
  }
  r.Line(LabelColumn(c.field.label) + before + " -> " + after);
}

Json ChangeJson(const Change& c, const std::string& file) {
  Json j = {{"file", file}, {"region", c.region}};
  if (c.record > 0) j["record"] = c.record;
  j["field"] = c.field.key;
  j["label"] = c.field.label;
  j["offset"] = c.offset;
  j["length"] = c.length;
  j["old"] = c.before.json;
  j["new"] = c.after.json;
  j["oldHex"] = c.masked ? Json(Mask) : Json(HexCompact(c.beforeBytes));
  j["newHex"] = c.masked ? Json(Mask) : Json(HexCompact(c.afterBytes));
  return j;
}

// What a password held stays hidden in both views; that it changed shows.
void MaskSecret(Change& c, const ShowOptions& options) {
  if (!IsSecret(c.field.kind) || options.showPassword) return;
  c.before = c.after = Shown{std::string(Mask) + " (masked)", Mask, true};
  c.masked = true;
}

struct FileChanges {
  HostFile kind;
  std::string name;  // as shown: "USERS (C:\PCB\USERS)"
  std::string file;  // as in the JSON view
  std::vector<Change> changes;
};

// A file's bytes as they were: the disk's, which the preview never changes.
FileVersions VersionsOf(const ChangedFile& file) {
  std::string name = file.name;
  return FileVersions(file, [name](uint64_t offset, uint64_t length) {
    return ReadPart(name, offset, length).bytes;
  });
}

std::vector<FileChanges> ChangesOfRun(const RunOutcome& run, const NodePaths& paths, const ShowOptions& options,
                                      std::vector<std::string>& notes) {
  std::vector<FileChanges> files = {
      {HostFile::Users, "USERS (" + paths.usersPath + ")", "USERS", {}},
      {HostFile::ExtUser, "EXTUSER (" + paths.extUserPath + ")", "EXTUSER", {}},
      {HostFile::UsersInf, "USERS.INF (" + paths.usersInfPath + ")", "USERS.INF", {}}};
  for (const ChangedFile& f : run.changed) {
    HostFile kind = KindOf(f.name, paths);
    if (!f.existsAfter) {
      notes.push_back("the run removes " + f.name);
      continue;
    }
    FileVersions versions = VersionsOf(f);
    // A file the run rewrote whole is named byte by byte only while that stays readable.
    if (versions.SpanBytes() > PartLimit) {
      notes.push_back("the run rewrites " + std::to_string(versions.SpanBytes()) + " bytes of " + f.name +
                      ": too many to name field by field");
      continue;
    }
    std::vector<Change> changes = ChangesIn(kind, versions);
    for (Change& c : changes) MaskSecret(c, options);
    if (kind == HostFile::Other) files.push_back({kind, f.name, f.name, {}});
    auto target = kind == HostFile::Other ? files.end() - 1
                                          : std::find_if(files.begin(), files.end(),
                                                         [&](const FileChanges& fc) { return fc.kind == kind; });
    target->changes.insert(target->changes.end(), changes.begin(), changes.end());
  }
  return files;
}

}  // namespace

std::vector<Change> ChangesIn(HostFile file, ConstBytes before, ConstBytes after) {
  return ChangesIn(file, FileVersions::Whole(before, after));
}

std::vector<Change> ChangesIn(HostFile file, const FileVersions& versions) {
  std::vector<uint64_t> offsets = ChangedOffsets(versions);
  if (offsets.empty()) return {};
  std::vector<Byte> head = HeadOf(file, versions);
  std::vector<Change> changes;
  size_t i = 0;
  while (i < offsets.size()) {
    Region region = RegionAt(file, head, std::span<const uint64_t>(offsets).subspan(i));
    uint64_t end = region.size == UINT64_MAX ? UINT64_MAX : region.start + region.size;
    size_t j = i;
    while (j < offsets.size() && offsets[j] < end) ++j;
    std::vector<uint64_t> inRegion(offsets.begin() + static_cast<std::ptrdiff_t>(i),
                                   offsets.begin() + static_cast<std::ptrdiff_t>(j));
    if (region.size == UINT64_MAX) {
      // Bytes no record holds: each run of them is a region of its own.
      for (auto [from, to] : Runs(inRegion)) {
        Region run{region.name, region.record, from, to - from, {}};
        ShownField bytes = Uninterpreted(from - region.start, to - region.start);
        bytes.field.offset = 0;
        changes.push_back(MakeChange(file, run, bytes, versions.Before(from, to - from),
                                     versions.After(from, to - from), ShowOptions{true}));
      }
    } else {
      ChangesInRegion(file, region, inRegion, versions.Before(region.start, region.size),
                      versions.After(region.start, region.size), changes);
    }
    i = j;
  }
  return changes;
}

namespace {

// A value in one line: the first line of one shown over several.
std::string Brief(const Shown& shown) { return shown.text.substr(0, shown.text.find('\n')); }

void ShowNotCarried(Report& r, const NotCarried& n) {
  std::string text;
  if (n.field.kind == Kind::ConfBits) {
    std::vector<uint32_t> set, cleared;
    std::vector<uint32_t> door = n.door.json.is_array() ? n.door.json.get<std::vector<uint32_t>>() : std::vector<uint32_t>{};
    for (uint32_t c : n.conferences)
      (std::binary_search(door.begin(), door.end(), c) ? set : cleared).push_back(c);
    if (!set.empty()) text = "set by the door, not kept: " + ConferenceList(set);
    if (!cleared.empty()) text += std::string(text.empty() ? "" : "; ") + "cleared by the door, not kept: " + ConferenceList(cleared);
  } else {
    text = "door " + Brief(n.door) + (n.inPart ? "; kept as " + Brief(n.after) : "; stays " + Brief(n.now));
  }
  r.Line(LabelColumn(n.field.label) + text + " (" + n.why + ")");
}

Json NotCarriedJson(const NotCarried& n) {
  Json j = {{"part", n.part}, {"field", n.field.key}, {"label", n.field.label}, {"door", n.door.json},
            {"builtNow", n.now.json}, {"builtAfterWriteBack", n.after.json}, {"carriedBack", n.inPart ? "inPart" : "no"}};
  if (n.field.kind == Kind::ConfBits) j["conferences"] = n.conferences;
  j["why"] = n.why;
  return j;
}

std::string BuildProblem(const std::optional<Build>& build, const std::string& when) {
  if (!build) return "the build of USERS.SYS " + when + " gave no result";
  if (!build->built) return "zibrel cannot build USERS.SYS " + when + ": " + Printable(build->message);
  return "";
}

// The field (or a unit of it: "Last message read, conference 3") is one
// the door permissions kept as the host has it.
bool KeptByPermissions(const std::string& label, const std::optional<JournalPermissions>& held) {
  if (!held) return false;
  for (const JournalPermissions::Decision& d : held->decisions)
    if (d.decision == "kept" && label.starts_with(d.field) &&
        (label.size() == d.field.size() || label[d.field.size()] == ','))
      return true;
  return false;
}

// The door's USERS.SYS against what zibrel builds from the host files now
// and after the write-back.
void ShowWhatStays(Report& r, Json& section, const ChildResults& runs, const Verdict& verdict, const NodePaths& paths) {
  Json& list = section["notCarriedBack"] = Json::array();
  r.OpenPart("Not carried back (USERS.SYS differs from what zibrel would build now, and zibrel /R does not write it):");
  std::string problem = BuildProblem(runs.now, "from the host files now");
  if (problem.empty()) problem = BuildProblem(runs.after, "after the write-back");
  if (!problem.empty()) {
    r.Note(section, problem + "; what the door's changes leave out cannot be told");
    r.ClosePart();
    return;
  }
  WriteBackSummary summary;
  if (verdict.outcome == "not-updated")
    summary.nothingWritten = "USERS.SYS is not marked updated: zibrel /R writes nothing back";
  else if (verdict.outcome == "stops-before-writing")
    summary.nothingWritten = "zibrel /R stops before it writes anything back";
  summary.stopsPartway = verdict.outcome == "stops-partway";
  for (const std::string& name : runs.run->writtenTo)
    summary.extUserWritten = summary.extUserWritten || KindOf(name, paths) == HostFile::ExtUser;
  summary.extEntries = ExtEntryCountOf(ReadPart(paths.extUserPath, 0, extuser_header_field::CountHigh.End()).bytes);
  FilePart head = ReadPart(UsersSysName, 0, UsersSysHeaderSize);
  FilePart door = ReadPart(UsersSysName, 0, UsersSysExpectedSize(head.bytes));
  Comparison comparison = CompareDoorFile(door.bytes, runs.now->bytes, runs.after->bytes, summary, r.Options());
  for (const std::string& note : comparison.notes) r.Note(section, note);
  if (comparison.fields.empty()) r.Line("nothing");
  for (NotCarried& n : comparison.fields) {
    if (KeptByPermissions(n.field.label, runs.permissions)) n.why = "the door permissions keep the host's value";
    ShowNotCarried(r, n);
    list.push_back(NotCarriedJson(n));
  }
  r.ClosePart();
}

std::string DecisionText(const std::string& decision) {
  if (decision == "carried") return "carried back: the door may change it";
  if (decision == "kept") return "kept: the door may not change it, the host's value stays";
  if (decision == "unlisted") return "carried back: may-change does not list it, but otherwise is allow";
  return "refused: the door may not change it, nothing is written back";
}

// With ZIBREL_DOORS: the section that applies to the door and what became
// of each change the door made.
void ShowDoorPermissions(Report& r, Json& section, const ChildResults& runs) {
  const std::string name = Dos().Environment(DoorsVariable).value_or("");
  if (name.empty()) return;
  Json& j = section["doorPermissions"] = Json::object();
  j["file"] = Printable(name);
  if (!runs.permissions) {
    j["judged"] = false;
    r.Line("Door permissions (" + Printable(name) + "): the run does not reach them");
    return;
  }
  const JournalPermissions& p = *runs.permissions;
  j["judged"] = true;
  j["path"] = Printable(p.file.path);
  j["door"] = Printable(p.door);
  j["section"] = p.section.empty() ? Json(nullptr) : Json(Printable(p.section));
  j["otherwise"] = p.otherwise.empty() ? Json(nullptr) : Json(p.otherwise);
  Json& decisions = j["decisions"] = Json::array();
  std::string rule = p.section.empty() ? "no section for " + Printable(p.door) + " and no [*]: it may change everything"
                                       : "section [" + Printable(p.section) + "], otherwise " + p.otherwise;
  r.OpenPart("Door permissions (" + Printable(name) + ", " + rule + "):");
  if (p.decisions.empty()) r.Line("the door changed nothing the host's files would show");
  for (const JournalPermissions::Decision& d : p.decisions) {
    r.Line(LabelColumn(d.field) + DecisionText(d.decision));
    decisions.push_back({{"field", d.field}, {"decision", d.decision}});
  }
  r.ClosePart();
}

}  // namespace

int RunPreviewChild(OverlayDos& overlay, std::string_view role, int fd) {
  if (role == RoleRun || role == RoleRunCompare) ReturnRun(overlay, role == RoleRunCompare, fd);
  else if (role == RoleNow) BuildNow(overlay, fd);
  else return ExitUsageOrFailure;
  return 0;
}

int ShowPreview(Report& r, OverlayDos& overlay) {
  Json& section = r.Root()["preview"];
  NodePaths paths = FindNodePaths();
  r.Heading("Preview of zibrel /R (nothing is written)");
  UsersSysSummary usersSys = ShowUsersSysSummary(r, section);
  overlay.TakeConsole();
  std::string failure;
  ChildResults runs = RunChildren(overlay, usersSys.present, failure);
  if (!runs.run) {
    r.Fail(failure);
    return ExitUsageOrFailure;
  }
  const RunOutcome& run = *runs.run;
  std::vector<std::string> fileNotes;
  std::vector<FileChanges> files = ChangesOfRun(run, paths, r.Options(), fileNotes);
  bool anyChange = !fileNotes.empty() ||
                   std::any_of(files.begin(), files.end(), [](const FileChanges& f) { return !f.changes.empty(); }) ||
                   std::any_of(run.changed.begin(), run.changed.end(),
                               [](const ChangedFile& f) { return f.existedBefore != f.existsAfter; });
  Verdict verdict = Judge(run, anyChange, usersSys.updated);
  section["exitCode"] = run.exitCode;
  section["outcome"] = verdict.outcome;
  section["message"] = verdict.message.empty() ? Json(nullptr) : Json(Printable(verdict.message));
  r.Line(VerdictText(verdict, run.exitCode));
  // When the run ends early, what it showed before the stop (DOS error
  // reports, the step it reached) tells why.
  bool early = EndsEarly(verdict);
  if (early) r.OpenPart("Its console:");
  // The JSON view leaves out the line that stamps the run with the time of
  // the preview, so that the same files always give the same document.
  Json& console = section["console"] = Json::array();
  for (const std::string& line : ConsoleLines(run.console)) {
    if (!line.starts_with(TimeStampPrefix)) console.push_back(Printable(line));
    if (early) r.Line("| " + Printable(line));
  }
  if (early) r.ClosePart();
  Json& changes = section["changes"] = Json::array();
  r.OpenPart("Changes:");
  for (const FileChanges& f : files) {
    if (f.changes.empty()) {
      r.Line(f.name + ": no change");
      continue;
    }
    std::string region;
    for (const Change& c : f.changes) {
      if (c.region != region) {
        if (!region.empty()) r.ClosePart();
        r.OpenPart(f.name + ", " + (region = c.region) + ":");
      }
      ShowChange(r, c);
      changes.push_back(ChangeJson(c, f.file));
    }
    r.ClosePart();
    if (f.kind == HostFile::Other) r.Note(section, "the run changed " + f.file + ", which is none of the host files");
  }
  for (const std::string& note : fileNotes) r.Note(section, note);
  r.ClosePart();
  ShowDoorPermissions(r, section, runs);
  if (usersSys.present) ShowWhatStays(r, section, runs, verdict, paths);
  else section["notCarriedBack"] = Json::array();
  return verdict.exitCode;
}

}  // namespace zibrel::inspect
