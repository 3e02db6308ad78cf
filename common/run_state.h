// Everything one run knows, held in one place and passed to each step.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/conf_tables.h"

namespace zibrel {

// The run mode, from the first command-line parameter.
enum class RunMode : char {
  None = 0,
  Tpa = 'T',     // before a TPA door: USERS.SYS carries the TPA's section
  NonTpa = 'C',  // before a door that owns no section
  Return = 'R',  // after the door returns: write its changes back
};

inline constexpr size_t TpaNameLength = 15;
// The TPA name of a door started with /C, as USERS.SYS carries it.
inline constexpr std::string_view NonTpaName = "Non-TPA Door";
// The EXTUSER file when the EXTUSER variable names none.
inline constexpr std::string_view DefaultExtUserPath = "EXTUSER";
inline constexpr size_t UserNameLength = 25;
inline constexpr size_t UsersPathLimit = 31;
inline constexpr size_t ExtUserPathLimit = 32;

// Record sizes of the host files and of the door file.
inline constexpr size_t PcbSysImageSize = 144;
inline constexpr size_t PcbSysExtensionSize = 1000;
inline constexpr size_t UsersRecordSize = 400;
inline constexpr size_t UsersSysHeaderSize = 40;
inline constexpr size_t UsersSysRecordSize = 218;

// The record number a run starts with. No run reads it: before a door a
// PCBOARD.SYS that names nobody stops the run, and after one USERS.SYS names
// the record.
inline constexpr int32_t DefaultUserRecNo = 845;

using TpaName = std::array<char, TpaNameLength>;
using UserName = std::array<char, UserNameLength>;

// PCBOARD.SYS as read: the fixed 144 bytes and what follows them.
struct PcbSysRecord {
  std::array<Byte, PcbSysImageSize> image{};
  std::array<Byte, PcbSysExtensionSize> extension{};
};

using UsersRecord = std::array<Byte, UsersRecordSize>;
using UsersSysHeader = std::array<Byte, UsersSysHeaderSize>;
using UsersSysRecord = std::array<Byte, UsersSysRecordSize>;

inline constexpr size_t UsersInfHeaderSize = 16;
inline constexpr size_t UsersInfAppEntrySize = 34;

// What the USERS.INF read keeps for the write-back.
struct UsersInfState {
  std::array<Byte, UsersInfHeaderSize> header{};
  std::vector<Byte> directory;                      // AppCount entries as read
  std::vector<Byte> base;                           // the base part, at least 33 bytes
  std::array<Byte, UsersInfAppEntrySize> tpaEntry{};  // the entry that matched
};

struct RunState {
  RunMode mode = RunMode::None;
  bool tpaDoor = false;
  TpaName tpaName{};
  std::string usersPath;
  std::string usersInfPath;
  std::string extUserPath;

  PcbSysRecord pcbSys;
  bool noCallerOnline = false;
  UserName userName{};
  int32_t userRecNo = DefaultUserRecNo;

  UsersRecord usersRecord{};
  int32_t usersInfRecNo = 0;

  uint16_t extEntryCount = 0;
  uint16_t extRecordSize = 0;
  uint32_t extSlotCount = 0;  // not cut to 16 bits: every record number stays reachable
  std::vector<Byte> extUser;

  UsersInfState usersInf;
  uint16_t confCount = 0;
  uint16_t bitSetSize = 0;
  ConfTables confTables;

  UsersSysHeader usersSysHeader{};
  UsersSysRecord usersSysRecord{};
  // Mode R: the header as first read, before the host records, and what the
  // read-back found wrong with the file (empty when it was whole and fit).
  UsersSysHeader usersSysHeadFirst{};
  std::string usersSysProblem;

  // Mode R with door permissions: the user record and tables that the run
  // would build now from the host's records, before USERS.SYS is read back.
  bool doorFileNowKept = false;
  UsersSysRecord usersSysRecordNow{};
  ConfTables confTablesNow;
};

}  // namespace zibrel
