/*
 * Builds each sample user's records in memory and writes them to the node's files in one pass over
 * the user numbers. For each user, WriteNode gets the data from MakeSampleUser, sets that user's
 * bits in the shared UserConfTables, lets the three Fill functions lay out the USERS, EXTUSER and
 * USERS.INF records, then clears the bits again. The three records refer to each other by record
 * number, so the numbers stored in USERS and the positions written to come from the same
 * functions. PCBOARD.SYS and PCBOARD.DAT follow once the record files are closed. FirstNodeFileIn
 * stands apart from this and just looks at directory names.
 */
#include "tools/mknode/node_writer.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/conf_tables.h"
#include "common/run_state.h"
#include "common/encodings.h"
#include "doorfile/users_sys.h"
#include "hostrecords/extuser.h"
#include "hostrecords/pcbsys.h"
#include "hostrecords/users.h"
#include "hostrecords/users_inf.h"
#include "tools/mknode/sample_users.h"
#include "tools/mknode/sparse_record.h"

namespace zibrel::mknode {

namespace {

namespace fs = std::filesystem;
namespace U = users_field;

constexpr Byte Blank = ' ';
// Sets 1 to 3 are split: their first bytes go into the USERS record, the rest into USERS.INF. Sets
// 4 and 5 lie whole in USERS.INF. EXTUSER repeats sets 1 and 3 as flags.
constexpr int BitSet1 = 1, BitSet2 = 2, BitSet3 = 3, BitSet4 = 4, BitSet5 = 5;
// USERS records written with one call.
constexpr size_t UsersChunkRecords = 4096;

std::string PathIn(const std::string& dir, std::string_view name) {
  return (fs::path(dir) / std::string(name)).string();
}

// A host text: the text, then blanks to the field's width.
void PutText(Bytes record, Field field, std::string_view text) {
  Bytes bytes = FieldBytes(record, field);
  std::fill(bytes.begin(), bytes.end(), Blank);
  // A text longer than the field is cut at its width, so it can't run into the next field. No
  // terminator is written.
  std::copy_n(text.begin(), std::min(text.size(), bytes.size()), bytes.begin());
}

// The application directory name: NUL-padded.
void PutNulPadded(Bytes record, Field field, std::string_view text) {
  Bytes bytes = FieldBytes(record, field);
  std::fill(bytes.begin(), bytes.end(), 0);
  // A name that fills the whole field ends up without a NUL after it.
  std::copy_n(text.begin(), std::min(text.size(), bytes.size()), bytes.begin());
}

void PutChar(Bytes record, Field field, char c) { WriteU8(record, field, static_cast<uint8_t>(c)); }

// Sets a user's conference bits in tables created for the whole node, so
// the core's bit numbering decides where each bit lies; Clear undoes it for
// the next user.
class UserConfTables {
 public:
  explicit UserConfTables(const NodeLayout& layout) : confCount_(layout.confCount) {
    CreateConfTables(tables_, layout.confCount, layout.bitSetSize, 0);
  }
  // The returned reference is to the shared tables, so it shows this user's bits until Clear. Call
  // Clear with the same user before the next Set, or one user's memberships would turn up in the
  // next user's records.
  const ConfTables& Set(const SampleUser& user) { return Apply(user, true); }
  void Clear(const SampleUser& user) { Apply(user, false); }

 private:
  // Set and Clear walk the same memberships, so Clear takes back exactly the bits Set put there.
  // That costs a few bit writes per user instead of wiping whole tables sized for thousands of
  // conferences.
  const ConfTables& Apply(const SampleUser& user, bool value) {
    for (const ConfMembership& m : user.conferences)
      for (int set = BitSet1; set <= BitSet5; ++set)
        if (m.InBitSet(set)) SetConfBit(tables_.Bitmap(set), m.conference, confCount_, value);
    return tables_;
  }
  uint16_t confCount_;
  ConfTables tables_;
};

// ---------------------------------------------------------------------------
// USERS

void FillUsersRecord(Bytes r, const SampleUser& u, const ConfTables& bits, const NodeGeometry& g,
                     uint32_t userNo) {
  // Fields not written below stay zero, such as the wide last conference of a user who doesn't
  // need it, and the last-read values of conferences the user hasn't joined.
  std::fill(r.begin(), r.end(), 0);
  PutText(r, U::Name, u.name);
  PutText(r, U::City, u.city);
  PutText(r, U::Password, u.password);
  PutText(r, U::BusinessPhone, u.businessPhone);
  PutText(r, U::HomePhone, u.homePhone);
  PutText(r, U::LastCallDate, u.lastCallDate);
  PutText(r, U::LastCallTime, u.lastCallTime);
  PutChar(r, U::ExpertMode, u.expertMode);
  PutChar(r, U::Protocol, u.protocol);
  WriteU8(r, U::PackedFlags, u.packedFlags);
  PutText(r, U::LastScanDate, u.lastScanDate);
  WriteU8(r, U::SecurityLevel, u.securityLevel);
  WriteU16(r, U::NumberOfCalls, u.numberOfCalls);
  WriteU8(r, U::PageLength, u.pageLength);
  WriteU16(r, U::FilesUploaded, u.filesUploaded);
  WriteU16(r, U::FilesDownloaded, u.filesDownloaded);
  // The byte counters are MBF floating-point numbers in this record, not integers, so they need
  // converting first.
  WriteArray(r, U::BytesToday, Int32ToMbfDouble(u.bytesToday));
  PutText(r, U::Comment1, u.comment1);
  PutText(r, U::Comment2, u.comment2);
  WriteU16(r, U::MinutesUsed, u.minutesUsed);
  PutText(r, U::SubscriptionEnd, u.subscriptionEnd);
  WriteU8(r, U::LaterSecurityLevel, u.laterSecurityLevel);
  // A number that reaches WideLastConference puts that marker in the byte and the real number in
  // the 16-bit field. A number equal to the marker takes this path too, since the byte alone would
  // be read as the marker.
  if (u.lastConference >= WideLastConference) {
    WriteU8(r, U::LastConference, WideLastConference);
    WriteU16(r, U::LastConferenceWide, u.lastConference);
  } else {
    WriteU8(r, U::LastConference, static_cast<uint8_t>(u.lastConference));
  }
  // Just the first ConfBitsBytes bytes of each bitmap fit here. FillUsersInfRecord writes the rest
  // from MinBitSetSize on, so the two constants have to agree or bits would be lost or stored
  // twice.
  const Field confBits[] = {U::ConfBits1, U::ConfBits2, U::ConfBits3};
  for (int set = BitSet1; set <= BitSet3; ++set)
    std::copy_n(bits.Bitmap(set).begin(), ConfBitsBytes, r.begin() + confBits[set - 1].offset);
  WriteArray(r, U::TotalDownloaded, Int32ToMbfDouble(u.totalDownloaded));
  WriteArray(r, U::TotalUploaded, Int32ToMbfDouble(u.totalUploaded));
  PutChar(r, U::DeleteMark, u.deleteMark);
  // The record has last-read slots for the low conferences alone; the test keeps LastReadSingle
  // from being asked for a slot beyond them.
  for (const ConfMembership& m : u.conferences)
    if (m.conference < UsersRecordConfs)
      WriteArray(r, LastReadSingle(m.conference), Int32ToMbfSingle(m.lastRead));
  // These two links are how a reader gets from USERS to the other files. WriteNode places the
  // records with the same two functions, so a change to the numbering has to go through them.
  WriteI32(r, U::UsersInfRecNo, UsersInfRecNoOf(g, userNo));
  WriteU16(r, U::ExtUserRecNo, ExtUserRecNoOf(g, userNo));
}

// ---------------------------------------------------------------------------
// EXTUSER

void WriteExtUserHeader(HostFile& file, const NodeLayout& l) {
  // The header takes the place of record 0: ExtRecordStart multiplies the record number by the
  // record size, so record 1 begins one full record into the file.
  std::vector<Byte> header(extuser_header_field::CountHigh.End(), 0);
  // The count is split over two bytes: 300 extra conferences give 44 in the low byte and 1 in the
  // high one. MaxExtraConfs, 8191, gives a high byte of 31, just below the limit of 32.
  WriteU8(header, extuser_header_field::CountLow, static_cast<uint8_t>(l.geometry.extraConfs));
  WriteU8(header, extuser_header_field::CountHigh, static_cast<uint8_t>(l.geometry.extraConfs >> 8));
  file.WriteAt(0, header);
}

// Each field is written into the image and then marked. Keep the two steps together when adding a
// field, with the same Field for both.
void FillExtUserRecord(SparseRecord& rec, const SampleUser& u) {
  Bytes r = rec.Image();
  PutText(r, extuser_field::Name, u.name);
  rec.Mark(extuser_field::Name);
  WriteU8(r, extuser_field::SecurityLevel, u.securityLevel);
  rec.Mark(extuser_field::SecurityLevel);
  for (const ConfMembership& m : u.conferences) {
    // Entries start at conference 40, so conference 45 uses entry 5. Lower conferences have their
    // last-read value in USERS instead.
    if (m.conference < BaseConfs) continue;
    size_t k = m.conference - BaseConfs;
    // The entry's flags carry sets 1 and 3. Membership in sets 2, 4 and 5 of these conferences is
    // found in USERS.INF.
    Byte flags = 0;
    if (m.InBitSet(BitSet1)) flags |= ExtFlagBitmap1;
    if (m.InBitSet(BitSet3)) flags |= ExtFlagBitmap3;
    Field flagField = ExtEntryField(k, ext_conf_field::Flags);
    Field lastRead = ExtEntryField(k, ext_conf_field::LastRead);
    WriteU8(r, flagField, flags);
    WriteArray(r, lastRead, Int32ToMbfSingle(m.lastRead));
    rec.Mark(flagField);
    rec.Mark(lastRead);
  }
}

// ---------------------------------------------------------------------------
// USERS.INF

void WriteUsersInfHead(HostFile& file, const NodeLayout& l) {
  namespace H = users_inf_header_field;
  namespace A = users_inf_app_field;
  // The buffer covers the header and the application directory together, up to the start of the
  // first user record.
  std::vector<Byte> head(l.infDirectoryEnd, 0);
  WriteU16(head, H::Version, SampleInfVersion);
  WriteU16(head, H::ExtraConfs, static_cast<uint16_t>(l.geometry.extraConfs));
  WriteU16(head, H::BaseSize, SampleBaseSize);
  WriteU16(head, H::AppCount, static_cast<uint16_t>(l.apps.size()));
  WriteU32(head, H::RecordSize, l.infRecordSize);
  for (size_t i = 0; i < l.apps.size(); ++i) {
    const AppLayout& app = l.apps[i];
    // Narrowing to one entry lets the same field offsets serve each application, as they count
    // from the entry's start.
    Bytes entry = Bytes(head).subspan(UsersInfHeaderSize + UsersInfAppEntrySize * i, UsersInfAppEntrySize);
    PutNulPadded(entry, A::Name, app.name);
    WriteU16(entry, A::Version, app.version);
    WriteU16(entry, A::StaticSize, app.staticSize);
    WriteU16(entry, A::ConfSize, app.confSize);
    WriteU32(entry, A::Offset, app.offset);
  }
  file.WriteAt(0, head);
}

void FillUsersInfRecord(SparseRecord& rec, const NodeLayout& l, const SampleUser& u,
                        const ConfTables& bits, uint32_t userNo) {
  namespace B = users_inf_base_field;
  Bytes r = rec.Image();
  const InfRecordParts& p = l.infParts;
  WriteI32(r, B::MessagesRead, u.messagesRead);
  WriteI32(r, B::MessagesLeft, u.messagesLeft);
  rec.Mark(B::MessagesRead);
  rec.Mark(B::MessagesLeft);
  // These two bitmaps are stored from their first byte, as USERS has no room for any part of them.
  // Note the order: set 5 comes before set 4.
  rec.PutNonZero(p.fullSet1, bits.Bitmap(BitSet5));
  rec.PutNonZero(p.fullSet2, bits.Bitmap(BitSet4));
  // The bytes before MinBitSetSize are already in USERS. A bitmap of just that length leaves an
  // empty tail.
  const size_t tails[] = {p.tail1, p.tail2, p.tail3};
  for (int set = BitSet1; set <= BitSet3; ++set)
    rec.PutNonZero(tails[set - 1], ConstBytes(bits.Bitmap(set)).subspan(MinBitSetSize));
  for (const ConfMembership& m : u.conferences) {
    if (m.conference < BaseConfs) continue;
    Field lastRead = InfLastReadField(l, m.conference - BaseConfs);
    // The same value is a plain 32-bit integer here but an MBF single in EXTUSER.
    WriteI32(r, lastRead, m.lastRead);
    rec.Mark(lastRead);
  }
  for (const AppLayout& app : l.apps) {
    // An application with neither fixed nor conference bytes has no section to fill.
    if (app.SectionSize(l.confCount) == 0) continue;
    rec.Put(app.offset, AppStaticData(app, u, userNo));
    // Conference slots follow the fixed part and are indexed by conference number, counting from
    // 0. With 16 fixed bytes and 4 per conference, conference 45 lies at 16 + 4 * 45 = 196 from
    // the section's start.
    for (const ConfMembership& m : u.conferences)
      rec.Put(app.offset + app.staticSize + size_t{app.confSize} * m.conference, AppConfData(app, m));
  }
}

// ---------------------------------------------------------------------------
// The small files

std::vector<Byte> PcbDatText() {
  std::string text;
  for (int line = 1; line <= PcbDatLines; ++line) {
    if (line == UsersPathLine)
      text += UsersName;
    else if (line == UsersInfPathLine)
      text += UsersInfName;
    else if (line == 1)
      text += "Sample node by zibrel-mknode: line " + std::to_string(UsersPathLine) +
              " names USERS, line " + std::to_string(UsersInfPathLine) + " USERS.INF";
    else
      text += "# line " + std::to_string(line) + ": not read by zibrel";
    text += "\r\n";
  }
  return std::vector<Byte>(text.begin(), text.end());
}

std::vector<Byte> PcbSysImage(uint32_t caller, const SampleUser& user) {
  // Whatever isn't set below stays blank rather than zero.
  std::vector<Byte> image(PcbSysImageSize, Blank);
  WriteU16(image, pcbsys_field::UserRecNo, static_cast<uint16_t>(caller));
  PutText(image, pcbsys_field::UserName, user.name);
  return image;
}

void WriteWholeFile(const std::string& path, ConstBytes bytes) {
  HostFile file(path);
  file.WriteAt(0, bytes);
  file.Close();
}

// Changes just the letters a to z, whatever the locale, and leaves other bytes as they are.
std::string Upper(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name;
}

// The names in a directory, in order; none when there is no such directory.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entry(dir, error);
  if (error == std::errc::no_such_file_or_directory) return names;
  // A failed increment turns the iterator into the end iterator, so the loop stops and the check
  // below reports the error.
  for (; !error && entry != fs::directory_iterator(); entry.increment(error))
    names.push_back(entry->path().filename().string());
  if (error) throw NodeFileError(dir, error.message());
  // Directory order is unspecified; sorting makes the choice between several matching names
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// A USERS.SYS of an earlier run, in any letter case, would be taken for
// this node's.
void RemoveOldUsersSys(const std::string& dir) {
  // The names are collected before anything is removed, so deleting can't disturb the listing. A
  // case-sensitive file system may hold several spellings, and each one goes.
  for (const std::string& name : NamesIn(dir)) {
    if (Upper(name) != UsersSysName) continue;
    std::error_code error;
    fs::remove(PathIn(dir, name), error);
    if (error) throw NodeFileError(PathIn(dir, name), error.message());
  }
}

}  // namespace

std::string FirstNodeFileIn(const std::string& dir) {
  const std::vector<std::string> names = NamesIn(dir);
  // The outer loop runs over the node's files, so their order decides, not the directory's. With
  // "users" and "pcboard.sys" present, the path of "pcboard.sys" is returned, in its spelling on
  // disk.
  for (std::string_view nodeFile : {PcbDatName, PcbSysName, UsersName, ExtUserName, UsersInfName, UsersSysName})
    for (const std::string& name : names)
      if (Upper(name) == nodeFile) return PathIn(dir, name);
  return "";
}

void WriteNode(const std::string& dir, const NodeGeometry& geometry) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw NodeFileError(dir, error.message());
  // Comes before any file is opened, so a USERS.SYS that can't be removed stops the run with the
  // old node files untouched.
  RemoveOldUsersSys(dir);
  const NodeLayout layout = LayoutFor(geometry);
  UserConfTables confTables(layout);

  HostFile users(PathIn(dir, UsersName));
  HostFile extUser(PathIn(dir, ExtUserName));
  HostFile usersInf(PathIn(dir, UsersInfName));
  WriteExtUserHeader(extUser, layout);
  WriteUsersInfHead(usersInf, layout);

  std::vector<Byte> usersChunk;
  SparseRecord extRecord(layout.extRecordSize);
  SparseRecord infRecord(layout.infRecordSize);
  uint64_t usersWritten = 0;
  for (uint32_t userNo = 1; userNo <= geometry.users; ++userNo) {
    const SampleUser user = MakeSampleUser(layout, userNo);
    const ConfTables& bits = confTables.Set(user);
    // The span for the new record has to be taken after the resize, which may move the buffer.
    usersChunk.resize(usersChunk.size() + UsersRecordSize);
    FillUsersRecord(Bytes(usersChunk).last(UsersRecordSize), user, bits, geometry, userNo);
    FillExtUserRecord(extRecord, user);
    extRecord.Flush(extUser, layout.ExtRecordStart(ExtUserRecNoOf(geometry, userNo)));
    FillUsersInfRecord(infRecord, layout, user, bits, userNo);
    infRecord.Flush(usersInf, layout.InfRecordStart(static_cast<uint32_t>(UsersInfRecNoOf(geometry, userNo))));
    confTables.Clear(user);
    // The second condition writes the last, partly filled chunk: 5000 users give one write of 4096
    // records and one of 904.
    if (usersChunk.size() == UsersChunkRecords * UsersRecordSize || userNo == geometry.users) {
      users.WriteAt(usersWritten, usersChunk);
      // Counts bytes, not records, as it is the file offset of the next chunk.
      usersWritten += usersChunk.size();
      usersChunk.clear();
    }
  }
  // Gives both sparse files their full length, however far the last flush reached. USERS needs no
  // such step, since its records are whole and back to back.
  extUser.SetSize(layout.extFileSize);
  usersInf.SetSize(layout.infFileSize);
  users.Close();
  extUser.Close();
  usersInf.Close();

  // Making the caller a second time gives the same user as in the loop, so the name here matches
  // the USERS record with that number.
  WriteWholeFile(PathIn(dir, PcbSysName), PcbSysImage(geometry.caller, MakeSampleUser(layout, geometry.caller)));
  WriteWholeFile(PathIn(dir, PcbDatName), PcbDatText());
}

}  // namespace zibrel::mknode
