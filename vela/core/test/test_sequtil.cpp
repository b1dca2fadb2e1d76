// Sequence helpers (search, growth, removal, walking, references as text).

#include <testkit/TestOrb.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/NVUtil.h>
#include <vela/idl/Corbel.hh>
#include <vela/idl/RTC.hh>

#include <vela/core/test/SeqUtilTest.hh>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  // Every entry gets the same value, since these tests tell entries apart by name only.
  SDOPackage::NVList named(const std::vector<std::string>& names)
  {
    SDOPackage::NVList nv;
    for (const std::string& name : names)
      {
        CORBA_SeqUtil::push_back(nv, NVUtil::newNV(name.c_str(), "v"));
      }
    return nv;
  }

  std::vector<std::string> namesOf(const SDOPackage::NVList& nv)
  {
    std::vector<std::string> names;
    for (CORBA::ULong i = 0; i < nv.length(); ++i)
      {
        names.emplace_back(nv[i].name.in());
      }
    return names;
  }

  // Accepts entries whose name is in the set, and remembers what it saw.
  struct NameIn
  {
    std::vector<std::string> accepted;
    // A pointer, so the record lands in the caller's vector even if the predicate is copied, and
    // can be written from the const call operator. Null turns recording off.
    std::vector<std::string>* seen;
    bool operator()(const SDOPackage::NameValue& nv) const
    {
      if (seen != nullptr)
        {
          seen->emplace_back(nv.name.in());
        }
      for (const std::string& a : accepted)
        {
          if (a == nv.name.in())
            {
              return true;
            }
        }
      return false;
    }
  };

  struct CollectNames
  {
    std::vector<std::string> names;
    void operator()(const SDOPackage::NameValue& nv) { names.emplace_back(nv.name.in()); }
  };

  // Counts the references held to it: the object itself holds one.
  class Counted : public virtual SeqUtilTest::Counted
  {
  public:
    // The tests keep these objects on the stack, so dropping a reference only lowers the count and
    // never deletes.
    void _add_ref() override { ++refs; }
    void _remove_ref() override { --refs; }
    int refs{1};
  };
}

TEST(SeqUtilFind, FirstAcceptedIndexAndNoFurtherElementsTried)
{
  const SDOPackage::NVList nv = named({"a", "b", "a", "c"});
  struct Case
  {
    std::vector<std::string> accepted;
    CORBA::Long index;
    std::vector<std::string> tried;
  };
  // The order of the sequence decides, not that of the accepted names: with c and b accepted, b at
  // index 1 is found first and c at index 3 is never tried. Without a match the whole sequence is
  // tried and the result is -1.
  const std::vector<Case> cases = {
    {{"a"}, 0, {"a"}},
    {{"c", "b"}, 1, {"a", "b"}},
    {{"c"}, 3, {"a", "b", "a", "c"}},
    {{"z"}, -1, {"a", "b", "a", "c"}},
  };
  for (const Case& c : cases)
    {
      std::vector<std::string> tried;
      EXPECT_EQ(CORBA_SeqUtil::find(nv, NameIn{c.accepted, &tried}), c.index);
      EXPECT_EQ(tried, c.tried);
    }
  EXPECT_EQ(CORBA_SeqUtil::find(SDOPackage::NVList(), NameIn{{"a"}, nullptr}), -1);
}

TEST(SeqUtilErase, RemovesOneElementAndClosesTheGap)
{
  struct Case
  {
    std::vector<std::string> before;
    CORBA::ULong index;
    std::vector<std::string> after;
  };
  // An index equal to the length, or beyond it, leaves the sequence alone. 0xFFFFFFFF is also what
  // find's -1 becomes when converted to CORBA::ULong.
  const std::vector<Case> cases = {
    {{"A", "B", "C"}, 0, {"B", "C"}},
    {{"A", "B", "C"}, 1, {"A", "C"}},
    {{"A", "B", "C"}, 2, {"A", "B"}},
    {{"A", "B", "C"}, 3, {"A", "B", "C"}},
    {{"A", "B", "C"}, 0xFFFFFFFFu, {"A", "B", "C"}},
    {{}, 0, {}},
  };
  for (const Case& c : cases)
    {
      SDOPackage::NVList nv = named(c.before);
      CORBA_SeqUtil::erase(nv, c.index);
      EXPECT_EQ(namesOf(nv), c.after) << "index " << c.index;
    }
}

TEST(SeqUtilErase, EraseIfRemovesOnlyTheFirstMatch)
{
  SDOPackage::NVList nv = named({"A", "B", "C"});
  // Both A and C are accepted, yet only A goes, being the first match; C stays.
  CORBA_SeqUtil::erase_if(nv, NameIn{{"A", "C"}, nullptr});
  EXPECT_EQ(namesOf(nv), (std::vector<std::string>{"B", "C"}));
  CORBA_SeqUtil::erase_if(nv, NameIn{{"Z"}, nullptr});
  EXPECT_EQ(namesOf(nv), (std::vector<std::string>{"B", "C"}));
}

TEST(SeqUtilWalk, ForEachVisitsInOrderAndReturnsTheVisitor)
{
  SDOPackage::NVList nv = named({"x", "y", "z"});
  EXPECT_EQ(CORBA_SeqUtil::for_each(nv, CollectNames()).names,
            (std::vector<std::string>{"x", "y", "z"}));
  // The same walk through a const reference, which must accept a sequence that cannot be modified.
  const SDOPackage::NVList& constNv = nv;
  EXPECT_EQ(CORBA_SeqUtil::for_each(constNv, CollectNames()).names.size(), 3u);

  const SDOPackage::NVList none;
  const NVUtil::to_prop empty = CORBA_SeqUtil::for_each(none, NVUtil::to_prop());
  EXPECT_TRUE(empty.m_prop.propertyNames().empty());
}

TEST(SeqUtilGrow, PushBackCopiesStructuresAndPushBackListAppendsInOrder)
{
  SDOPackage::NameValue entry = NVUtil::newNV("first", "1");
  SDOPackage::NVList nv;
  CORBA_SeqUtil::push_back(nv, entry);
  // The member takes ownership of the duplicated string and frees its old one. The pushed element
  // still reads "first", so it has a string of its own.
  entry.name = CORBA::string_dup("changed");
  EXPECT_EQ(namesOf(nv), (std::vector<std::string>{"first"}));

  const SDOPackage::NVList more = named({"second", "third"});
  // The source is compared afterwards too, because appending must copy its entries, not move them
  // out.
  CORBA_SeqUtil::push_back_list(nv, more);
  EXPECT_EQ(namesOf(nv), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(namesOf(more), (std::vector<std::string>{"second", "third"}));

  CORBA_SeqUtil::push_back_list(nv, SDOPackage::NVList());
  EXPECT_EQ(nv.length(), 3u);
}

TEST(SeqUtilReferences, PlainPointersAreHandedOverAndHoldersDuplicated)
{
  // Declared outside the block that holds the sequence, so both objects outlive every reference to
  // them and the final counts can be read.
  Counted a;
  Counted b;
  {
    SeqUtilTest::CountedList seq;
    // _duplicate raises the count from 1 to 2 and push_back takes that reference over; a further
    // duplicate inside would show as 3.
    CORBA_SeqUtil::push_back(seq, SeqUtilTest::Counted::_duplicate(&a));
    EXPECT_EQ(a.refs, 2) << "the duplicate passed in is the one the sequence holds";
    {
      // The holder releases its reference at the end of this block, so the sequence needs one of
      // its own: b goes from 1 to 2 with the holder, to 3 with the push, and back to 2.
      SeqUtilTest::Counted_var holder = SeqUtilTest::Counted::_duplicate(&b);
      CORBA_SeqUtil::push_back(seq, holder);
      EXPECT_EQ(b.refs, 3) << "holder and sequence each hold one";
    }
    EXPECT_EQ(b.refs, 2);

    // Removing index 0 moves b down into a's slot, which must release a once and leave b's count
    // as it was.
    CORBA_SeqUtil::erase(seq, 0);
    EXPECT_EQ(a.refs, 1) << "an erased element is released";
    EXPECT_EQ(b.refs, 2) << "moving an element down neither leaks nor drops it";
  }
  EXPECT_EQ(b.refs, 1) << "the sequence releases what it holds";
}

TEST(SeqUtilReferences, PushBackListGivesTheDestinationItsOwnDuplicates)
{
  Counted a;
  Counted b;
  SeqUtilTest::CountedList src;
  CORBA_SeqUtil::push_back(src, SeqUtilTest::Counted::_duplicate(&a));
  CORBA_SeqUtil::push_back(src, SeqUtilTest::Counted::_duplicate(&b));
  {
    SeqUtilTest::CountedList dest;
    // Each object now counts three: its own reference, one in src and one in dest. The counts show
    // that the pointers found in dest are not merely borrowed from src.
    CORBA_SeqUtil::push_back_list(dest, src);
    ASSERT_EQ(dest.length(), 2u);
    EXPECT_EQ(dest[0].in(), &a);
    EXPECT_EQ(dest[1].in(), &b);
    EXPECT_EQ(a.refs, 3);
    EXPECT_EQ(b.refs, 3);
    EXPECT_EQ(src.length(), 2u);

    // Clearing dest gives back only its own references, 3 to 2, while src keeps its elements until
    // it is cleared in turn, 2 to 1.
    CORBA_SeqUtil::clear(dest);
    EXPECT_EQ(dest.length(), 0u);
    EXPECT_EQ(a.refs, 2);
    EXPECT_EQ(b.refs, 2);
  }
  CORBA_SeqUtil::clear(src);
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(b.refs, 1);
}

TEST(SeqUtilReferences, RefToVstringGivesTheOrbsTextOfEachReference)
{
  CORBA::ORB_ptr orb = testkit::orb();
  // Makes a reference with the port service's repository ID without activating a servant, which is
  // enough for turning it into text.
  CORBA::Object_var obj = testkit::poa()->create_reference(RTC::PortService::_PD_repoId);
  RTC::PortServiceList ports;
  CORBA_SeqUtil::push_back(ports, RTC::PortService::_narrow(obj));
  // A nil reference has a text form too, so the result keeps one entry per element, in the same
  // positions.
  CORBA_SeqUtil::push_back(ports, RTC::PortService::_nil());

  const std::vector<std::string> texts = CORBA_SeqUtil::refToVstring(ports);
  ASSERT_EQ(texts.size(), 2u);
  CORBA::String_var expected0 = orb->object_to_string(obj);
  CORBA::String_var expected1 = orb->object_to_string(CORBA::Object::_nil());
  EXPECT_EQ(texts[0], expected0.in());
  EXPECT_EQ(texts[1], expected1.in());
  // Reading the text back may give another local object for the same target, so the two are
  // compared by equivalence, not by pointer.
  CORBA::Object_var back = orb->string_to_object(texts[0].c_str());
  EXPECT_TRUE(back->_is_equivalent(obj));

  EXPECT_TRUE(CORBA_SeqUtil::refToVstring(RTC::PortServiceList()).empty());
}
