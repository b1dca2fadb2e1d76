// Stringified object references: decoding and encoding, rewriting the host
// of IIOP profiles, and the readable description. The ORB's own catior reads
// the rewritten references as a second opinion.

#include <testkit/TestOrb.h>

#include <vela/detail/CORBA_IORUtil.h>
#include <vela/idl/RTC.hh>

#include <testkit/ChildProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace
{
  using Octets = std::vector<CORBA::Octet>;

  // The octets are exactly the characters of the text, with no terminating zero. A key that needs
  // a zero inside gets it as a separate {0x00} part through concat.
  Octets bytes(const std::string& text)
  {
    return Octets(text.begin(), text.end());
  }

  Octets concat(std::initializer_list<Octets> parts)
  {
    Octets out;
    for (const Octets& p : parts)
      {
        out.insert(out.end(), p.begin(), p.end());
      }
    return out;
  }

  // Builds an IIOP 1.2 profile in two steps: the fields go into a ProfileBody, then encodeProfile
  // turns that into the tagged octets a reference carries. The key is a vector because the keys
  // used here contain zeros and octets above 0x7f.
  IOP::TaggedProfile iiopProfile(const char* host, CORBA::UShort port, const Octets& key)
  {
    IIOP::ProfileBody body;
    body.version.major = 1;
    body.version.minor = 2;
    body.address.host = host;
    body.address.port = port;
    // The length has to be set before the copy: std::copy writes straight into the buffer of the
    // sequence and cannot make it grow.
    body.object_key.length(static_cast<CORBA::ULong>(key.size()));
    std::copy(key.begin(), key.end(), body.object_key.get_buffer());
    IOP::TaggedProfile profile;
    IIOP::encodeProfile(body, profile);
    return profile;
  }

  // The data goes in as it is, without any encoding. With a foreign tag this gives a profile the
  // code under test has to pass through or name as unknown; with TAG_INTERNET_IOP and too few
  // octets it gives a malformed IIOP profile.
  IOP::TaggedProfile otherProfile(IOP::ProfileId tag, const Octets& data)
  {
    IOP::TaggedProfile profile;
    profile.tag = tag;
    profile.profile_data.length(static_cast<CORBA::ULong>(data.size()));
    std::copy(data.begin(), data.end(), profile.profile_data.get_buffer());
    return profile;
  }

  // Profiles keep the order of the vector, so a test decides at which position the IIOP profile
  // stands. The text is made by toString itself, which the round-trip test below checks against
  // the ORB's own text.
  std::string iorText(const char* typeId, const std::vector<IOP::TaggedProfile>& profiles)
  {
    IOP::IOR ior;
    ior.type_id = typeId;
    ior.profiles.length(static_cast<CORBA::ULong>(profiles.size()));
    for (CORBA::ULong i = 0; i < ior.profiles.length(); ++i)
      {
        ior.profiles[i] = profiles[i];
      }
    std::string text;
    CORBA_IORUtil::toString(ior, text);
    return text;
  }

  // Skips profiles of other kinds and decodes the first IIOP one. A failed decoding is recorded
  // with EXPECT_TRUE, since the fatal ASSERT macros can't be used in a function that returns a
  // value; the caller then gets a body nothing was decoded into, as it also does when there is no
  // IIOP profile.
  IIOP::ProfileBody firstIiopBody(const std::string& text)
  {
    IOP::IOR ior;
    EXPECT_TRUE(CORBA_IORUtil::toIOR(text.c_str(), ior));
    IIOP::ProfileBody body;
    for (CORBA::ULong i = 0; i < ior.profiles.length(); ++i)
      {
        if (ior.profiles[i].tag == IOP::TAG_INTERNET_IOP)
          {
            IIOP::unmarshalProfile(ior.profiles[i], body);
            break;
          }
      }
    return body;
  }

  // Copies the key by its length, so that two keys compare octet by octet, including zeros inside
  // them.
  Octets keyOf(const IIOP::ProfileBody& body)
  {
    return Octets(body.object_key.get_buffer(),
                  body.object_key.get_buffer() + body.object_key.length());
  }

  // The POA makes a reference for the PortService type without any servant being activated, which
  // is enough for tests that only look at the text. The String_var frees the ORB's string after
  // the result has been copied from it.
  std::string orbReference()
  {
    CORBA::Object_var obj = testkit::poa()->create_reference(RTC::PortService::_PD_repoId);
    CORBA::String_var text = testkit::orb()->object_to_string(obj);
    return text.in();
  }

  // catior's line for the first IIOP profile: "IIOP <version> <host> <port>
  // <key>".
  std::string catiorIiopLine(const std::string& ior)
  {
    // catior runs as a separate process and has to be on the search path. Its output is read only
    // after wait has returned.
    testkit::ChildProcess catior({"catior", ior});
    EXPECT_TRUE(catior.wait().has_value());
    const std::string out = catior.output();
    const std::size_t start = out.find("IIOP ");
    if (start == std::string::npos)
      {
        ADD_FAILURE() << "catior printed no IIOP profile:\n" << out;
        return std::string();
      }
    // If no newline follows, find gives npos, and npos minus start is still at least the length of
    // the rest, so substr takes everything to the end.
    return out.substr(start, out.find('\n', start) - start);
  }

  // The first count blank-separated words of a line, joined by one blank.
  std::string firstWords(const std::string& line, int count)
  {
    std::istringstream in(line);
    std::string words;
    std::string word;
    // Stops early when the line has fewer words than asked for, so a short line gives a shorter
    // result instead of an error.
    for (int i = 0; i < count && in >> word; ++i)
      {
        words += (i == 0 ? "" : " ") + word;
      }
    return words;
  }
}

// Three variants of one reference must all encode to the ORB's text: the text itself, its digits
// in upper case, and the text with one digit too many.
TEST(IORUtilText, DecodingAndEncodingRoundTripsTheOrbsText)
{
  const std::string text = orbReference();
  IOP::IOR ior;
  ASSERT_TRUE(CORBA_IORUtil::toIOR(text.c_str(), ior));
  EXPECT_STREQ(ior.type_id.in(), RTC::PortService::_PD_repoId);
  ASSERT_GE(ior.profiles.length(), 1u);
  EXPECT_EQ(ior.profiles[0].tag, IOP::TAG_INTERNET_IOP);

  std::string again;
  EXPECT_TRUE(CORBA_IORUtil::toString(ior, again));
  EXPECT_EQ(again, text);

  std::string upper = text;
  // The first four characters, "IOR:", are left alone because the prefix is matched with its case;
  // only the hex digits may be upper case.
  std::transform(upper.begin() + 4, upper.end(), upper.begin() + 4,
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Makes sure there was a letter among the digits to change. Without one, the upper-case half of
  // the test would compare the text with itself.
  ASSERT_NE(upper, text);
  IOP::IOR fromUpper;
  ASSERT_TRUE(CORBA_IORUtil::toIOR(upper.c_str(), fromUpper));
  std::string lower;
  CORBA_IORUtil::toString(fromUpper, lower);
  EXPECT_EQ(lower, text);

  IOP::IOR fromOdd;
  ASSERT_TRUE(CORBA_IORUtil::toIOR((text + "7").c_str(), fromOdd));
  std::string withoutOdd;
  CORBA_IORUtil::toString(fromOdd, withoutOdd);
  EXPECT_EQ(withoutOdd, text) << "a last odd digit is ignored";
}

TEST(IORUtilText, BigEndianTextDecodesToTheSameReference)
{
  // The nil reference with a type id, written big-endian by hand: flag 0,
  // length 12, "IDL:x/Y:1.0\0", no profile.
  const std::string big = "IOR:00000000"
                          "0000000c"
                          "49444c3a782f593a312e3000"
                          "00000000";
  // The flag octet is followed by three octets of padding, so the length starts at offset 4. It is
  // 12 for the 11 characters and their zero; the string ends at offset 20, already a multiple of
  // 4, so the profile count follows without padding.
  IOP::IOR ior;
  ASSERT_TRUE(CORBA_IORUtil::toIOR(big.c_str(), ior));
  EXPECT_STREQ(ior.type_id.in(), "IDL:x/Y:1.0");
  EXPECT_EQ(ior.profiles.length(), 0u);
}

// These texts fail the check of prefix and digits, which toIOR reports by returning false. Text
// with proper digits but broken content raises an exception instead, as the next test shows.
TEST(IORUtilText, RefusedTextLeavesTheStructureUntouched)
{
  const std::string good = orbReference();
  std::string withG = good;
  // Index 10 is the seventh digit after the four-character prefix, and 'g' is the first letter
  // beyond the hex digits. The table below keeps a pointer into withG, so the string must not
  // change or go away while the cases run.
  withG[10] = 'g';
  const std::vector<std::pair<const char*, const char*>> cases = {
    {"null", nullptr},
    {"empty", ""},
    {"prefix only partly", "IOR"},
    {"lower-case prefix", "ior:01000000"},
    {"corbaloc address", "corbaloc::127.0.0.1:2809/NameService"},
    {"g among the digits", withG.c_str()},
    {"blank among the digits", "IOR:01 0000001000000"},
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.first);
      IOP::IOR ior;
      // A mark that would be lost if toIOR wrote into the structure before it had accepted the
      // text.
      ior.type_id = "untouched";
      EXPECT_FALSE(CORBA_IORUtil::toIOR(c.second, ior));
      EXPECT_STREQ(ior.type_id.in(), "untouched");
      EXPECT_EQ(ior.profiles.length(), 0u);
    }
}

// Prefix and digits are in order here, so the failure comes from decoding the octets. "IOR:" holds
// none, "IOR:0" has one odd digit that yields none, and "IOR:01" has the byte-order flag and
// nothing after it. In the fourth text the flag says little-endian, so ffffff7f is a length of
// 0x7fffffff.
TEST(IORUtilText, ShortOrMalformedEncapsulationRaisesMarshal)
{
  const std::string good = orbReference();
  const std::vector<std::string> cases = {
    "IOR:",
    "IOR:0",
    "IOR:01",
    "IOR:01000000ffffff7f",          // type id longer than the text
    good.substr(0, good.size() / 2), // cut in the middle of the profiles
  };
  for (const std::string& text : cases)
    {
      IOP::IOR ior;
      ior.type_id = "untouched";
      EXPECT_THROW(CORBA_IORUtil::toIOR(text.c_str(), ior), CORBA::MARSHAL) << text;
      EXPECT_STREQ(ior.type_id.in(), "untouched") << text;
    }
}

TEST(IORUtilEndpoint, RewrittenHostKeepsPortKeyAndOtherProfiles)
{
  // Ten octets with 0xff in front and a zero in the middle. A rewrite that handled the key as a C
  // string would cut it after "child".
  const Octets key = concat({{0xff}, bytes("child"), {0x00}, bytes("obj")});
  const Octets otherData = {1, 2, 3, 4, 5};
  // The IIOP profile stands second on purpose: the rewrite has to look for it by its tag and leave
  // the one in front as it was.
  std::string text =
    iorText("IDL:x/Y:1.0", {otherProfile(0x1234, otherData), iiopProfile("host-a", 2809, key)});

  ASSERT_TRUE(CORBA_IORUtil::replaceEndpoint(text, "host-b"));
  IOP::IOR ior;
  ASSERT_TRUE(CORBA_IORUtil::toIOR(text.c_str(), ior));
  EXPECT_STREQ(ior.type_id.in(), "IDL:x/Y:1.0");
  ASSERT_EQ(ior.profiles.length(), 2u);
  EXPECT_EQ(ior.profiles[0].tag, 0x1234u);
  EXPECT_EQ(Octets(ior.profiles[0].profile_data.get_buffer(),
                   ior.profiles[0].profile_data.get_buffer() + 5),
            otherData);
  EXPECT_EQ(ior.profiles[1].tag, IOP::TAG_INTERNET_IOP);
  const IIOP::ProfileBody body = firstIiopBody(text);
  EXPECT_STREQ(body.address.host.in(), "host-b");
  EXPECT_EQ(body.address.port, 2809);
  EXPECT_EQ(body.version.major, 1);
  EXPECT_EQ(body.version.minor, 2);
  EXPECT_EQ(keyOf(body), key);

  // The endpoint text is the host as given: a port in it is not parsed out.
  ASSERT_TRUE(CORBA_IORUtil::replaceEndpoint(text, "host-c:4000"));
  EXPECT_STREQ(firstIiopBody(text).address.host.in(), "host-c:4000");
  EXPECT_EQ(firstIiopBody(text).address.port, 2809);
}

TEST(IORUtilEndpoint, OrbReferenceRewrittenAsCatiorReadsIt)
{
  std::string text = orbReference();
  // replaceEndpoint changes the text in place, so the decoded body and catior's line have to be
  // taken before the call.
  const IIOP::ProfileBody before = firstIiopBody(text);
  const std::string catiorBefore = catiorIiopLine(text);
  // Besides checking the host, this covers the edit of the expected line below: if the address
  // were missing there, find would give npos and replace would throw.
  EXPECT_NE(catiorBefore.find(" 127.0.0.1 "), std::string::npos) << catiorBefore;

  ASSERT_TRUE(CORBA_IORUtil::replaceEndpoint(text, "example.invalid"));
  const IIOP::ProfileBody after = firstIiopBody(text);
  EXPECT_STREQ(after.address.host.in(), "example.invalid");
  EXPECT_EQ(after.address.port, before.address.port);
  EXPECT_EQ(keyOf(after), keyOf(before));
  EXPECT_EQ(after.components.length(), before.components.length());

  std::string expected = catiorBefore;
  // Swaps the nine characters of the address and nothing else, so version, port and key in
  // catior's line must come out the same after the rewrite.
  expected.replace(expected.find("127.0.0.1"), 9, "example.invalid");
  EXPECT_EQ(catiorIiopLine(text), expected);
}

// "IOR:" and "IOR:01000000ffffff7f" make toIOR raise MARSHAL, yet replaceEndpoint answers false
// for them just as for text of another form. An exception leaving it would fail the test.
TEST(IORUtilEndpoint, TextThatIsNoReferenceIsLeftAsItWas)
{
  const std::vector<std::string> cases = {
    "corbaloc::127.0.0.1:2809/NameService", "IOR:zz", "IOR:", "IOR:01000000ffffff7f", "",
  };
  for (const std::string& original : cases)
    {
      std::string text = original;
      EXPECT_FALSE(CORBA_IORUtil::replaceEndpoint(text, "host-b")) << original;
      EXPECT_EQ(text, original);
    }
}

// A null pointer gives the nil line alone; any other text is repeated on a second line. The ORB's
// nil reference is treated like text that is no reference at all.
TEST(IORUtilFormat, NilOrUnreadableReferenceGivesTheNilLine)
{
  CORBA::String_var nil = testkit::orb()->object_to_string(CORBA::Object::_nil());
  const std::string nilLine = "IOR is a nil object reference.\n";
  EXPECT_EQ(CORBA_IORUtil::formatIORinfo(nullptr), nilLine);
  EXPECT_EQ(CORBA_IORUtil::formatIORinfo("not a reference"), nilLine + "not a reference\n");
  EXPECT_EQ(CORBA_IORUtil::formatIORinfo(nil.in()), nilLine + nil.in() + "\n");
}

TEST(IORUtilFormat, EveryKindOfProfileIsDescribed)
{
  const Octets key = concat({{0xff}, bytes("child"), {0x00}, bytes("obj")});
  IOP::MultipleComponentProfile components;
  components.length(1);
  components[0].tag = IOP::TAG_ORB_TYPE;
  components[0].component_data.length(1);
  components[0].component_data[0] = 7;
  IOP::TaggedProfile multi;
  // Packs the one component into a profile of its own. The expected text names only the kind of
  // this profile, so tag and value of the component do not show up.
  IIOP::encodeMultiComponentProfile(components, multi);
  const std::string text = iorText("IDL:x/Y:1.0", {iiopProfile("h.example", 2809, key), multi,
                                                   otherProfile(0xabc, {9, 9})});
  // The key is printed twice: first the object id after the POA path, "obj" with 3 octets, then
  // all 1 + 5 + 1 + 3 = 10 octets, with a dot for each unprintable one. For the unknown profile
  // only the tag is given, in hex, and its two data octets are left out.
  const std::string expected =
    "IOR information\n"
    "  Type ID: \"IDL:x/Y:1.0\"\n"
    "  Profiles:\n"
    "    1. IIOP 1.2 h.example 2809\n"
    "       POA(root/child)        Object Key: \"obj\" = 0x6f626a  (3 bytes)\n"
    "       Object Key: \".child.obj\" = 0xff6368696c64006f626a  (10 bytes)\n"
    "\n"
    "    2. Multiple Component Profile \n"
    "    3. Unrecognised profile tag: 0xabc\n";
  EXPECT_EQ(CORBA_IORUtil::formatIORinfo(text.c_str()), expected);
}

TEST(IORUtilFormat, ObjectKeysShowTheirPoaPathWhenTheyHaveOne)
{
  const Octets eight(8, 0x00);
  struct Case
  {
    const char* what;
    Octets key;
    std::string keyLines;
  };
  // A path starts with 0xff, or with 0xfe and eight more octets; 0xff separates nested names, and
  // a zero ends the path, leaving the object id. In the transient case the eight zeros are skipped
  // first: 1 + 8 + 1 + 2 = 12 octets with the id "id". Without an ending zero there is no POA
  // line, and a key of exactly 12 octets then gets the BOA line. Blank and '~' are the outermost
  // characters printed as they are.
  const std::vector<Case> cases = {
    {"persistent child POA", concat({{0xff}, bytes("child"), {0x00}, bytes("obj")}),
     "       POA(root/child)        Object Key: \"obj\" = 0x6f626a  (3 bytes)\n"
     "       Object Key: \".child.obj\" = 0xff6368696c64006f626a  (10 bytes)\n"},
    {"transient root POA, marker octets inside its 8", concat({{0xfe}, eight, {0x00}, bytes("id")}),
     "       POA(root)        Object Key: \"id\" = 0x6964  (2 bytes)\n"
     "       Object Key: \"..........id\" = 0xfe0000000000000000006964  (12 bytes)\n"},
    {"nested POAs, empty object id", concat({{0xff}, bytes("a"), {0xff}, bytes("b"), {0x00}}),
     "       POA(root/a/b)        Object Key: \"\" = 0x  (0 bytes)\n"
     "       Object Key: \".a.b.\" = 0xff61ff6200  (5 bytes)\n"},
    {"name running to the end", concat({{0xff}, bytes("abc")}),
     "       Object Key: \".abc\" = 0xff616263  (4 bytes)\n"},
    {"transient marker cut short",
     {0xfe, 1, 2, 3},
     "       Object Key: \"....\" = 0xfe010203  (4 bytes)\n"},
    {"transient marker and no terminator", concat({{0xfe}, eight, bytes("x")}),
     "       Object Key: \".........x\" = 0xfe000000000000000078  (10 bytes)\n"},
    {"twelve octets of no POA", bytes("abcdefghijkl"),
     "BOA        Object Key: \"abcdefghijkl\" = 0x6162636465666768696a6b6c  (12 bytes)\n"
     "       Object Key: \"abcdefghijkl\" = 0x6162636465666768696a6b6c  (12 bytes)\n"},
    {"twelve octets, a POA name running to the end", concat({{0xff}, bytes("abcdefghijk")}),
     "BOA        Object Key: \".abcdefghijk\" = 0xff6162636465666768696a6b  (12 bytes)\n"
     "       Object Key: \".abcdefghijk\" = 0xff6162636465666768696a6b  (12 bytes)\n"},
    {"unprintable octets",
     {'A', 0x7f, 0x80, 0x1f, ' ', '~'},
     "       Object Key: \"A... ~\" = 0x417f801f207e  (6 bytes)\n"},
  };
  const std::string head = "IOR information\n"
                           "  Type ID: \"IDL:x/Y:1.0\"\n"
                           "  Profiles:\n"
                           "    1. IIOP 1.2 h 1\n";
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      const std::string text = iorText("IDL:x/Y:1.0", {iiopProfile("h", 1, c.key)});
      EXPECT_EQ(CORBA_IORUtil::formatIORinfo(text.c_str()), head + c.keyLines + "\n");
    }
}

TEST(IORUtilFormat, OrbReferenceShowsItsHostPortAndRootPoa)
{
  const std::string text = orbReference();
  const std::string info = CORBA_IORUtil::formatIORinfo(text.c_str());
  const std::string catiorLine = catiorIiopLine(text);
  // Ours ends the line after the port, where catior goes on with the key.
  const std::string versionHostPort = firstWords(catiorLine, 4);
  EXPECT_NE(info.find("    1. " + versionHostPort + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("       POA(root) "), std::string::npos) << info;
  // rfind with position 0 can match only at the very start, which makes this a test of how the
  // text begins.
  EXPECT_EQ(info.rfind("IOR information\n  Type ID: \"IDL:omg.org/RTC/PortService:1.0\"\n", 0), 0u)
    << info;
}

// In the first text the reference around the profile is well formed, so decoding gets as far as
// the two octets that are no IIOP body. In the second the reference itself breaks off. Both raise
// MARSHAL and do not fall back to the nil line.
TEST(IORUtilFormat, MalformedProfileReachesTheCaller)
{
  const std::string text = iorText("IDL:x/Y:1.0", {otherProfile(IOP::TAG_INTERNET_IOP, {1, 2})});
  EXPECT_THROW(CORBA_IORUtil::formatIORinfo(text.c_str()), CORBA::MARSHAL);
  EXPECT_THROW(CORBA_IORUtil::formatIORinfo("IOR:01000000ffffff7f"), CORBA::MARSHAL);
}
