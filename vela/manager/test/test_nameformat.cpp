// Expansion of name formats: format characters, "%" pairs, environment
// references, and the form without environment references.

#include <vela/detail/NameFormat.h>

#include <plinth/Properties.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  // One input and the text it should expand to. The first two tests pass the first member to
  // formatName, while the third stores an instance name in it and always expands "%N".
  struct Case
  {
    const char* format;
    const char* expected;
  };

  // Gives each test a fresh component property set and manager configuration. The tests change
  // m_prop freely because the next one gets a new fixture.
  class NameFormatTest : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      // The instance name is the implementation_id followed by 12, so "%N" has "12" left to yield.
      // The type_name differs from the implementation_id, which keeps a mix-up of "%t" and "%i"
      // visible.
      m_prop.setProperty("instance_name", "FrameTap12");
      m_prop.setProperty("type_name", "FrameTapType");
      m_prop.setProperty("version", "1.0.0");
      m_prop.setProperty("vendor", "Orvale");
      m_prop.setProperty("category", "Camera");
      m_prop.setProperty("implementation_id", "FrameTap");
      // These keys are set only in the configuration, so "%h", "%M" and "%p" cannot be answered
      // from the component's properties.
      m_config.setProperty("os.hostname", "host1");
      m_config.setProperty("manager.name", "mgr");
      m_config.setProperty("manager.pid", "4242");
      ::setenv("VELA_NF_VAR", "envvalue", 1);
      ::unsetenv("VELA_NF_UNSET");
    }

    // The environment belongs to the whole process, so the variable would otherwise outlive the
    // test.
    void TearDown() override { ::unsetenv("VELA_NF_VAR"); }

    plinth::Properties m_prop{"", ""};
    plinth::Properties m_config{"", ""};
  };

  TEST_F(NameFormatTest, ExpandsEveryFormatCharacterAndReference)
  {
    // Pairs are taken from left to right: in "%%%n" the first two characters give "%" and the
    // remaining "%n" gives the instance name. An unknown character loses only its "%", which is
    // also why "%${VELA_NF_VAR}" still expands the reference.
    const std::vector<Case> cases = {
      {"%n", "FrameTap12"},
      {"%t", "FrameTapType"},
      {"%m", "FrameTapType"},
      {"%v", "1.0.0"},
      {"%V", "Orvale"},
      {"%c", "Camera"},
      {"%i", "FrameTap"},
      {"%N", "12"},
      {"%h", "host1"},
      {"%M", "mgr"},
      {"%p", "4242"},
      {"%h.host_cxt/%n.rtc", "host1.host_cxt/FrameTap12.rtc"},
      {"./rtc%p.log", "./rtc4242.log"},
      {"%%", "%"},
      {"%%n", "%n"},
      {"%%%n", "%FrameTap12"},
      {"%%%%", "%%"},
      {"%x%y", "xy"},
      {"end%", "end"},
      {"plain text", "plain text"},
      {"${VELA_NF_VAR}", "envvalue"},
      {"$(VELA_NF_VAR)", "envvalue"},
      {"${VELA_NF_VAR)", "envvalue"},
      {"$(VELA_NF_VAR}", "envvalue"},
      {"a${VELA_NF_UNSET}b", "ab"},
      {"a${VELA_NF_VAR", "aenvvalue"},
      {"x${VELA_NF_VAR}.%n", "xenvvalue.FrameTap12"},
      {"$HOME", "$HOME"},
      {"a$", "a$"},
      {"$$", "$$"},
      {"$%n", "$FrameTap12"},
      {"%${VELA_NF_VAR}", "envvalue"},
      {"%n.a, %n.b", "FrameTap12.a, FrameTap12.b"},
      {"", ""},
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(RTC::formatName(c.format, m_prop, m_config), c.expected)
          << "format: " << c.format;
      }
  }

  TEST_F(NameFormatTest, WithoutEnvironmentDollarIsPlainText)
  {
    const std::vector<Case> cases = {
      {"${VELA_NF_VAR}", "${VELA_NF_VAR}"},
      {"$(VELA_NF_VAR)/%n", "$(VELA_NF_VAR)/FrameTap12"},
      {"%%%n$", "%FrameTap12$"},
    };
    for (const Case& c : cases)
      {
        // The last argument turns environment references off, while "%" sequences are still
        // expanded.
        EXPECT_EQ(RTC::formatName(c.format, m_prop, m_config, false), c.expected)
          << "format: " << c.format;
      }
  }

  TEST_F(NameFormatTest, InstanceNumberNeedsALongerInstanceName)
  {
    const std::vector<Case> instances = {
      {"FrameTap0", "0"},
      {"FrameTap", ""},
      {"Frame", ""},
    };
    for (const Case& c : instances)
      {
        // Only the instance name changes and implementation_id stays "FrameTap". "FrameTap0"
        // therefore has one character beyond it, "FrameTap" none, and "Frame" is even shorter.
        m_prop.setProperty("instance_name", c.format);
        EXPECT_EQ(RTC::formatName("%N", m_prop, m_config), c.expected) << c.format;
      }
  }

  TEST_F(NameFormatTest, MissingKeyExpandsToNothingAndIsAddedEmpty)
  {
    plinth::Properties empty("", "");
    plinth::Properties config("", "");
    // The name exists only as a default here, so the expansion has to find defaults as well as set
    // values.
    config.setDefault("manager.name", "fromDefault");
    EXPECT_EQ(RTC::formatName("[%n|%M]", empty, config), "[|fromDefault]");
    // The set started without this key, so the node can only come from the expansion above.
    ASSERT_NE(empty.findNode("instance_name"), nullptr);
    EXPECT_EQ(empty.getProperty("instance_name"), "");
  }
}
