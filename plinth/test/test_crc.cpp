/*
 * Checks the two checksum functions against known values and against slow bitwise versions written
 * here. The bitwise forms share no code with the library, so an error in one of its table entries
 * shows up as a disagreement.
 */
#include <plinth/Crc.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace
{
  // Bit-at-a-time forms of the two checksums, independent of the tables.
  unsigned short crc16Bitwise(const std::string& data)
  {
    // This form takes the high bit first, starts from all ones and applies no final inversion, so
    // empty input yields 0xFFFF.
    unsigned crc = 0xFFFF;
    for (unsigned char byte : data)
      {
        crc ^= static_cast<unsigned>(byte) << 8;
        for (int bit = 0; bit < 8; ++bit)
          {
            // The mask drops the bit shifted out above bit 15, because unsigned is wider than the
            // 16-bit state.
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
          }
      }
    return static_cast<unsigned short>(crc);
  }

  std::uint32_t crc32Bitwise(const std::string& data)
  {
    // This form is reflected: bytes enter at the low end and the state shifts right. The final
    // inversion turns the untouched start value into 0 for empty input.
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data)
      {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
          {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
          }
      }
    return ~crc;
  }
}

TEST(Crc, PublishedCheckValues)
{
  struct Case
  {
    std::string data;
    unsigned short crc16;
    std::uint32_t crc32;
  };
  const Case cases[] = {
    {"", 0xFFFF, 0x00000000},
    {"123456789", 0x29B1, 0xCBF43926},
    {"The quick brown fox jumps over the lazy dog", 0x8FDD, 0x414FA339},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.data);
      EXPECT_EQ(plinth::crc16(c.data.data(), c.data.size()), c.crc16);
      EXPECT_EQ(plinth::crc32(c.data.data(), c.data.size()), c.crc32);
    }
}

TEST(Crc, EveryByteValueAgreesWithTheBitwiseForm)
{
  // Single bytes 0 to 255 (high bit set included), and runs that carry a
  // state through many table steps.
  std::string all;
  for (int value = 0; value < 256; ++value)
    {
      const std::string one(1, static_cast<char>(value));
      EXPECT_EQ(plinth::crc16(one.data(), 1), crc16Bitwise(one)) << value;
      EXPECT_EQ(plinth::crc32(one.data(), 1), crc32Bitwise(one)) << value;
      // Pairs each value with its complement, so the run starts 255, 0, 254, 1 and reaches 512
      // bytes.
      all += static_cast<char>(255 - value);
      all += one;
    }
  EXPECT_EQ(plinth::crc16(all.data(), all.size()), crc16Bitwise(all));
  EXPECT_EQ(plinth::crc32(all.data(), all.size()), crc32Bitwise(all));
}

TEST(Crc, ReadsExactlyTheGivenLength)
{
  // The array holds 18 characters besides its terminator. Length 9 must stop before the embedded
  // zero byte, while the full length must read past it, so neither function may treat the data as
  // a C string.
  const char data[] = "123456789\0trailing";
  EXPECT_EQ(plinth::crc16(data, 9), 0x29B1);
  EXPECT_EQ(plinth::crc32(data, 9), 0xCBF43926u);
  const std::string withNul(data, sizeof data - 1);
  EXPECT_EQ(plinth::crc32(withNul.data(), withNul.size()), crc32Bitwise(withNul));
}
