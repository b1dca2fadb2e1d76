/*
 * Wraps a 16-byte identifier, formats it as text and creates new ones through libuuid. The
 * generator assembles the integer fields from the library's raw bytes, and to_string prints them
 * as hexadecimal digits in the usual hyphenated layout.
 */
#include <plinth/UUID.h>

#include <cstdio>

#include <uuid/uuid.h>

namespace plinth
{
  UUID::UUID() : m_uuid{}
  {
  }

  UUID::UUID(const _GUID& uuid) : m_uuid(uuid)
  {
  }

  const char* UUID::to_string()
  {
    char text[37];
    int n = std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          static_cast<unsigned>(m_uuid.Data1), static_cast<unsigned>(m_uuid.Data2),
                          static_cast<unsigned>(m_uuid.Data3), m_uuid.Data4[0], m_uuid.Data4[1],
                          m_uuid.Data4[2], m_uuid.Data4[3], m_uuid.Data4[4], m_uuid.Data4[5],
                          m_uuid.Data4[6], m_uuid.Data4[7]);
    // 32 digits and 4 hyphens make 36 characters, and the buffer has one more for the terminator.
    if (n != 36)
      {
        return nullptr;
      }
    // The object keeps the text, so the caller must not free the returned pointer; each call adds
    // another string.
    m_texts.emplace_back(text, 36);
    return m_texts.back().c_str();
  }

  UUID_Generator::UUID_Generator() = default;
  UUID_Generator::~UUID_Generator() = default;

  void UUID_Generator::init()
  {
  }

  UUID* UUID_Generator::generateUUID(int /*n*/, int /*h*/)
  {
    uuid_t raw;
    ::uuid_generate(raw);
    // The bytes are in network order: the first four form the 32-bit part,
    // the next two pairs the 16-bit parts.
    _GUID value{};
    // Each byte is widened before its shift, since a first byte of 0x80 or more would not fit a
    // signed int when moved up by 24. Bytes 12 34 56 78 give 0x12345678.
    value.Data1 = (static_cast<std::uint32_t>(raw[0]) << 24) |
                  (static_cast<std::uint32_t>(raw[1]) << 16) |
                  (static_cast<std::uint32_t>(raw[2]) << 8) | static_cast<std::uint32_t>(raw[3]);
    value.Data2 = static_cast<std::uint16_t>((raw[4] << 8) | raw[5]);
    value.Data3 = static_cast<std::uint16_t>((raw[6] << 8) | raw[7]);
    for (int i = 0; i < 8; ++i)
      {
        value.Data4[i] = raw[8 + i];
      }
    // The caller owns the new object.
    return new UUID(value);
  }
}
