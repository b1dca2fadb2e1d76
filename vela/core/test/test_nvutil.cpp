// Name-value lists: building entries, conversion to and from property trees,
// lookups by name, comma-separated list entries and the text form.

#include <testkit/TestOrb.h>

#include <vela/NVUtil.h>
#include <vela/idl/DataPort.hh>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
  // Supplies the entry whose value is no string, which the conversions have to skip or mark.
  SDOPackage::NameValue longNV(const char* name, CORBA::Long value)
  {
    return NVUtil::newNV(name, value);
  }

  SDOPackage::NVList makeList(std::vector<SDOPackage::NameValue> entries)
  {
    SDOPackage::NVList nv;
    nv.length(static_cast<CORBA::ULong>(entries.size()));
    for (CORBA::ULong i = 0; i < nv.length(); ++i)
      {
        nv[i] = entries[i];
      }
    return nv;
  }

  // Flattens a list into pairs that can be compared as a whole, so number, order and content of
  // the entries are checked at once. An entry of another type appears as "<not a string>" and does
  // not vanish.
  std::vector<std::pair<std::string, std::string>> stringEntries(const SDOPackage::NVList& nv)
  {
    std::vector<std::pair<std::string, std::string>> out;
    for (CORBA::ULong i = 0; i < nv.length(); ++i)
      {
        const char* value = nullptr;
        // The extracted pointer refers to memory the Any still owns; the pair takes a copy, and
        // nothing is freed here.
        out.emplace_back(nv[i].name.in(), (nv[i].value >>= value) ? value : "<not a string>");
      }
    return out;
  }
}

TEST(NVUtilBuild, EachMakerStoresItsNameAndItsTypedValue)
{
  CORBA::String_var held = CORBA::string_dup("from holder");
  const SDOPackage::NameValue text = NVUtil::newNV("text", "plain");
  const SDOPackage::NameValue holder = NVUtil::newNV("holder", held);
  // Assigning to the holder frees its old string. The entry made from it must have a copy of its
  // own, or the check for "from holder" below would read freed memory.
  held = CORBA::string_dup("changed later");
  const SDOPackage::NameValue chr = NVUtil::newNVChar("char", 'x');
  const SDOPackage::NameValue flag = NVUtil::newNVBool("bool", true);
  const SDOPackage::NameValue octet = NVUtil::newNVOctet("octet", 0xAB);
  CORBA::Any source;
  source <<= CORBA::Long(42);
  const SDOPackage::NameValue any = NVUtil::newNVAny("any", source);
  // The same check for an Any: the entry has to keep 42 after its source has moved on to 7.
  source <<= CORBA::Long(7);

  EXPECT_STREQ(text.name.in(), "text");
  const char* s = nullptr;
  ASSERT_TRUE(text.value >>= s);
  EXPECT_STREQ(s, "plain");
  ASSERT_TRUE(holder.value >>= s);
  EXPECT_STREQ(s, "from holder");

  CORBA::Char c = 0;
  // The to_char, to_boolean and to_octet helpers name the IDL type to extract, since C++
  // overloading alone may not tell these small types apart. The octet below accordingly refuses to
  // come out as a char.
  ASSERT_TRUE(chr.value >>= CORBA::Any::to_char(c));
  EXPECT_EQ(c, 'x');
  CORBA::Boolean b = false;
  ASSERT_TRUE(flag.value >>= CORBA::Any::to_boolean(b));
  EXPECT_TRUE(b);
  CORBA::Octet o = 0;
  ASSERT_TRUE(octet.value >>= CORBA::Any::to_octet(o));
  EXPECT_EQ(o, 0xAB);
  EXPECT_FALSE(octet.value >>= CORBA::Any::to_char(c));
  CORBA::Long l = 0;
  ASSERT_TRUE(any.value >>= l);
  EXPECT_EQ(l, 42);
}

TEST(NVUtilBuild, ReferenceHoldersLeaveTheEntryItsOwnDuplicate)
{
  PortableServer::POA_ptr poa = testkit::poa();
  SDOPackage::NVList nv;
  {
    CORBA::Object_var in = poa->create_reference(Corbel::InPortCdr::_PD_repoId);
    CORBA::Object_var out = poa->create_reference(Corbel::OutPortCdr::_PD_repoId);
    Corbel::InPortCdr_var inRef = Corbel::InPortCdr::_narrow(in);
    Corbel::OutPortCdr_var outRef = Corbel::OutPortCdr::_narrow(out);
    nv = makeList({NVUtil::newNV("in", inRef), NVUtil::newNV("out", outRef)});
    // The holders go out of scope here; the entries must still hold theirs.
  }
  // Plain pointers and not _var holders: extraction from an Any leaves ownership with the Any, so
  // a holder would release a reference that is not its own.
  Corbel::InPortCdr_ptr in = Corbel::InPortCdr::_nil();
  Corbel::OutPortCdr_ptr out = Corbel::OutPortCdr::_nil();
  ASSERT_TRUE(nv[0].value >>= in);
  ASSERT_TRUE(nv[1].value >>= out);
  EXPECT_FALSE(CORBA::is_nil(in));
  EXPECT_FALSE(CORBA::is_nil(out));
  // Two different references went in, so this fails if both entries ended up with the same one.
  EXPECT_FALSE(in->_is_equivalent(out));
}

TEST(NVUtilProperties, FromPropertiesGivesExactlyOneStringEntryPerLeaf)
{
  plinth::Properties prop;
  prop.setProperty("a.b", "1");
  prop.setProperty("a.c", "2");
  prop.setDefault("a.d", "fallback");
  prop.setProperty("x", "inner value");
  // Now "x" has both a value of its own and a child. Only leaves become entries, so "inner value"
  // is missing from the expected list while "x.y" is there. A default, as for "a.d", counts like a
  // set value.
  prop.setProperty("x.y", "3");

  // Six old entries against four leaves: the list has to shrink, and an old entry left standing
  // would show up as "<not a string>".
  SDOPackage::NVList nv = makeList({longNV("old1", 1), longNV("old2", 2), longNV("old3", 3),
                                    longNV("old4", 4), longNV("old5", 5), longNV("old6", 6)});
  NVUtil::copyFromProperties(nv, prop);

  const std::vector<std::pair<std::string, std::string>> expected = {{"a.b", "1"},
                                                                     {"a.c", "2"},
                                                                     {"a.d", "fallback"},
                                                                     {"x.y", "3"}};
  EXPECT_EQ(stringEntries(nv), expected);

  NVUtil::copyFromProperties(nv, plinth::Properties());
  EXPECT_EQ(nv.length(), 0u);
}

TEST(NVUtilProperties, ToPropertiesSetsStringEntriesOnlyAndKeepsOtherKeys)
{
  const SDOPackage::NVList nv =
    makeList({NVUtil::newNV("x.y", "1"), longNV("n", 5), NVUtil::newNVBool("flag", true),
              NVUtil::newNV("x.z", "2")});
  plinth::Properties prop;
  prop.setProperty("keep", "k");
  prop.setProperty("x.y", "old");
  NVUtil::copyToProperties(prop, nv);

  EXPECT_EQ(prop.getProperty("keep"), "k");
  EXPECT_EQ(prop.getProperty("x.y"), "1");
  EXPECT_EQ(prop.getProperty("x.z"), "2");
  // A skipped entry must not leave even an empty node behind, which is why this asks for the node
  // and not for its value.
  EXPECT_EQ(prop.findNode("n"), nullptr);
  EXPECT_EQ(prop.findNode("flag"), nullptr);

  const plinth::Properties fresh = NVUtil::toProperties(nv);
  EXPECT_EQ(fresh.propertyNames(), (std::vector<std::string>{"x.y", "x.z"}));
}

TEST(NVUtilProperties, RoundTripKeepsEveryLeaf)
{
  plinth::Properties prop;
  prop.setProperty("dataport.interface_type", "corba_cdr");
  prop.setProperty("dataport.dataflow_type", "push");
  // A leaf with an empty value must survive as well. Comparing the lists of names proves that the
  // key exists, which its empty value alone might not show.
  prop.setProperty("name", "");
  SDOPackage::NVList nv;
  NVUtil::copyFromProperties(nv, prop);
  const plinth::Properties back = NVUtil::toProperties(nv);
  EXPECT_EQ(back.propertyNames(), prop.propertyNames());
  for (const std::string& key : prop.propertyNames())
    {
      EXPECT_EQ(back.getProperty(key), prop.getProperty(key)) << key;
    }
}

// A remote caller's list becomes a tree only within the bounds: 1,024
// entries, names and string values of 64 KiB, names of 64 parts.
TEST(NVUtilProperties, CheckedCopyRefusesListsBeyondTheBoundsAndChangesNothing)
{
  const std::string text(64 * 1024, 'x');
  std::string parts64("p");
  // Starts from one part and adds 63 more, giving exactly 64 parts, the longest name allowed.
  for (int i = 1; i < 64; ++i)
    {
      parts64 += ".p";
    }
  SDOPackage::NVList wide;
  wide.length(1024);
  for (CORBA::ULong i = 0; i < wide.length(); ++i)
    {
      wide[i] = NVUtil::newNV(("w" + std::to_string(i)).c_str(), "1");
    }
  SDOPackage::NVList wider = wide;
  // Growing the sequence keeps the first 1,024 entries, so only the one beyond the bound has to be
  // filled in.
  wider.length(1025);
  wider[1024] = NVUtil::newNV("w1024", "1");

  struct Case
  {
    const char* what;
    SDOPackage::NVList nv;
    const char* reason;
  };
  // Most bounds are tried at the limit and just above it. The 60,000 dots stay below the 65,536
  // characters allowed, so it is the number of parts that refuses them. The last case holds a
  // number, which the plain copy would skip, and is refused for its name all the same.
  const std::vector<Case> cases = {
    {"1,024 entries", wide, nullptr},
    {"1,025 entries", wider, "too many properties"},
    {"64 parts, 64 KiB",
     makeList({NVUtil::newNV(parts64.c_str(), text.c_str()), NVUtil::newNV(text.c_str(), "v")}),
     nullptr},
    {"65 parts", makeList({NVUtil::newNV((parts64 + ".p").c_str(), "v")}),
     "property name of too many dot-separated parts"},
    {"60,000 dots", makeList({NVUtil::newNV(std::string(60000, '.').c_str(), "v")}),
     "property name of too many dot-separated parts"},
    {"a name over 64 KiB", makeList({NVUtil::newNV((text + "x").c_str(), "v")}),
     "property name too long"},
    {"a value over 64 KiB", makeList({NVUtil::newNV("k", (text + "x").c_str())}),
     "property value too long"},
    {"a deep name of a number", makeList({longNV((parts64 + ".p").c_str(), 1)}),
     "property name of too many dot-separated parts"},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      plinth::Properties prop;
      prop.setProperty("keep", "k");
      // The result is null when the list was taken over and otherwise the reason. EXPECT_STREQ
      // accepts null on both sides, so one comparison serves both outcomes.
      const char* reason = NVUtil::copyToPropertiesChecked(prop, c.nv);
      EXPECT_STREQ(reason, c.reason);
      EXPECT_STREQ(NVUtil::exceedsRemoteBounds(c.nv), c.reason);
      if (c.reason != nullptr)
        {
          EXPECT_EQ(prop.propertyNames(), std::vector<std::string>{"keep"});
        }
      else
        {
          // The names within each accepted list differ, so each entry adds one to the size, next
          // to "keep": 1 + 1,024 for the wide list and 1 + 2 for the long one. The nodes in
          // between, 63 of them in the deep name, are not counted.
          EXPECT_EQ(prop.size(), 1 + static_cast<int>(c.nv.length()));
        }
    }
  // The second argument replaces the bound on the number of entries, so 1,025 are accepted under
  // 2,048.
  EXPECT_STREQ(NVUtil::exceedsRemoteBounds(wider, 2048), nullptr);
}

TEST(NVUtilLookup, FirstEntryOfExactlyThatNameAnswers)
{
  const SDOPackage::NVList nv = makeList(
    {NVUtil::newNV("a", "1"), NVUtil::newNV("a", "2"), longNV("b", 7), NVUtil::newNV("c", "")});
  struct Case
  {
    const char* name;
    CORBA::Long index;
    bool isString;
    std::string text;
  };
  // An entry that is not a string and a missing one both give the empty text, like "c", which
  // really is empty. Only isString and the index tell the three apart.
  const std::vector<Case> cases = {
    {"a", 0, true, "1"},  {"b", 2, false, ""},   {"c", 3, true, ""},
    {"A", -1, false, ""}, {"a ", -1, false, ""}, {"", -1, false, ""},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(std::string("name '") + c.name + "'");
      EXPECT_EQ(NVUtil::find_index(nv, c.name), c.index);
      EXPECT_EQ(NVUtil::isString(nv, c.name), c.isString);
      EXPECT_EQ(NVUtil::toString(nv, c.name), c.text);
      if (c.index < 0)
        {
          // find reports a missing name by throwing a std::string, which a handler for
          // std::exception would not catch.
          try
            {
              NVUtil::find(nv, c.name);
              ADD_FAILURE() << "find did not throw";
            }
          catch (const std::string& e)
            {
              EXPECT_EQ(e, "Not found");
            }
        }
      else
        {
          // Comparing addresses shows that find returns a reference into the list itself and not
          // to a copy.
          EXPECT_EQ(&NVUtil::find(nv, c.name), &nv[c.index].value);
        }
    }

  EXPECT_TRUE(NVUtil::isStringValue(nv, "a", "1"));
  EXPECT_FALSE(NVUtil::isStringValue(nv, "a", "2"));
  EXPECT_FALSE(NVUtil::isStringValue(nv, "b", "7"));
  EXPECT_FALSE(NVUtil::isStringValue(nv, "missing", ""));
  // With a name given twice the two ways of reading disagree: a lookup takes the first entry,
  // while the conversion sets them in order, so the last value, "2", remains.
  EXPECT_EQ(NVUtil::toProperties(nv).getProperty("a"), "2");

  EXPECT_EQ(NVUtil::find_index(SDOPackage::NVList(), "a"), -1);
}

TEST(NVUtilList, AppendStringValueAddsEachNameOnce)
{
  struct Case
  {
    const char* what;
    SDOPackage::NVList before;
    const char* value;
    std::vector<std::pair<std::string, std::string>> after;
  };
  // Blanks around the pieces already in the list are ignored when comparing, but the new value is
  // taken as it is: "b" is found in "a, b ,c", while " b" is added to "a,b". An empty string
  // counts as one empty piece, hence ",b". Only the first entry of the name is looked at, even if
  // a later one holds the value.
  const std::vector<Case> cases = {
    {"name missing", makeList({NVUtil::newNV("other", "x")}), "b", {{"other", "x"}, {"list", "b"}}},
    {"one piece", makeList({NVUtil::newNV("list", "a")}), "b", {{"list", "a,b"}}},
    {"present among blanks",
     makeList({NVUtil::newNV("list", "a, b ,c")}),
     "b",
     {{"list", "a, b ,c"}}},
    {"value with a blank is not trimmed",
     makeList({NVUtil::newNV("list", "a,b")}),
     " b",
     {{"list", "a,b, b"}}},
    {"empty string", makeList({NVUtil::newNV("list", "")}), "b", {{"list", ",b"}}},
    {"second entry of the name untouched",
     makeList({NVUtil::newNV("list", "a"), NVUtil::newNV("list", "b")}),
     "b",
     {{"list", "a,b"}, {"list", "b"}}},
    {"entry holding no string", makeList({longNV("list", 3)}), "b", {{"list", "<not a string>"}}},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      SDOPackage::NVList nv = c.before;
      // The result is true in each of these cases, even where nothing was added, so it does not
      // say whether the list changed.
      EXPECT_TRUE(NVUtil::appendStringValue(nv, "list", c.value));
      EXPECT_EQ(stringEntries(nv), c.after);
    }
}

TEST(NVUtilList, AppendCopiesEverySourceEntryWithoutMerging)
{
  SDOPackage::NVList dest = makeList({NVUtil::newNV("a", "1")});
  const SDOPackage::NVList src = makeList({NVUtil::newNV("a", "2"), longNV("b", 3)});
  NVUtil::append(dest, src);

  const std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"},
                                                                     {"a", "2"},
                                                                     {"b", "<not a string>"}};
  EXPECT_EQ(stringEntries(dest), expected);
  EXPECT_EQ(src.length(), 2u);
  // The appended "a" stands behind the old one, so a lookup by name still answers with the old
  // value.
  EXPECT_EQ(NVUtil::toString(dest, "a"), "1");
  CORBA::Long l = 0;
  ASSERT_TRUE(dest[2].value >>= l);
  EXPECT_EQ(l, 3);
}

TEST(NVUtilText, OneLinePerEntryAndNonStringsMarked)
{
  const SDOPackage::NVList nv =
    makeList({NVUtil::newNV("a", "1"), NVUtil::newNVBool("b", true), NVUtil::newNV("c", "")});
  std::ostringstream out;
  EXPECT_EQ(&NVUtil::dump_to_stream(out, nv), &out);
  const std::string expected = "a: 1\nb: not a string value\nc: \n";
  EXPECT_EQ(out.str(), expected);
  // Without a name, toString gives the same text as the dump of the whole list. An empty string
  // still leaves the blank after its colon, and an empty list gives no line at all.
  EXPECT_EQ(NVUtil::toString(nv), expected);
  EXPECT_EQ(NVUtil::toString(SDOPackage::NVList()), "");
}
