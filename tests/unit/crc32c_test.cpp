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

// A line is summed piece by piece as it is written, eight bytes at a time
// where it can: any cut of the bytes into two pieces gives the sum of the
// whole, which a byte at a time computes as the definition has it.
TEST(Crc32cTest, PiecesSumAsTheWhole) {
  std::string text;
  for (int i = 0; i < 41; ++i) text += static_cast<char>(i * 37 + 11);
  uint32_t bitwise = 0xFFFFFFFF;
  for (unsigned char c : text) {
    bitwise ^= c;
    for (int bit = 0; bit < 8; ++bit) bitwise = (bitwise & 1) ? (bitwise >> 1) ^ 0x82F63B78 : bitwise >> 1;
  }
  bitwise ^= 0xFFFFFFFF;
  EXPECT_EQ(Crc32c(text), bitwise);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Crc32cSum sum;
    sum.Add(std::string_view(text).substr(0, cut));
    sum.Add(std::string_view(text).substr(cut));
    EXPECT_EQ(sum.Value(), bitwise) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace zibrel
