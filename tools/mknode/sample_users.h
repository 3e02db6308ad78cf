// The users of a sample node: plausible callers, made up from the user
// number alone, so the same geometry always gives the same node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mknode/node_geometry.h"

namespace zibrel::mknode {

// One conference the user belongs to, in the terms of USERS.SYS: the
// conference bit sets 1 to 5 it is in and the last message read there.
struct ConfMembership {
  uint16_t conference = 0;
  uint8_t bitSets = 0;  // bit k - 1 set: in conference bit set k
  int32_t lastRead = 0;
  bool InBitSet(int number) const { return (bitSets >> (number - 1)) & 1; }
};

struct SampleUser {
  std::string name;
  std::string city;
  std::string password;
  std::string businessPhone;
  std::string homePhone;
  std::string lastCallDate;  // YYMMDD
  std::string lastCallTime;  // HH:MM
  char expertMode = 'N';
  char protocol = 'Z';
  uint8_t packedFlags = 0;
  std::string lastScanDate;  // YYMMDD
  uint8_t securityLevel = 0;
  uint16_t numberOfCalls = 0;
  uint8_t pageLength = 0;
  uint16_t filesUploaded = 0;
  uint16_t filesDownloaded = 0;
  int32_t bytesToday = 0;
  std::string comment1;
  std::string comment2;
  uint16_t minutesUsed = 0;
  std::string subscriptionEnd;  // YYMMDD
  uint8_t laterSecurityLevel = 0;
  uint16_t lastConference = 0;
  int32_t totalDownloaded = 0;
  int32_t totalUploaded = 0;
  char deleteMark = 'N';
  int32_t messagesRead = 0;
  int32_t messagesLeft = 0;
  std::vector<ConfMembership> conferences;  // ascending conference numbers
};

// User `user` (from 1) of a node with this many users and conferences.
SampleUser MakeSampleUser(const NodeLayout& layout, uint32_t user);

// An application's section is its own business; the sample ones hold a
// fixed part, then for each conference ConfSize bytes, set only for the
// conferences the user belongs to.
std::vector<uint8_t> AppStaticData(const AppLayout& app, const SampleUser& user, uint32_t userNo);
std::vector<uint8_t> AppConfData(const AppLayout& app, const ConfMembership& membership);

}  // namespace zibrel::mknode
