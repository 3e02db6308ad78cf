// How DOS reads one part of a name, the rule both host layers look a part
// up by when nothing answers to it as given.
#include "platform/host_rules.h"

#include <gtest/gtest.h>

namespace zibrel {
namespace {

TEST(DosNamePart, IsThePartAsDosReadsIt) {
  struct Case {
    const char* part;
    const char* asDosReadsIt;
    const char* newEntry;
  } cases[] = {
      {"USERS", "USERS", "USERS"},
      {"USERS.", "USERS", "USERS"},                   // a trailing dot is an empty extension
      {"USERS.INF", "USERS.INF", "USERS.INF"},
      {"USERSFILE", "USERSFIL", "USERSFILE"},         // 9 characters: cut to 8; a new entry keeps them
      {"USERSFILE.", "USERSFIL", "USERSFILE"},
      {"USERS.DATA", "USERS.DAT", "USERS.DATA"},      // the extension cut to 3
      {"PCBOARDXYZ.DATA", "PCBOARDX.DAT", "PCBOARDXYZ.DATA"},
      {"ABCDEFGH.IJK", "ABCDEFGH.IJK", "ABCDEFGH.IJK"},
      {".", ".", "."},
      {"..", "..", ".."},
      {".profile", ".profile", ".profile"},           // no DOS name: stands as it is
      {"journal.2027.log", "journal.2027.log", "journal.2027.log"},
      {"USERS..", "USERS..", "USERS.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(DosNamePart(c.part), c.asDosReadsIt);
    EXPECT_EQ(NewEntryPart(c.part), c.newEntry);
  }
  EXPECT_TRUE(IsDosSeparator('\\'));
  EXPECT_TRUE(IsDosSeparator('/'));
  EXPECT_FALSE(IsDosSeparator(':'));
}

}  // namespace
}  // namespace zibrel
