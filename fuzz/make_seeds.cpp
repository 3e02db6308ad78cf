// Writes the seed corpus of every fuzz target: the files of a valid node and
// the edge cases each reader has, in each target's input layout.
//
// Usage: make_seeds <corpus directory>   (fuzz/corpus in the source tree)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/crc32c.h"
#include "common/users_sys_record.h"
#include "doorfile/users_sys.h"
#include "fileio/journal_file.h"
#include "fuzz_node.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"

namespace zibrel::fuzz {
namespace {

namespace fs = std::filesystem;
namespace H = users_sys_header_field;
namespace S = users_sys_field;

// The root that Seed writes below. main sets it before the first seed function runs.
fs::path corpus;

// Gives each target a directory of its own and replaces a seed of the same name, so a second run
// renews the corpus in place. Seeds under names no longer used here stay on disk.
void Seed(const std::string& target, const std::string& name, const ByteVector& input) {
  fs::create_directories(corpus / target);
  std::ofstream out(corpus / target / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

ByteVector Text(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// The name must match exactly, case and directory included. The reference points into the caller's
// vector, and a missing file ends the program rather than giving a seed with an empty part.
const ByteVector& FileOf(const std::vector<HostFile>& files, const std::string& name) {
  for (const HostFile& f : files)
    if (f.dosName == name) return f.bytes;
  std::fprintf(stderr, "no %s in the node\n", name.c_str());
  std::exit(1);
}

// A run before the door on the node; the USERS.SYS it writes.
ByteVector UsersSysOf(const std::vector<HostFile>& files, const std::string& param) {
  // A new fake for each call, so that the run for one parameter leaves nothing behind for the
  // next.
  test::FakeDos fake;
  InstallNode(fake, files);
  if (RunProgram(fake, param).exitCode != 0) {
    std::fprintf(stderr, "the node does not build USERS.SYS for %s\n", param.c_str());
    std::exit(1);
  }
  return fake.FileBytes(UsersSysDosName);
}

void PcbDatSeeds(const std::vector<HostFile>& node) {
  auto seed = [](const std::string& name, uint16_t lineNo, uint8_t bufferSize, uint8_t maxLen,
                 uint8_t failure, const ByteVector& file) {
    ByteVector input;
    AppendU16(input, static_cast<uint16_t>(lineNo - 1));
    input.push_back(static_cast<uint8_t>(bufferSize - 1));
    input.push_back(maxLen);
    input.push_back(failure);
    input.insert(input.end(), file.begin(), file.end());
    Seed("pcbdat_fuzz", name, input);
  };
  const ByteVector& dat = FileOf(node, "PCBOARD.DAT");
  seed("node", 29, 33, 32, 0, dat);
  seed("comments", 3, 128, 32,  0,
       Text("   C:\\PCB\\MAIN\\USERS   \r\nC:\\PCB\\USERS  # the users\n# all comment\r\n"
            "\tTAB\rBED\n\n \x1A"));
  seed("long-lines", 2, 7, 255, 0,
       Text(std::string(300, 'L') + "\n" + std::string(255, 'M') + "\r\nHEAD\x1ATAIL\n"));
  std::string early;
  for (int line = 1; line < 12; ++line) early += "line\r\n";
  seed("end-mark", 29, 33, 32, 0, Text(early + "\x1A" "after the mark\r\n"));
  seed("failing-read", 180, 33, 32, (3 << 2) | 1, dat);
  seed("failing-once", 29, 33, 32, (1 << 2) | 0, dat);
  seed("empty", 1, 1, 0, 0, {});
}

void PcbSysSeeds() {
  Seed("pcbsys_fuzz", "caller", test::PcbSysFile(2, "USER 2"));
  ByteVector minusOne = test::PcbSysFile(0, "USER 2");
  // The number field is overwritten with text after the file is built, since the builder takes a
  // number and could not be handed these characters.
  test::PutText(minusOne, pcbsys_field::UserRecNo, "-1");
  Seed("pcbsys_fuzz", "minus-one", minusOne);
  ByteVector blanks = test::PcbSysFile(0, "USER 2");
  test::PutText(blanks, pcbsys_field::UserRecNo, "  ");
  Seed("pcbsys_fuzz", "blanks", blanks);
  Seed("pcbsys_fuzz", "word-65535", test::PcbSysFile(65535, "USER 2"));
  ByteVector shortFile = test::PcbSysFile(2, "USER 2");
  shortFile.resize(90);
  Seed("pcbsys_fuzz", "short", shortFile);
  Seed("pcbsys_fuzz", "long", test::PcbSysFile(2, " BLANK FIRST", 1100));
  Seed("pcbsys_fuzz", "missing", {});
}

void UsersSeeds(const ByteVector& pristineSys) {
  auto seed = [](const std::string& name, uint32_t recNo, bool doorWrites, const ByteVector& file,
                 const ByteVector& door) {
    // The users file goes in as a part with its length in front, because the door's record follows
    // it and the target must know where one ends and the other begins.
    ByteVector input;
    AppendU32(input, recNo);
    input.push_back(doorWrites ? 1 : 0);
    AppendPart(input, file);
    input.insert(input.end(), door.begin(), door.end());
    Seed("users_fuzz", name, input);
  };
  ByteVector users = test::UsersFile(4);
  // Skips the header and takes one record, so the door's edits start from a record the program
  // itself wrote.
  ByteVector door(pristineSys.begin() + UsersSysHeaderSize,
                  pristineSys.begin() + UsersSysHeaderSize + UsersSysRecordSize);
  seed("unchanged", 2, false, users, {});
  ByteVector edited = door;
  // The explicit length 9 keeps the closing NUL in the string. Built from the literal alone it
  // would stop after 8 characters, and the field would get no terminator from it.
  test::PutText(edited, S::City, std::string("NEW CITY\0", 9));
  test::PutU16(edited, S::SecurityLevel, 300);
  test::PutU16(edited, S::LastConference, 255);
  test::PutU32(edited, S::TotalDownloaded, 0x7FFFFFFF);
  // One more than the largest signed 32-bit value set above: the sign bit alone, which reads as a
  // large count or as a negative one depending on the type.
  test::PutU32(edited, S::BytesToday, 0x80000000);
  edited[S::Password.offset] = 0;
  seed("door-edit", 2, true, users, edited);
  seed("blank-number", BlankRecNo, true, users, edited);
  seed("record-0", 0, false, users, {});
  seed("just-past-the-end", 5, false, users, {});
  seed("out-of-range", 70000, false, users, {});
  // As 32 bits this is 0xFFFF0001, whose low word is 1. A reader that cut the number to 16 bits
  // would find record 1 instead of refusing; 70000 cut the same way gives 4464, still outside this
  // file.
  seed("negative", static_cast<uint32_t>(-65535), false, users, {});
  ByteVector ragged = test::UsersFile(2);
  // Record 3 begins in the file but has just these 100 bytes.
  ragged.resize(ragged.size() + 100, 'R');
  seed("ragged-end", 3, false, ragged, {});
  ByteVector wild = test::UsersFile(1);
  for (Field real : {users_field::BytesToday, users_field::TotalDownloaded, users_field::LastReadSingles})
    std::fill_n(wild.begin() + real.offset, real.width, 0xFF);
  wild[users_field::LastConference.offset] = 255;
  // Two of the characters are no digits, so the date cannot be turned into numbers as it stands.
  test::PutText(wild, users_field::LastCallDate, "0013$F");
  seed("wild-values", 1, false, wild, {});
}

void ExtUserSeeds() {
  auto seed = [](const std::string& name, uint16_t recNo, uint16_t extraConfs, bool ownName,
                 const ByteVector& file) {
    ByteVector input;
    AppendU16(input, recNo);
    AppendU16(input, extraConfs);
    input.push_back(ownName ? 1 : 0);
    input.push_back(44);
    // FillTables in the target repeats these four bytes over the bit sets and then the last-read
    // values. A byte fills all four bytes of a value, so 0x81 gives 0x81818181, which is negative
    // as a signed number.
    AppendPart(input, Text("\x81\x10\xFF\x01"));
    input.insert(input.end(), file.begin(), file.end());
    Seed("extuser_fuzz", name, input);
  };
  seed("node", 2, 60, true, test::ExtUserFile(60, 4));
  // The tables hold 20 extra conferences and the file 5 entries, so the update may refresh 5. The
  // next seed turns this round: 2 of 30 entries are refreshed and the other 28 must keep every
  // byte.
  seed("more-conferences-than-entries", 2, 20, true, test::ExtUserFile(5, 2));
  seed("fewer-conferences-than-entries", 1, 2, true, test::ExtUserFile(30, 1));
  // The second header byte 0x41 is 65, not below 32, so the target counts 5 entries and not 5 +
  // 256 * 65 = 16645.
  seed("second-byte-not-count", 1, 0, true, test::ExtUserFile(5, 0x41, 2));
  seed("other-name", 2, 60, false, test::ExtUserFile(60, 4));
  // The flag for the own name has no effect here: the target copies a name just for a slot that
  // exists, and number 0 does not count as one.
  seed("record-0", 0, 60, true, test::ExtUserFile(60, 4));
  seed("blank-number", BlankRecNo, 60, true, test::ExtUserFile(60, 4));
  seed("past-the-last-slot", 5, 60, true, test::ExtUserFile(60, 4));
  // The missing second byte counts as 0, which leaves 5 entries. One slot of that size is larger
  // than the whole file, so there are no slots and record 1 does not exist.
  seed("one-byte", 1, 0, true, {0x05});
}

void UsersInfSeeds() {
  auto seed = [](const std::string& name, int32_t recNo, uint8_t choice, test::UsersInfShape shape) {
    ByteVector input;
    AppendU32(input, static_cast<uint32_t>(recNo));
    input.push_back(choice);
    AppendPart(input, Text("MYDOOR\0\0\0\0\0\0\0\0\0seed"));
    ByteVector file = test::UsersInfFile(shape);
    input.insert(input.end(), file.begin(), file.end());
    Seed("users_inf_fuzz", name, input);
  };
  // Bit 0 says TPA and the kind of choice starts at bit 1, so Tpa | Named is 1, Tpa | Entry is 3
  // and NonTpa is 4.
  constexpr uint8_t Tpa = 1, Named = 0 << 1, Entry = 1 << 1, NonTpa = 2 << 1;
  test::NodeShape node;
  seed("node-tpa", 2, Tpa | Named, node.usersInf);
  seed("node-non-tpa", 2, NonTpa, node.usersInf);
  seed("node-first-entry", 2, Tpa | Entry, node.usersInf);
  seed("forty-conferences", 1, Tpa | Named,
       {.extraConfs = 0, .apps = {{.name = "MYDOOR", .staticSize = 4}}, .records = 1});
  seed("record-0", 0, Tpa | Named, node.usersInf);
  seed("past-the-end", 9, Tpa | Named, node.usersInf);
  // MYDOOR stands at 200 although OTHER, at 100, has 4 static bytes. A reader that summed section
  // sizes instead of using the recorded offset would look in the wrong place.
  seed("sections-placed", 3, Tpa | Named,
       {.extraConfs = 0, .recordSize = 300,
        .apps = {{.name = "OTHER", .staticSize = 4, .offset = 100},
                 {.name = "MYDOOR", .staticSize = 6, .confSize = 1, .offset = 200}}});
  seed("record-too-small", 1, NonTpa, {.extraConfs = 8, .recordSize = 40, .records = 2});
  seed("short-base", 1, NonTpa, {.extraConfs = 1, .baseSize = 10, .records = 1});
  seed("no-applications", 1, Tpa | Named, {.records = 1});
  // The section runs from 45 to 49, well inside a record of 100, so a check against the record's
  // size alone would accept it.
  seed("section-over-the-tables", 2, Tpa | Named,
       {.extraConfs = 8, .recordSize = 100,
        .apps = {{.name = "MYDOOR", .staticSize = 4, .offset = 45}}, .records = 3});
}

// Works on its own copy, so one built USERS.SYS serves many seeds. The places are worked out from
// the counts in the file's header: header, record, last-read values of 4 bytes each, bit sets,
// then whatever is left as the TPA section. The header must therefore still agree with the layout
// when this is called.
ByteVector DoorEdited(ByteVector sys) {
  size_t confCount = ReadU16(sys, H::ConfCount), bitSetSize = ReadU16(sys, H::BitSetSize);
  size_t rec = UsersSysHeaderSize, lastRead = rec + UsersSysRecordSize;
  size_t bitmaps = lastRead + 4 * confCount, tpa = bitmaps + BitSetCount * bitSetSize;
  // A view into sys, not a copy: writes through it land in the file, and sys must not be resized
  // while it is in use.
  Bytes record = Bytes(sys).subspan(rec, UsersSysRecordSize);
  test::PutText(sys, Field{rec + S::City.offset, 9}, std::string("NEW CITY\0", 9));
  test::PutText(sys, Field{rec + S::Password.offset, 12}, "SECRET");
  WriteU16(record, S::SecurityLevel, 300);
  WriteU16(record, S::LastConference, 255);
  WriteU32(record, S::MessagesRead, 77);
  for (size_t n = 0; n < confCount; ++n) WriteU32(sys, Field{lastRead + 4 * n, 4}, n == 7 || n == 42 ? 1000 : 0);
  // 37 is odd, so the low byte of the product takes 256 different values before it repeats, and
  // neighbouring bytes differ. The loop after this one does nothing when no section follows the
  // bit sets.
  for (size_t i = bitmaps; i < tpa; ++i) sys[i] = static_cast<uint8_t>(i * 37);
  for (size_t i = tpa; i < sys.size(); ++i) sys[i] = 'Z';
  WriteU8(sys, H::Updated, 1);
  return sys;
}

void ModeRSeeds(const ByteVector& tpaSys, const ByteVector& nonTpaSys) {
  // Options (bit 0: journal on), the failing kind (0 none, 1 write, 2 short
  // write, 3 seek, 4 commit, 5 close, 6 open, 7 read, 8 journal open,
  // 9 journal append), when it fails, then the USERS.SYS.
  auto seed = [](const std::string& name, const ByteVector& sys, uint8_t options = 0, uint8_t kind = 0,
                 uint8_t when = 0) {
    ByteVector input{options, kind, when};
    input.insert(input.end(), sys.begin(), sys.end());
    Seed("mode_r_fuzz", name, input);
  };
  seed("door-edit", DoorEdited(tpaSys));
  seed("not-updated", tpaSys);
  ByteVector unchanged = tpaSys;
  // The flag says the door changed the file while every other byte is as the program wrote it. The
  // seed before has the opposite half: no edits and no flag.
  WriteU8(unchanged, H::Updated, 1);
  seed("updated-unchanged", unchanged);
  seed("non-tpa-door-edit", DoorEdited(nonTpaSys));
  ByteVector truncated = DoorEdited(tpaSys);
  truncated.resize(700);
  seed("truncated", truncated);
  ByteVector other = DoorEdited(tpaSys);
  WriteU32(other, H::UserRecNo, 3);
  seed("another-user", other);
  ByteVector confs = DoorEdited(tpaSys);
  // Set after DoorEdited, so the edits sit where the true count puts them and just the header
  // disagrees. Set before, it would have moved the edits too.
  WriteU16(confs, H::ConfCount, 41);
  seed("other-conference-count", confs);
  ByteVector trailing = DoorEdited(tpaSys);
  trailing.resize(trailing.size() + 50, 'T');
  seed("trailing-bytes", trailing);
  ByteVector otherTpa = DoorEdited(tpaSys);
  test::PutText(otherTpa, H::TpaName, "OTHER", '\0');
  seed("other-tpa", otherTpa);
  seed("empty", {});
  constexpr uint8_t Journal = 1, Always = 16;
  seed("journal-door-edit", DoorEdited(tpaSys), Journal);
  seed("journal-non-tpa", DoorEdited(nonTpaSys), Journal);
  seed("write-fails", DoorEdited(tpaSys), 0, 1, 1);
  seed("journal-write-fails", DoorEdited(tpaSys), Journal, 1, 3);
  seed("journal-short-write", DoorEdited(tpaSys), Journal, 2, 4);
  // The count and the flag share one byte: 2 | 16 is 18.
  seed("journal-seek-fails", DoorEdited(tpaSys), Journal, 3, 2 | Always);
  seed("journal-commit-fails", DoorEdited(tpaSys), Journal, 4, 1);
  seed("journal-close-fails", DoorEdited(tpaSys), Journal, 5, 5);
  seed("journal-open-fails", DoorEdited(tpaSys), Journal, 6, 1);
  seed("journal-read-fails", DoorEdited(tpaSys), Journal, 7, 2);
  seed("journal-cannot-open", DoorEdited(tpaSys), Journal, 8, 0);
  // The number is how many appends work first: 0 fails the entry's own line, 1 lets that through
  // and fails the line with its outcome.
  seed("journal-entry-not-appended", DoorEdited(tpaSys), Journal, 9, 0);
  seed("journal-outcome-not-appended", DoorEdited(tpaSys), Journal, 9, 1);

  // Bit 1: door permissions, the file as a part before the USERS.SYS.
  constexpr uint8_t Permissions = 2;
  // Callers must keep Permissions in the options. It tells the target that a length and the
  // permissions file come before the USERS.SYS; without it those bytes would be read as the start
  // of the USERS.SYS.
  auto held = [](const std::string& name, const ByteVector& sys, const std::string& doors, uint8_t options = Permissions,
                 uint8_t kind = 0, uint8_t when = 0) {
    ByteVector input{options, kind, when};
    AppendPart(input, ByteVector(doors.begin(), doors.end()));
    input.insert(input.end(), sys.begin(), sys.end());
    Seed("mode_r_fuzz", name, input);
  };
  // Ends in the middle of a line, and each seed adds the word that completes it. DoorEdited also
  // changes the city, password and security level, which are not listed, so that word has changes
  // to act on.
  const std::string game = "[MYDOOR]\r\nmay-change = TPA section, Last-read pointers\r\notherwise = ";
  held("doors-keep-host", DoorEdited(tpaSys), game + "keep-host\r\n");
  held("doors-refuse", DoorEdited(tpaSys), game + "refuse\r\n");
  held("doors-journal-allow", DoorEdited(tpaSys), game + "allow\r\n", Permissions | Journal);
  // Names the five record fields that DoorEdited sets, besides the flags, pointers and section,
  // and gives no otherwise line.
  held("doors-everything", DoorEdited(tpaSys),
       "[*]\nmay-change = City, Password, Security level, Last conference, Messages read, Conference flags, "
       "Last-read pointers, TPA section\n");
  held("doors-non-tpa", DoorEdited(nonTpaSys), "[/C]\nmay-change = Conference bit set 6, City\n");
  held("doors-no-section", DoorEdited(tpaSys), "[OTHER]\notherwise = refuse\n");
  held("doors-malformed", DoorEdited(tpaSys), "[MYDOOR]\nmay-change = Town\n");
  held("doors-empty", DoorEdited(tpaSys), "");
  held("doors-journal-keep-host", DoorEdited(tpaSys), game + "keep-host\r\n", Permissions | Journal);
  held("doors-journal-write-fails", DoorEdited(tpaSys), game + "keep-host\r\n", Permissions | Journal, 1, 2);
}

void DoorPermissionsSeeds() {
  auto seed = [](const std::string& name, const std::string& text) {
    Seed("door_permissions_fuzz", name, ByteVector(text.begin(), text.end()));
  };
  seed("game-door",
       "; a game door\r\n[MYDOOR]\r\nmay-change = TPA section, Last-read pointers\r\notherwise = keep-host\r\n");
  seed("every-section", "[MYDOOR]\nmay-change = City\nmay-change = Conference flags\notherwise = refuse\n"
                        "[/C]\nmay-change =\n[*]\nmay-change = security level, TPA SECTION\n");
  // A byte order mark stands before the first section, and control bytes follow the end-of-text
  // character, where they should not count as a malformed line.
  seed("bom-and-end-of-text", "\xEF\xBB\xBF[A]\nmay-change = Password\n\x1A\x01\x02");
  seed("allow", "[*]\nmay-change =\notherwise = Allow\n");
  seed("unknown-field", "[A]\nmay-change = Town\n");
  // The names differ in case alone, so this tests whether sections are told apart without regard
  // to case.
  seed("section-twice", "[A]\n[a]\n");
  seed("key-outside", "otherwise = refuse\n");
  seed("long-line", "[A]\n" + std::string(300, ';') + "\n");
  seed("empty", "");
}

void ModeTcSeeds(const std::vector<HostFile>& node) {
  auto seed = [&](const std::string& name, uint8_t choice, const std::vector<HostFile>& files,
                  uint8_t failure = 0) {
    ByteVector input{choice, failure};
    // The order of the four parts is the target's input layout and must not change. PCBOARD.DAT
    // comes last with no length, and just when bit 3 of the choice announces it.
    for (const char* part : {"PCBOARD.SYS", UsersDosName, ExtUserDosName, UsersInfDosName})
      AppendPart(input, FileOf(files, part));
    if (choice & 8) {
      const ByteVector& dat = FileOf(files, "PCBOARD.DAT");
      input.insert(input.end(), dat.begin(), dat.end());
    }
    Seed("mode_tc_fuzz", name, input);
  };
  seed("tpa", 0, node);
  seed("non-tpa", 1, node);
  seed("other-tpa", 1 << 1, node);
  seed("lower-case-tpa", 2 << 1, node);
  seed("own-pcboard-dat", 8, node);
  seed("nobody-online", 0x10, node);
  seed("no-extuser", 0x40, node);
  seed("no-users-inf", 0x80 | 1, node);
  test::NodeShape small{.users = 2, .caller = 1,
                       .usersInf = {.extraConfs = 0, .apps = {{.name = "MYDOOR"}}, .records = 2}};
  seed("forty-conferences", 0, NodeHostFiles(small));
  // Kinds of failing call: 0 open, 1 read, 2 seek, 3 write, 4 close, 5 create,
  // 6 delete, 7 find-first; then how many work first; bit 4: every time.
  constexpr uint8_t Always = 16;
  // The kind sits in bits 5 to 7, which its eight values fill, and the count in the low bits below
  // Always. Shifts bind tighter than |, so this is 0 + 2 + 16 = 18, and the close failure below is
  // 128 + 4 + 16 = 148.
  seed("open-refused", 0, node, 0 << 5 | 2 | Always);
  seed("read-fails", 0, node, 1 << 5 | 4);
  seed("seek-fails", 0, node, 2 << 5 | 1);
  seed("users-sys-write-fails", 1, node, 3 << 5 | 3);
  seed("close-fails", 0, node, 4 << 5 | 4 | Always);
  seed("create-fails", 0, node, 5 << 5);
  seed("delete-fails", 1, node, 6 << 5);
  seed("find-first-fails", 0, node, 7 << 5);
}

// The journal of the journalled node, and its first entry edited as a
// buggy writer or a person would leave it, each with its checksum made anew:
// places out of range and out of their record, a record number that
// overflows, records named after files that are not the entry's.
void JournalRestoreSeeds() {
  using Json = nlohmann::ordered_json;
  // Options: bit 0 every line resealed; bits 1-2 how the restore runs (0
  // --apply of every entry, 1 by the TPA filter, 2 one by one); bit 3
  // --field "Security level".
  constexpr uint8_t Reseal = 1, ByFilter = 2, OneByOne = 4, OneField = 8;
  // Binding the reference to a member of the returned node keeps that whole temporary alive to the
  // end of the function.
  const ByteVector& journal = JournalledCycles().journal;
  const std::string text(journal.begin(), journal.end());
  const size_t lineEnd = text.find('\n');
  auto seed = [](const std::string& name, uint8_t options, const std::string& journalText) {
    ByteVector input{options};
    input.insert(input.end(), journalText.begin(), journalText.end());
    Seed("journal_restore_fuzz", name, input);
  };
  // The first entry, or the second: the one whose after-bytes the files
  // hold now, so that a file made a copy of one of them holds them too.
  auto edited = [&](const std::function<void(Json&)>& edit, bool second = false) {
    // The second entry is on the third line: the search starts past the first newline and stops at
    // the next one, skipping the line between the two entries.
    const size_t begin = second ? text.find('\n', lineEnd + 1) + 1 : 0;
    const size_t end = text.find('\n', begin);
    Json line = Json::parse(text.substr(begin, end - begin));
    line.erase("crc32c");
    edit(line);
    std::string object = line.dump();
    // The closing brace comes off so that the checksum member can be added last. The checksum
    // covers the bytes before that member, as Resealed in the restore target computes it, and the
    // final quote and brace close the object again.
    object.pop_back();
    return text.substr(0, begin) + object + std::string(ChecksumKey) + Crc32cHex(object) + "\"}" + text.substr(end);
  };
  // Returns a reference into the line, so an assignment to it edits the entry. An entry without
  // that record ends the program instead of giving a seed with no edit in it.
  auto record = [](Json& line, const std::string& file, const std::string& part) -> Json& {
    for (Json& r : line["records"])
      if (r["file"] == file && r["part"] == part) return r;
    std::fprintf(stderr, "no %s %s in the journalled entry\n", file.c_str(), part.c_str());
    std::exit(1);
  };
  seed("journal", 0, text);
  seed("journal-by-filter", ByFilter, text);
  seed("journal-one-by-one", OneByOne, text);
  seed("journal-one-field", OneField | Reseal, text);
  std::string damaged = text;
  // Picks a digit other than the one there, so the byte is sure to change. The old checksum stays
  // and the options are 0, so the target does not make it anew and the line no longer counts as
  // whole.
  damaged[lineEnd / 2] = damaged[lineEnd / 2] == '0' ? '1' : '0';
  seed("damaged-line", 0, damaged);
  // The half line has lost its checksum member along with its end, so it looks like the older
  // format and has to fail as cut-off JSON. It also moves every later line to a new offset.
  seed("torn-line", 0, text.substr(0, lineEnd / 2) + "\n" + text);
  auto sectionAt = [&](uint64_t offset) {
    return edited([&](Json& j) { record(j, "USERS.INF", "section")["offset"] = offset; });
  };
  // Takes the third record of the first entry as the start of the conference data, so this depends
  // on the order in which the records are journalled.
  const uint64_t conferences = Json::parse(text.substr(0, lineEnd))["records"][2]["offset"].get<uint64_t>();
  seed("section-below-conferences", Reseal, sectionAt(conferences - 5));
  seed("section-below-conferences-by-filter", Reseal | ByFilter, sectionAt(conferences - 150));
  // Adding even 1 to this offset wraps to 0, so an end computed as offset plus length looks small.
  // The next one becomes 0 when cut to 32 bits, and the one after fits in 32 bits while an end 100
  // bytes on does not.
  seed("section-at-2-64-less-1", Reseal, sectionAt(UINT64_MAX));
  seed("section-at-2-32", Reseal | OneByOne, sectionAt(uint64_t{1} << 32));
  seed("section-near-2-32", Reseal, sectionAt((uint64_t{1} << 32) - 100));
  // The smallest signed value overflows when 1 is taken from it, and the largest, in the next
  // seed, when it is multiplied by a record size.
  seed("record-number-min", Reseal, edited([](Json& j) { j["userRecNo"] = INT64_MIN; }));
  seed("record-number-max", Reseal | OneByOne, edited([](Json& j) { j["userRecNo"] = INT64_MAX; }));
  // Renames the record but not the entry's list of files, so the two disagree. The target then
  // allows that record no write at all.
  auto named = [&](const std::string& name) {
    return edited([&](Json& j) { record(j, "USERS", "record")["name"] = name; }, true);
  };
  seed("named-pcboard-dat", Reseal, named("PCBOARD.DAT"));
  seed("named-users-sys", Reseal | OneByOne, named("USERS.SYS"));
  seed("named-decoy", Reseal, named(DecoyDosName));
  seed("named-up-a-directory", Reseal, named("..\\DOORS.INI"));
  seed("named-absolute", Reseal | OneByOne, named("/srv/node/USERS.SYS"));
  seed("named-the-journal", Reseal, named(JournalDosName));
  // The entry's file edited to the journal as well, path and all.
  seed("files-name-the-journal", Reseal, edited([&](Json& j) {
         record(j, "USERS", "record")["name"] = JournalDosName;
         // The list of files gets the same name as the record, so a check that merely compares the
         // two finds them in agreement.
         j["files"][0]["name"] = JournalDosName;
         j["files"][0]["path"] = "/drive-c/PCB/JOURNAL";
       }, true));
  seed("files-name-the-decoy", Reseal | OneByOne, edited([&](Json& j) {
         record(j, "USERS", "record")["name"] = DecoyDosName;
         j["files"][0]["name"] = DecoyDosName;
         j["files"][0]["path"] = "/drive-c/PCB/DOORS.INI";
       }, true));
  // The older format: no checksum and no files.
  Json older = Json::parse(text.substr(0, lineEnd));
  older["journal"] = 1;
  older.erase("files");
  older.erase("crc32c");
  // The newline matters: a last line without one counts as still being written and is not read.
  // With no files recorded, the target allows this entry to change nothing.
  seed("older-format", OneByOne, older.dump() + "\n");
}

}  // namespace
}  // namespace zibrel::fuzz

int main(int argc, char** argv) {
  using namespace zibrel::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus directory>\n");
    return 2;
  }
  corpus = argv[1];
  zibrel::test::NodeShape shape;
  std::vector<HostFile> node = NodeHostFiles(shape);
  // Both runs come before any seed is written, so a node the program cannot run on ends here with
  // the corpus untouched.
  ByteVector tpaSys = UsersSysOf(node, "MYDOOR"), nonTpaSys = UsersSysOf(node, "/C");
  PcbDatSeeds(node);
  PcbSysSeeds();
  UsersSeeds(tpaSys);
  ExtUserSeeds();
  UsersInfSeeds();
  ModeRSeeds(tpaSys, nonTpaSys);
  DoorPermissionsSeeds();
  ModeTcSeeds(node);
  JournalRestoreSeeds();
  return 0;
}
