#ifndef PLINTH_CRC_H
#define PLINTH_CRC_H

#include <cstddef>
#include <cstdint>

#include <plinth/Export.h>

namespace plinth
{
  // CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no
  // reflection, no final XOR. Exactly length bytes are read; no bytes give
  // 0xFFFF.
  PLINTH_API unsigned short crc16(const char* data, std::size_t length);

  // CRC-32 as zlib and Ethernet compute it: reflected polynomial 0xEDB88320,
  // initial value and final XOR 0xFFFFFFFF. No bytes give 0.
  PLINTH_API std::uint32_t crc32(const char* data, std::size_t length);
}

#endif
