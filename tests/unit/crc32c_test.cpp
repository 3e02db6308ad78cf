#include "common/crc32c.h"

#include <gtest/gtest.h>

namespace zibrel {
namespace {

// The check value of the Castagnoli CRC and the iSCSI test vectors: a
// table built with another polynomial or bit order gives other sums.
TEST(Crc32cTest, KnownVectors) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  std::string ascending(32, '\0'), descending(32, '\0');
  for (int i = 0; i < 32; ++i) {
    ascending[i] = static_cast<char>(i);
    descending[i] = static_cast<char>(31 - i);
  }
  const Case cases[] = {{"", 0x00000000},
                        {"123456789", 0xE3069283},
                        {std::string(32, '\0'), 0x8A9136AA},
                        {std::string(32, '\xFF'), 0x62A8AB43},
                        {ascending, 0x46DD794E},
                        {descending, 0x113FDB5C}};
  for (const Case& c : cases) EXPECT_EQ(Crc32c(c.bytes), c.crc) << c.bytes.size();
  EXPECT_EQ(Crc32cHex("123456789"), "e3069283");
  EXPECT_EQ(Crc32cHex(""), "00000000");
}

}  // namespace
}  // namespace zibrel
