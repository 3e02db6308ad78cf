#include "tools/inspect/preview.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>

#include "common/run_state.h"
#include "doorfile/users_sys.h"
#include "driver/zibrel.h"
#include "fileio/dos_layer.h"
#include "hostrecords/users.h"
#include "tools/inspect/layouts.h"
#include "tools/inspect/node_files.h"
#include "tools/inspect/options.h"
#include "tools/inspect/preview_run.h"

namespace zibrel::inspect {

namespace {

struct Region {
  std::string name;
  int64_t record = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  Fields fields;  // placed from the region's start
};

// The part of a file a changed byte lies in, with the fields that name its
// bytes; the geometry comes from the file as it was before the run.
Region RegionAt(HostFile file, ConstBytes before, uint64_t offset) {
  switch (file) {
    case HostFile::Users: {
      uint64_t index = offset / UsersRecordSize;
      return {"record " + std::to_string(index + 1), int64_t(index + 1), index * UsersRecordSize, UsersRecordSize,
              ForChanges(UsersFields())};
    }
    case HostFile::ExtUser: {
      uint16_t entries = ExtEntryCountOf(before);
      uint64_t slotSize = ExtSlotSize(entries), slot = offset / slotSize;
      if (slot == 0) return {"header", 0, 0, slotSize, WithGaps(ExtUserHeaderFields(), slotSize)};
      return {"record " + std::to_string(slot), int64_t(slot), slot * slotSize, slotSize,
              ForChanges(ExtUserRecordFields(entries))};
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
      uint64_t index = (offset - g.directoryEnd) / g.recordSize;
      return {"record " + std::to_string(index + 1), int64_t(index + 1), g.directoryEnd + index * g.recordSize,
              g.recordSize, ForChanges(UsersInfRecordFields(g, directory))};
    }
    case HostFile::Other:
      break;
  }
  return {"bytes", 0, 0, UINT64_MAX, {}};
}

ConstBytes RegionBytes(ConstBytes file, const Region& region) {
  if (region.start >= file.size()) return {};
  return file.subspan(region.start, std::min<uint64_t>(region.size, file.size() - region.start));
}

std::vector<uint64_t> ChangedOffsets(ConstBytes before, ConstBytes after) {
  std::vector<uint64_t> offsets;
  size_t common = std::min(before.size(), after.size());
  for (size_t i = 0; i < common; ++i)
    if (before[i] != after[i]) offsets.push_back(i);
  for (size_t i = common; i < std::max(before.size(), after.size()); ++i) offsets.push_back(i);
  return offsets;
}

std::vector<Byte> BytesOf(ConstBytes file, uint64_t offset, uint64_t length) {
  if (offset >= file.size()) return {};
  ConstBytes part = file.subspan(offset, std::min<uint64_t>(length, file.size() - offset));
  return {part.begin(), part.end()};
}

Change MakeChange(HostFile file, const Region& region, ShownField field, ConstBytes before, ConstBytes after,
                  const ShowOptions& options) {
  Change c{file, region.name, region.record, field, region.start + field.field.offset, field.field.width, {}, {}, {}, {}};
  c.before = Show(field, RegionBytes(before, region), options);
  c.after = Show(field, RegionBytes(after, region), options);
  c.beforeBytes = BytesOf(before, c.offset, c.length);
  c.afterBytes = BytesOf(after, c.offset, c.length);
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

void ChangesInRegion(HostFile file, const Region& region, const std::vector<uint64_t>& offsets, ConstBytes before,
                     ConstBytes after, std::vector<Change>& out) {
  ShowOptions reveal{true};
  std::vector<bool> named(offsets.size(), false);
  for (const ShownField& f : region.fields) {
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

#ifdef _WIN32
std::optional<RunOutcome> RunReturnMode(OverlayDos&, std::string& failure) {
  std::optional<std::string> bytes = StartPreviewRun(failure);
  if (!bytes) return std::nullopt;
  std::optional<RunOutcome> outcome = DecodeOutcome(*bytes);
  if (!outcome) failure = "the preview run of zibrel /R gave no result";
  return outcome;
}
#else
std::optional<RunOutcome> RunReturnMode(OverlayDos& overlay, std::string& failure) {
  int fds[2];
  if (::pipe(fds) != 0) {
    failure = "no pipe for the preview run";
    return std::nullopt;
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    failure = "the preview run could not be started";
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    overlay.SendOutcomeTo(fds[1]);
    RunZibrel(overlay, {"/R"});
  }
  ::close(fds[1]);
  std::string bytes;
  char chunk[65536];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  std::optional<RunOutcome> outcome = DecodeOutcome(bytes);
  if (!outcome)
    failure = WIFSIGNALED(status) ? "the preview run of zibrel /R ended by signal " + std::to_string(WTERMSIG(status))
                                  : "the preview run of zibrel /R gave no result";
  return outcome;
}
#endif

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

std::string PrintableText(const std::string& text) {
  return Printable(ConstBytes(reinterpret_cast<const Byte*>(text.data()), text.size()));
}

std::string OneLine(const Shown& shown) {
  return shown.text.find('\n') == std::string::npos ? shown.text : "";
}

void ShowChange(Report& r, const Change& c) {
  std::string label = c.field.label;
  if (label.size() < 34) label.resize(34, ' ');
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
  r.Line(label + " " + before + " -> " + after);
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

std::vector<FileChanges> ChangesOfRun(const RunOutcome& run, const NodePaths& paths, const ShowOptions& options) {
  std::vector<FileChanges> files = {
      {HostFile::Users, "USERS (" + paths.usersPath + ")", "USERS", {}},
      {HostFile::ExtUser, "EXTUSER (" + paths.extUserPath + ")", "EXTUSER", {}},
      {HostFile::UsersInf, "USERS.INF (" + paths.usersInfPath + ")", "USERS.INF", {}}};
  for (const ChangedFile& f : run.changed) {
    HostFile kind = KindOf(f.name, paths);
    std::vector<Change> changes = ChangesIn(kind, f.before, f.after);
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
  std::vector<uint64_t> offsets = ChangedOffsets(before, after);
  std::vector<Change> changes;
  size_t i = 0;
  while (i < offsets.size()) {
    Region region = RegionAt(file, before, offsets[i]);
    uint64_t end = region.size == UINT64_MAX ? UINT64_MAX : region.start + region.size;
    size_t j = i;
    while (j < offsets.size() && offsets[j] < end) ++j;
    ChangesInRegion(file, region, std::vector<uint64_t>(offsets.begin() + i, offsets.begin() + j), before, after,
                    changes);
    i = j;
  }
  return changes;
}

int ShowPreview(Report& r, OverlayDos& overlay) {
  Json& section = r.Root()["preview"];
  NodePaths paths = FindNodePaths();
  r.Heading("Preview of zibrel /R (nothing is written)");
  UsersSysSummary usersSys = ShowUsersSysSummary(r, section);
  overlay.TakeConsole();
  std::string failure;
  std::optional<RunOutcome> run = RunReturnMode(overlay, failure);
  if (!run) {
    r.Problem(section, failure);
    return ExitUsageOrFailure;
  }
  std::vector<FileChanges> files = ChangesOfRun(*run, paths, r.Options());
  Verdict verdict = Judge(*run, !run->changed.empty(), usersSys.updated);
  section["exitCode"] = run->exitCode;
  section["outcome"] = verdict.outcome;
  section["message"] = verdict.message.empty() ? Json(nullptr) : Json(PrintableText(verdict.message));
  r.Line(VerdictText(verdict, run->exitCode));
  // When the run ends early, what it showed before the stop (DOS error
  // reports, the step it reached) tells why.
  bool early = EndsEarly(verdict);
  if (early) r.OpenPart("Its console:");
  Json& console = section["console"] = Json::array();
  for (const std::string& line : ConsoleLines(run->console)) {
    console.push_back(PrintableText(line));
    if (early) r.Line("| " + PrintableText(line));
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
  return verdict.exitCode;
}

}  // namespace zibrel::inspect
