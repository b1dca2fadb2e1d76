/*
 * Checks the text form of UUIDs in three ways: fixed values against known strings, the lifetime of
 * the returned text, and 2000 generated values for form and uniqueness. The fixed values pin the
 * digit order, which the check of generated values cannot see.
 */
#include <plinth/UUID.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace
{
  // The standard form: 8-4-4-4-12 lower-case hexadecimal digits.
  bool wellFormed(const std::string& text)
  {
    if (text.size() != 36)
      {
        return false;
      }
    for (std::size_t i = 0; i < text.size(); ++i)
      {
        const char c = text[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Upper-case digits are refused. The cast matters because isdigit is undefined for
        // negative char values.
        if (hyphen ? c != '-'
                   : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')))
          {
            return false;
          }
      }
    return true;
  }
}

TEST(UUID, TextFormOfKnownValues)
{
  struct Case
  {
    plinth::_GUID value;
    const char* text;
  };
  // The first two bytes of the array form the fourth group and the other six the last one. Each
  // field is padded with zeros, so 0x0000000A reads 0000000a.
  const Case cases[] = {
    {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "00000000-0000-0000-0000-000000000000"},
    {{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
     "12345678-9abc-def0-0123-456789abcdef"},
    {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
     "ffffffff-ffff-ffff-ffff-ffffffffffff"},
    {{0x0000000A, 0x000B, 0x000C, {0x0D, 0, 0, 0, 0, 0, 0, 0x0E}},
     "0000000a-000b-000c-0d00-00000000000e"},
  };
  for (const Case& c : cases)
    {
      plinth::UUID uuid(c.value);
      const char* text = uuid.to_string();
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
    }
}

TEST(UUID, EveryTextStaysReadableUntilTheUuidIsDeleted)
{
  plinth::UUID uuid(plinth::_GUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}});
  const char* first = uuid.to_string();
  const char* second = uuid.to_string();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Different pointers show that the second call did not reuse the first text's buffer.
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, "01020304-0506-0708-090a-0b0c0d0e0f10");
  EXPECT_STREQ(first, second);
}

TEST(UUID, GeneratedValuesAreWellFormedAndDistinct)
{
  plinth::UUID_Generator generator;
  generator.init();
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i)
    {
      // The text dies with its UUID at the end of each round, so the set keeps std::string copies.
      std::unique_ptr<plinth::UUID> uuid(generator.generateUUID(2, 1));
      ASSERT_NE(uuid, nullptr);
      const char* text = uuid->to_string();
      ASSERT_NE(text, nullptr);
      ASSERT_TRUE(wellFormed(text)) << text;
      ASSERT_TRUE(seen.insert(text).second) << "repeated: " << text;
    }
}
