/*
 * Computes a 16-bit and a 32-bit cyclic redundancy check, one byte at a time. Each has a 256-entry
 * table, built at compile time, that holds the effect of eight single-bit steps, so the loops need
 * one lookup per byte. The two work in opposite bit directions, and a table fits only the loop of
 * its own direction.
 */
#include <plinth/Crc.h>

#include <array>

namespace plinth
{
  namespace
  {
    // Most significant bit first, polynomial 0x1021.
    constexpr std::array<std::uint16_t, 256> makeCrc16Table()
    {
      std::array<std::uint16_t, 256> table{};
      for (unsigned i = 0; i < 256; ++i)
        {
          unsigned crc = i << 8;
          for (int bit = 0; bit < 8; ++bit)
            {
              // Entry 1 starts as 0x0100 and reaches 0x8000 after seven shifts; the eighth gives
              // 0x11021, cut to 0x1021 below.
              crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
            }
          table[i] = static_cast<std::uint16_t>(crc & 0xFFFFu);
        }
      return table;
    }

    // Least significant bit first, reflected polynomial 0xEDB88320.
    constexpr std::array<std::uint32_t, 256> makeCrc32Table()
    {
      std::array<std::uint32_t, 256> table{};
      for (std::uint32_t i = 0; i < 256; ++i)
        {
          std::uint32_t crc = i;
          for (int bit = 0; bit < 8; ++bit)
            {
              crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
            }
          table[i] = crc;
        }
      return table;
    }

    constexpr std::array<std::uint16_t, 256> kCrc16Table = makeCrc16Table();
    constexpr std::array<std::uint32_t, 256> kCrc32Table = makeCrc32Table();
  }

  // Starts from all ones with no final inversion, so length 0 gives 0xFFFF.
  unsigned short crc16(const char* data, std::size_t length)
  {
    unsigned crc = 0xFFFFu;
    for (std::size_t i = 0; i < length; ++i)
      {
        unsigned byte = static_cast<unsigned char>(data[i]);
        crc = ((crc << 8) & 0xFFFFu) ^ kCrc16Table[((crc >> 8) ^ byte) & 0xFFu];
      }
    return static_cast<unsigned short>(crc);
  }

  // Starts from all ones and inverts at the end, so length 0 gives 0.
  std::uint32_t crc32(const char* data, std::size_t length)
  {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
      {
        std::uint32_t byte = static_cast<unsigned char>(data[i]);
        crc = (crc >> 8) ^ kCrc32Table[(crc ^ byte) & 0xFFu];
      }
    return ~crc;
  }
}
