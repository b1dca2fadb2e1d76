// The string form of names, read and written without a name server.
#include "NameHelpers.h"
#include <testkit/TestOrb.h>

#include <vela/detail/CorbaNaming.h>

#include <gtest/gtest.h>

namespace
{
  using naming_test::Comps;
  using naming_test::comps;
  using naming_test::makeName;
  using naming_test::show;
  using InvalidName = CosNaming::NamingContext::InvalidName;

  class NameStringForm : public ::testing::Test
  {
  protected:
    // No server: the string form needs none.
    RTC::CorbaNaming naming{CORBA::ORB::_duplicate(testkit::orb())};
  };

  TEST_F(NameStringForm, ReadsTexts)
  {
    struct Case
    {
      const char* text;
      Comps name;
    };
    const Case cases[] = {
      {"a.b/c.d", {{"a", "b"}, {"c", "d"}}},
      {"a", {{"a", ""}}},
      {".k", {{"", "k"}}},
      {"a.", {{"a", ""}}},
      {".", {{"", ""}}},
      // The last dot separates id and kind: host names keep their dots.
      {"pc1.lab.host_cxt/comp0.rtc", {{"pc1.lab", "host_cxt"}, {"comp0", "rtc"}}},
      // One leading '/' is skipped; empty pieces between '/' vanish; a
      // trailing '/' gives a last, empty component.
      {"/a/b", {{"a", ""}, {"b", ""}}},
      {"a//b", {{"a", ""}, {"b", ""}}},
      {"a/", {{"a", ""}, {"", ""}}},
      {"/", {{"", ""}}},
      // Escapes are undone; an escaped '/' does not split and an escaped
      // '.' does not separate id and kind.
      {"a\\/b.c", {{"a/b", "c"}}},
      {"a\\.b", {{"a.b", ""}}},
      {"x.y\\.z", {{"x", "y.z"}}},
      {"pc1\\.lab.host_cxt/comp0.rtc", {{"pc1.lab", "host_cxt"}, {"comp0", "rtc"}}},
      // An escaped backslash escapes nothing after it.
      {"a\\\\/b", {{"a\\", ""}, {"b", ""}}},
      {"a\\\\.b", {{"a\\", "b"}}},
      // A lone backslash at the end stays.
      {"a\\", {{"a\\", ""}}},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(std::string("text: ") + c.text);
        EXPECT_EQ(show(c.name), show(comps(naming.toName(c.text))));
      }
  }

  TEST_F(NameStringForm, WritesNames)
  {
    struct Case
    {
      Comps name;
      const char* text;
    };
    const Case cases[] = {
      {{{"a", "b"}, {"c", ""}}, "a.b/c"},
      {{{"", ""}}, "."},
      {{{"", "k"}}, ".k"},
      {{{"a/b", "c.d"}}, "a\\/b.c\\.d"},
      {{{"a\\b", ""}}, "a\\\\b"},
      {{{"pc1.lab", "host_cxt"}, {"comp0", "rtc"}}, "pc1\\.lab.host_cxt/comp0.rtc"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE("name: " + show(c.name));
        CORBA::String_var text = naming.toString(makeName(c.name));
        EXPECT_STREQ(c.text, text.in());
      }
  }

  TEST_F(NameStringForm, EveryNameSurvivesWritingAndReading)
  {
    const Comps names[] = {
      {{"a/b", "c.d"}},
      {{"a\\", ""}},
      {{"", ""}},
      {{"", "k.k"}},
      {{"x.y", ""}},
      {{"\\/.", "/./"}},
      {{"\\", "\\"}},
      {{"a", "b"}, {"", ""}, {"c", ""}, {"", "d"}},
      {{"pc1.lab", "host_cxt"}, {"comp0", "rtc"}},
    };
    for (const Comps& name : names)
      {
        SCOPED_TRACE("name: " + show(name));
        CORBA::String_var text = naming.toString(makeName(name));
        EXPECT_EQ(show(name), show(comps(naming.toName(text.in())))) << "text: " << text.in();
      }
  }

  TEST_F(NameStringForm, EmptyInputIsAnInvalidName)
  {
    EXPECT_THROW(naming.toName(nullptr), InvalidName);
    EXPECT_THROW(naming.toName(""), InvalidName);
    EXPECT_THROW(CORBA::String_var(naming.toString(CosNaming::Name())), InvalidName);
    // The operations that take a text parse it before anything is sent:
    // this client has no server at all.
    EXPECT_THROW(naming.rebindByString("", CORBA::Object::_nil(), true), InvalidName);
    EXPECT_THROW(naming.unbind(""), InvalidName);
  }

  TEST_F(NameStringForm, SubNameTakesAnInclusiveRange)
  {
    struct Case
    {
      CORBA::Long begin, end;
      Comps expected;
    };
    const Comps abc{{"a", ""}, {"b", ""}, {"c", ""}};
    const Case cases[] = {
      {1, -1, {{"b", ""}, {"c", ""}}},
      {0, 2, abc},
      {0, 0, {{"a", ""}}},
      {2, 1, {}},
      // Indexes outside the name are brought inside it.
      {-3, 1, {{"a", ""}, {"b", ""}}},
      {1, 10, {{"b", ""}, {"c", ""}}},
      {3, -1, {}},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE("begin " + std::to_string(c.begin) + " end " + std::to_string(c.end));
        EXPECT_EQ(show(c.expected), show(comps(naming.subName(makeName(abc), c.begin, c.end))));
      }
  }

  TEST_F(NameStringForm, ClientWithoutServer)
  {
    EXPECT_STREQ("", naming.getNameServer());
    EXPECT_TRUE(CORBA::is_nil(naming.getRootContext()));
    EXPECT_FALSE(naming.isAlive());
  }
}
