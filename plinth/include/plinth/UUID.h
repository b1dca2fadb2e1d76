#ifndef PLINTH_UUID_H
#define PLINTH_UUID_H

#include <cstdint>
#include <list>
#include <string>

#include <plinth/Export.h>

namespace plinth
{
  // A 128-bit UUID value: a 32-bit, two 16-bit and eight 8-bit parts.
  struct _GUID
  {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
  };

  // A UUID value and the texts made from it.
  class PLINTH_API UUID
  {
  public:
    // The all-zero value.
    UUID();
    explicit UUID(const _GUID& uuid);
    // The standard 36-character form: groups of 8, 4, 4, 4 and 12
    // lower-case hexadecimal digits joined by hyphens. Each call hands out
    // a text of its own, valid until this object is destroyed.
    const char* to_string();

  private:
    _GUID m_uuid;
    std::list<std::string> m_texts; // every text handed out
  };

  // Makes UUIDs. Keeps no state; generators may be used in parallel.
  class PLINTH_API UUID_Generator
  {
  public:
    UUID_Generator();
    ~UUID_Generator();
    // Does nothing.
    void init();
    // A new UUID (random where the system can make one); the caller deletes
    // it. Both arguments are ignored.
    UUID* generateUUID(int n, int h);
  };
}

#endif
