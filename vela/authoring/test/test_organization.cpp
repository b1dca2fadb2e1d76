// The SDO organization servant through its CORBA reference: its id, owner,
// dependency, properties and members, with the exception texts tools see.

#include "SdoManagerEnvironment.h"
#include "SdoTestSupport.h"

#include <vela/detail/Organization_impl.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  using componenttest::Log;
  using componenttest::RecordingComponent;
  using sdotest::expectRaises;

  // Inserting a const char* copies the string into the Any, so the result stays valid after the
  // argument is gone.
  CORBA::Any text(const char* value)
  {
    CORBA::Any any;
    any <<= value;
    return any;
  }

  // The extracted pointer still belongs to the Any. It is turned into a std::string before
  // returning, so callers may drop the Any afterwards.
  std::string textOf(const CORBA::Any& any)
  {
    const char* value = "";
    any >>= value;
    return value;
  }

  // Flattens the property into "name=value" entries in sequence order, so a single comparison
  // checks names, values, order and repeated names together.
  std::vector<std::string> names(const SDOPackage::OrganizationProperty& prop)
  {
    std::vector<std::string> found;
    for (CORBA::ULong i = 0; i < prop.properties.length(); ++i)
      {
        found.push_back(std::string(prop.properties[i].name) + "=" +
                        textOf(prop.properties[i].value));
      }
    return found;
  }

  // A component that stands for a member SDO, and the organization under
  // test, owned by the first of them.
  class OrganizationTest : public ::testing::Test
  {
  protected:
    // The members are made first because the servant takes sdo(0) as its owner at construction.
    OrganizationTest()
    {
      for (const char* name : {"m0", "m1", "m2"})
        {
          m_members.emplace_back(
            new RecordingComponent(&sdotest::ManagerEnvironment::manager(), m_log));
          m_members.back()->setInstanceName(name);
        }
      m_servant = new SDOPackage::Organization_impl(sdo(0));
      // The _var releases its reference when it goes. The one from getObjRef() is therefore
      // duplicated, so that the fixture gives back only what it took.
      m_org = SDOPackage::Organization::_duplicate(m_servant->getObjRef());
    }
    // The servant is counted by reference and held by a raw pointer. It is first deactivated under
    // the id found through m_org, then the reference from its creation is dropped. m_servant must
    // not be used after that last call.
    ~OrganizationTest() override
    {
      PortableServer::POA_var poa = m_servant->_default_POA();
      PortableServer::ObjectId_var oid = poa->reference_to_id(m_org);
      poa->deactivate_object(oid);
      m_servant->_remove_ref();
    }

    // The caller gets the reference without a duplicate and must duplicate it before storing it in
    // anything that releases it, as list() does.
    SDOPackage::SDO_ptr sdo(std::size_t i) { return m_members[i]->getObjRef(); }
    // Builds a sequence from indices into m_members, keeping their order and repeats: {2, 0} gives
    // m2, m0, and {} gives an empty sequence.
    SDOPackage::SDOList list(std::vector<std::size_t> which)
    {
      SDOPackage::SDOList l;
      l.length(static_cast<CORBA::ULong>(which.size()));
      for (CORBA::ULong i = 0; i < which.size(); ++i)
        {
          // A sequence element takes over the reference assigned to it and releases it later,
          // hence the duplicate.
          l[i] = SDOPackage::SDO::_duplicate(sdo(which[i]));
        }
      return l;
    }
    std::vector<std::string> memberIds() { return sdotest::memberIds(m_org); }

    // Declared before m_members because the components are constructed with it; members are
    // destroyed in reverse order, so the log also goes after them.
    Log m_log;
    std::vector<std::unique_ptr<RecordingComponent>> m_members;
    SDOPackage::Organization_impl* m_servant;
    SDOPackage::Organization_var m_org;
  };

  TEST_F(OrganizationTest, ANewOrganization)
  {
    CORBA::String_var id = m_org->get_organization_id();
    CORBA::String_var again = m_org->get_organization_id();
    EXPECT_EQ(std::string(id).size(), 36u);
    EXPECT_STREQ(id, again);
    // This second organization is outside the fixture, so the test deactivates and releases it
    // itself, in the same order as the fixture's destructor.
    SDOPackage::Organization_impl* other = new SDOPackage::Organization_impl(sdo(1));
    CORBA::String_var otherId = other->get_organization_id();
    EXPECT_STRNE(id, otherId);
    PortableServer::POA_var poa = other->_default_POA();
    PortableServer::ObjectId_var oid = poa->reference_to_id(other->getObjRef());
    poa->deactivate_object(oid);
    other->_remove_ref();

    EXPECT_EQ(m_org->get_dependency(), SDOPackage::OWN);
    EXPECT_TRUE(memberIds().empty());
    SDOPackage::OrganizationProperty_var prop = m_org->get_organization_property();
    EXPECT_EQ(prop->properties.length(), 0u);
    // Each turn's _var releases the owner it received. The second turn would fail if get_owner()
    // had handed out the organization's own reference without a duplicate.
    for (int i = 0; i < 2; ++i)
      {
        SDOPackage::SDOSystemElement_var owner = m_org->get_owner();
        EXPECT_TRUE(owner->_is_equivalent(sdo(0)));
      }
  }

  TEST_F(OrganizationTest, OwnerAndDependency)
  {
    expectRaises<SDOPackage::InvalidParameter>(
      [&] { m_org->set_owner(SDOPackage::SDOSystemElement::_nil()); }, "set_owner()", "nil owner");
    // The refused nil must leave the owner given at construction in place.
    SDOPackage::SDOSystemElement_var owner = m_org->get_owner();
    EXPECT_TRUE(owner->_is_equivalent(sdo(0)));
    EXPECT_TRUE(m_org->set_owner(sdo(2)));
    owner = m_org->get_owner();
    EXPECT_TRUE(owner->_is_equivalent(sdo(2)));

    EXPECT_TRUE(m_org->set_dependency(SDOPackage::NO_DEPENDENCY));
    EXPECT_EQ(m_org->get_dependency(), SDOPackage::NO_DEPENDENCY);
  }

  TEST_F(OrganizationTest, Properties)
  {
    // The second "a" overwrites the first entry where it stands: a=1, b=2, then a=3 and c=4 give
    // a=3, b=2, c=4, not a new entry at the end.
    EXPECT_TRUE(m_org->set_organization_property_value("a", text("1")));
    EXPECT_TRUE(m_org->set_organization_property_value("b", text("2")));
    EXPECT_TRUE(m_org->set_organization_property_value("a", text("3")));
    EXPECT_TRUE(m_org->set_organization_property_value("c", text("4")));
    SDOPackage::OrganizationProperty_var prop = m_org->get_organization_property();
    EXPECT_EQ(names(prop.in()), (std::vector<std::string>{"a=3", "b=2", "c=4"}));
    CORBA::Any_var b = m_org->get_organization_property_value("b");
    EXPECT_EQ(textOf(b.in()), "2");

    EXPECT_TRUE(m_org->remove_organization_property("b"));
    prop = m_org->get_organization_property();
    EXPECT_EQ(names(prop.in()), (std::vector<std::string>{"a=3", "c=4"}));

    using SDOPackage::InvalidParameter;
    // "b" has just been removed, so it serves as the unknown name here and in the remove case
    // below. The get texts carry no method name, while those of set and remove begin with theirs.
    expectRaises<InvalidParameter>(
      [&] { CORBA::Any_var v = m_org->get_organization_property_value(""); }, "Empty name.",
      "get of an empty name");
    expectRaises<InvalidParameter>(
      [&] { CORBA::Any_var v = m_org->get_organization_property_value("b"); }, "Not found.",
      "get of an unknown name");
    expectRaises<InvalidParameter>([&] { m_org->set_organization_property_value("", text("x")); },
                                   "set_organization_property_value(): Enpty name.",
                                   "set of an empty name");
    expectRaises<InvalidParameter>([&] { m_org->remove_organization_property(""); },
                                   "remove_organization_property(): Enpty name.",
                                   "remove of an empty name");
    expectRaises<InvalidParameter>([&] { m_org->remove_organization_property("b"); },
                                   "remove_organization_property(): Not found.",
                                   "remove of an unknown name");

    // The whole property replaced; a name given twice is changed at its
    // first entry.
    SDOPackage::OrganizationProperty twice;
    twice.properties.length(2);
    twice.properties[0].name = "x";
    twice.properties[0].value <<= "1";
    twice.properties[1].name = "x";
    twice.properties[1].value <<= "2";
    EXPECT_TRUE(m_org->add_organization_property(twice));
    EXPECT_TRUE(m_org->set_organization_property_value("x", text("9")));
    prop = m_org->get_organization_property();
    // The entries a=3 and c=4 from before are gone too, which tells replacing from appending.
    EXPECT_EQ(names(prop.in()), (std::vector<std::string>{"x=9", "x=2"}));
  }

  TEST_F(OrganizationTest, Members)
  {
    // An empty list is accepted and adds nothing. The next two calls append without looking for
    // repeats, so {0, 1} and {1, 2} leave m1 in the list twice.
    EXPECT_TRUE(m_org->add_members(list({})));
    EXPECT_TRUE(m_org->add_members(list({0, 1})));
    EXPECT_TRUE(m_org->add_members(list({1, 2})));
    EXPECT_EQ(memberIds(), (std::vector<std::string>{"m0", "m1", "m1", "m2"}));

    using SDOPackage::InvalidParameter;
    expectRaises<InvalidParameter>([&] { m_org->remove_member(""); },
                                   "remove_member(): Enpty name.", "an empty id");
    // "m" is the beginning of each member's id, so this also shows that an id has to match in
    // full.
    expectRaises<InvalidParameter>([&] { m_org->remove_member("m"); },
                                   "remove_member(): Not found.", "an id no member has");
    EXPECT_NE(sdotest::ManagerEnvironment::log().find("remove_member(): Enpty name."),
              std::string::npos);

    // Only the first of two entries goes.
    EXPECT_TRUE(m_org->remove_member("m1"));
    EXPECT_EQ(memberIds(), (std::vector<std::string>{"m0", "m1", "m2"}));

    // A nil member is refused and changes nothing.
    SDOPackage::SDOList withNil = list({2});
    // Lengthening the sequence fills the new element with a nil reference, giving m2 followed by
    // nil. With the valid member in front, a call that stored entries before checking them all
    // would leave an extra m2 behind.
    withNil.length(2);
    expectRaises<InvalidParameter>([&] { m_org->add_members(withNil); },
                                   "add_members(): nil reference.", "add_members with nil");
    expectRaises<InvalidParameter>([&] { m_org->set_members(withNil); },
                                   "set_members(): nil reference.", "set_members with nil");
    EXPECT_EQ(memberIds(), (std::vector<std::string>{"m0", "m1", "m2"}));

    // The old members are dropped and the new ones keep the order given, m2 before m0; an empty
    // list then clears the organization.
    EXPECT_TRUE(m_org->set_members(list({2, 0})));
    EXPECT_EQ(memberIds(), (std::vector<std::string>{"m2", "m0"}));
    EXPECT_TRUE(m_org->set_members(list({})));
    EXPECT_TRUE(memberIds().empty());
  }

  TEST_F(OrganizationTest, AMemberThatIsGoneDoesNotHideTheOthers)
  {
    EXPECT_TRUE(m_org->set_members(list({0, 1, 2})));
    // m0 no longer answers.
    PortableServer::POA_var poa = m_members[0]->_default_POA();
    PortableServer::ObjectId_var oid = poa->reference_to_id(sdo(0));
    // The organization still holds a reference to m0, but calls through it now fail because no
    // servant is active under that id.
    poa->deactivate_object(oid);

    // m0 stands at the front, so the search for m2 has to get past a member that cannot answer.
    EXPECT_TRUE(m_org->remove_member("m2"));
    // Members are compared by reference because m0 can no longer be asked for its id. It stays in
    // the list at index 0, and m1 follows at index 1.
    SDOPackage::SDOList_var members = m_org->get_members();
    ASSERT_EQ(members->length(), 2u);
    EXPECT_TRUE(members[1]->_is_equivalent(sdo(1)));
    // With m0 still unreachable, an unknown id must end in InvalidParameter and not in the system
    // exception from the failed call.
    EXPECT_THROW(m_org->remove_member("m9"), SDOPackage::InvalidParameter);
  }
}
