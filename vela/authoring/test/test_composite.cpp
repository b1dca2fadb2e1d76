// The shared-context composite made through the manager from its factory:
// two components of this process join it and run in its context, their
// exported ports become its ports and carry data in and out, membership
// changes through the organization's CORBA operations, and deleting the
// composite gives every member its own context back.

#include "PortTestSupport.h"
#include "SdoManagerEnvironment.h"
#include "SdoTestSupport.h"

#include <vela/InPort.h>
#include <vela/OutPort.h>
#include <vela/detail/PeriodicECSharedComposite.h>

#include <testkit/WaitFor.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  using sdotest::expectRaises;
  using sdotest::ManagerEnvironment;
  using sdotest::SdoTestComponent;

  // Asks the component for a fresh profile at call time, so two calls around a change show the
  // port list before and after it. Exported ports appear under the member's name and the port's
  // name joined by a dot.
  std::vector<std::string> portNames(RTC::RTObject_ptr comp)
  {
    RTC::ComponentProfile_var profile = comp->get_component_profile();
    std::vector<std::string> names;
    for (CORBA::ULong i = 0; i < profile->port_profiles.length(); ++i)
      {
        names.push_back(static_cast<const char*>(profile->port_profiles[i].name));
      }
    return names;
  }

  //! Whether the component's profile lists a port of that name.
  bool hasPort(RTC::RTObject_ptr comp, const std::string& name)
  {
    // Kept in a local because both iterators must come from the same vector; two separate calls to
    // portNames would give two unrelated ones.
    const std::vector<std::string> names = portNames(comp);
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  //! The component's port of that name, as its port list hands it out;
  //! nil when it has none.
  RTC::PortService_ptr portOf(RTC::RTObject_ptr comp, const std::string& name)
  {
    RTC::PortServiceList_var ports = comp->get_ports();
    for (CORBA::ULong i = 0; i < ports->length(); ++i)
      {
        RTC::PortProfile_var profile = ports[i]->get_port_profile();
        if (name == static_cast<const char*>(profile->name))
          {
            // The list releases its references when this function returns, so the caller gets a
            // reference of its own and must release it, here by putting it in a _var.
            return RTC::PortService::_duplicate(ports[i]);
          }
      }
    return RTC::PortService::_nil();
  }

  //! Connects two data ports as a tool does, through the first; the
  //! connection id, empty on failure.
  std::string connect(RTC::PortService_ptr first, RTC::PortService_ptr second)
  {
    // The input buffer of 1024 leaves room for a slow reader: at 100 Hz, with one value per cycle,
    // it takes about ten seconds to fill.
    RTC::ConnectorProfile profile =
      porttest::profileOf({first, second}, {},
                          {{"dataport.dataflow_type", "push"},
                           {"dataport.interface_type", "corba_cdr"},
                           {"dataport.subscription_type", "flush"},
                           {"dataport.inport.buffer.length", "1024"}});
    // The profile goes in and comes back through the same argument; the connector id read from it
    // below is what disconnect needs later.
    if (first->connect(profile) != RTC::RTC_OK)
      {
        return std::string();
      }
    return std::string(profile.connector_id);
  }

  // The first context the component owns; it must own at least one. The caller receives its own
  // reference, which has to be released.
  RTC::ExecutionContext_ptr ownContext(RTC::RTObject_ptr comp)
  {
    RTC::ExecutionContextList_var ecs = comp->get_owned_contexts();
    return RTC::ExecutionContext::_duplicate(ecs[0]);
  }

  bool ownContextRuns(RTC::RTObject_ptr comp)
  {
    RTC::ExecutionContext_var ec = ownContext(comp);
    return ec->is_running();
  }

  // Turns borrowed references into a list that owns its elements. The duplicate is needed because
  // the list releases what it holds when destroyed, while the callers' _vars still hold theirs.
  SDOPackage::SDOList sdoList(const std::vector<SDOPackage::SDO_ptr>& refs)
  {
    SDOPackage::SDOList list;
    list.length(static_cast<CORBA::ULong>(refs.size()));
    for (CORBA::ULong i = 0; i < refs.size(); ++i)
      {
        list[i] = SDOPackage::SDO::_duplicate(refs[i]);
      }
    return list;
  }

  // Two members A and B, and a composite at 100 Hz made with both names,
  // a name no component has, and A's port "out" exported.
  class CompositeTest : public ::testing::Test
  {
  protected:
    // The members come first because their instance names go into the composite's creation
    // arguments. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
      m_a = sdotest::createSdoTest();
      m_b = sdotest::createSdoTest();
      ASSERT_TRUE(m_a != nullptr && m_b != nullptr);
      m_aName = m_a->getInstanceName();
      m_bName = m_b->getInstanceName();
      // Holding a counted reference apart from the raw pointer lets the tests go through CORBA as
      // a remote tool would.
      m_aRef = RTC::RTObject::_duplicate(m_a->getObjRef());
      m_bRef = RTC::RTObject::_duplicate(m_b->getObjRef());

      // For members named A and B this gives "members=A, nobody, B" and "exported_ports=A.out".
      // The spaces after the commas and the unknown name are deliberate input: the tests expect
      // exactly A and B as members.
      const std::string args = "PeriodicECSharedComposite?exec_cxt.periodic.rate=100"
                               "&conf.default.members=" +
                               m_aName + ", nobody, " + m_bName +
                               "&conf.default.exported_ports=" + m_aName + ".out";
      RTC::RTObject_impl* composite = RTC::Manager::instance().createComponent(args.c_str());
      ASSERT_NE(composite, nullptr);
      m_compositeName = composite->getInstanceName();
      m_composite = RTC::RTObject::_duplicate(composite->getObjRef());
      SDOPackage::OrganizationList_var owned = m_composite->get_owned_organizations();
      // Must be fatal, as the next line reads the first element.
      ASSERT_EQ(owned->length(), 1u);
      m_org = SDOPackage::Organization::_duplicate(owned[0]);
      // ownContext already returns a reference to be released, so the _var takes it over without
      // another duplicate.
      m_shared = ownContext(m_composite);
    }

    // Takes the composite down before its members. It goes by name, not by pointer, since a test
    // may have deleted the composite already and a stale pointer could not tell.
    void TearDown() override
    {
      for (const std::string& name : {m_compositeName, m_aName, m_bName})
        {
          if (RTC::Manager::instance().getComponent(name.c_str()) != nullptr)
            {
              RTC::Manager::instance().deleteComponent(name.c_str());
            }
        }
    }

    std::vector<std::string> memberIds() { return sdotest::memberIds(m_org); }

    CORBA::ULong participants()
    {
      // The profile with the participants belongs to the service interface, while m_shared is held
      // as the plain context type, hence the narrowing.
      RTC::ExecutionContextService_var ecs = RTC::ExecutionContextService::_narrow(m_shared);
      RTC::ExecutionContextProfile_var profile = ecs->get_profile();
      return profile->participants.length();
    }

    bool inSharedContext(RTC::RTObject_ptr comp)
    {
      RTC::ExecutionContextList_var ecs = comp->get_participating_contexts();
      for (CORBA::ULong i = 0; i < ecs->length(); ++i)
        {
          // Two references to one object may be different local pointers, so they are compared by
          // the object they denote.
          if (ecs[i]->_is_equivalent(m_shared))
            {
              return true;
            }
        }
      return false;
    }

    bool inOrganization(RTC::RTObject_ptr comp)
    {
      SDOPackage::OrganizationList_var orgs = comp->get_organizations();
      // The exact length also catches a component still listed in an earlier organization, or
      // entered twice in this one.
      return orgs->length() == 1 && orgs[0]->_is_equivalent(m_org);
    }

    //! Whether the component runs cycles from now on.
    static bool executes(SdoTestComponent* comp)
    {
      // Counts from a snapshot, so cycles already run do not satisfy it: from 10 it waits for 13.
      // A cycle under way at the snapshot can add one, not the three needed.
      const long before = comp->executions;
      return testkit::waitFor([&] { return comp->executions > before + 2; });
    }

    // Reads the stored property in this process instead of asking over CORBA. The composite must
    // still exist, since the lookup result is used at once.
    std::string exportedPorts()
    {
      return RTC::Manager::instance()
        .getComponent(m_compositeName.c_str())
        ->getProperties()
        .getProperty("conf.default.exported_ports");
    }

    // Not deleted through these pointers: the manager removes the components by name in TearDown.
    SdoTestComponent* m_a = nullptr;
    SdoTestComponent* m_b = nullptr;
    std::string m_aName, m_bName, m_compositeName;
    RTC::RTObject_var m_aRef, m_bRef, m_composite;
    SDOPackage::Organization_var m_org;
    RTC::ExecutionContext_var m_shared;
  };

  TEST_F(CompositeTest, MembersRunInTheCompositesContext)
  {
    // The order is that of the configured list, with the unknown name dropped and no gap left.
    EXPECT_EQ(memberIds(), (std::vector<std::string>{m_aName, m_bName}));
    for (RTC::RTObject_ptr member : {m_aRef.in(), m_bRef.in()})
      {
        EXPECT_FALSE(ownContextRuns(member));
        EXPECT_TRUE(inSharedContext(member));
        EXPECT_TRUE(inOrganization(member));
      }
    // Each member takes part once.
    EXPECT_EQ(participants(), 2u);

    // A's "out" is a port of the composite now, the very port of A.
    EXPECT_TRUE(hasPort(m_composite, m_aName + ".out"));
    // Exporting works port by port: naming A's "out" brings in neither A's other port nor B's port
    // of the same name.
    EXPECT_FALSE(hasPort(m_composite, m_aName + ".in"));
    EXPECT_FALSE(hasPort(m_composite, m_bName + ".out"));
    EXPECT_NE(ManagerEnvironment::log().find("Port " + m_aName + ".out was delegated."),
              std::string::npos);

    // Only the composite is activated; that A and B start running shows the activation is passed
    // on to them.
    ASSERT_EQ(m_shared->activate_component(m_composite), RTC::RTC_OK);
    EXPECT_TRUE(executes(m_a));
    EXPECT_TRUE(executes(m_b));
    // Compared after both have executed, so both have a thread recorded. Equal ids mean one thread
    // runs both members.
    EXPECT_EQ(m_a->thread.load(), m_b->thread.load());
    EXPECT_NE(ManagerEnvironment::log().find("2 member RTCs were activated."), std::string::npos);

    // The composite's own pass does not wait for its members: loosely
    // bounded, far below the context's thousand polls.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_shared->deactivate_component(m_composite), RTC::RTC_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, testkit::scaled(std::chrono::seconds(1)));
    // Polled, because the deactivation may return before the members have reached the inactive
    // state.
    EXPECT_TRUE(testkit::waitFor([&] {
      return m_shared->get_component_state(m_aRef) == RTC::INACTIVE_STATE &&
             m_shared->get_component_state(m_bRef) == RTC::INACTIVE_STATE;
    }));
  }

  TEST_F(CompositeTest, ChangedExportedPortsAreWithdrawnAndDelegated)
  {
    SDOPackage::Configuration_var config = m_composite->get_configuration();
    SDOPackage::ConfigurationSet values;
    values.id = "default";
    // One entry is sent, and its value replaces the old list instead of adding to it, so A's port
    // has to disappear.
    values.configuration_data.length(1);
    values.configuration_data[0].name = "exported_ports";
    // The long form of B's port name is shortened on the way in.
    values.configuration_data[0].value <<= (m_bName + ".rtc.in").c_str();
    EXPECT_TRUE(config->set_configuration_set_values(values));

    // Checked without waiting: the ports must have changed by the time the configuration call
    // returns.
    EXPECT_FALSE(hasPort(m_composite, m_aName + ".out"));
    EXPECT_TRUE(hasPort(m_composite, m_bName + ".in"));
    const std::string log = ManagerEnvironment::log();
    EXPECT_NE(log.find("remove ports: " + m_aName + ".out"), std::string::npos);
    EXPECT_NE(log.find("add    ports: " + m_bName + ".in"), std::string::npos);

    // A new set counts as a change as well; only "default" says what is
    // exported.
    values.id = "other";
    // Names A's port on purpose: were the new set applied, "out" would come back and B's "in"
    // would go.
    values.configuration_data[0].value <<= (m_aName + ".out").c_str();
    EXPECT_TRUE(config->add_configuration_set(values));
    EXPECT_TRUE(hasPort(m_composite, m_bName + ".in"));
    EXPECT_FALSE(hasPort(m_composite, m_aName + ".out"));
  }

  TEST_F(CompositeTest, ExportedPortsCarryDataBothWays)
  {
    // Out of the composite: A writes its count on "out" every cycle.
    RTC::PortService_var exportedOut = portOf(m_composite, m_aName + ".out");
    ASSERT_FALSE(CORBA::is_nil(exportedOut));
    // The port is bound to this variable and read() stores into it, so it is declared first and
    // outlives the port.
    RTC::TimedLong inValue{};
    RTC::InPort<RTC::TimedLong> in("in", inValue);
    porttest::initPort(in);
    const std::string outId = connect(exportedOut, in.getPortRef());
    ASSERT_FALSE(outId.empty());

    // Into the composite: B's "in" is exported as well.
    SDOPackage::Configuration_var config = m_composite->get_configuration();
    const std::string both = m_aName + ".out, " + m_bName + ".in";
    // A's port is named again because the value replaces the whole list; leaving it out would
    // withdraw the port just connected.
    ASSERT_TRUE(config->set_configuration_set_values(
      sdotest::set("default", {{"exported_ports", both.c_str()}})));
    // Can be looked up only after the change above, as B's "in" was not exported at the start.
    RTC::PortService_var exportedIn = portOf(m_composite, m_bName + ".in");
    ASSERT_FALSE(CORBA::is_nil(exportedIn));
    RTC::TimedLong outValue{};
    RTC::OutPort<RTC::TimedLong> out("out", outValue);
    porttest::initPort(out);
    const std::string inId = connect(exportedIn, out.getPortRef());
    ASSERT_FALSE(inId.empty());

    // Activation waits until both connections stand, otherwise A's first counts would be written
    // with nobody listening.
    ASSERT_EQ(m_shared->activate_component(m_composite), RTC::RTC_OK);
    std::vector<CORBA::Long> fromA;
    EXPECT_TRUE(testkit::waitFor([&] {
      // Empties what has arrived at every poll and keeps it across polls, so the total may pass
      // 20.
      while (in.isNew() && in.read())
        {
          fromA.push_back(inValue.data);
        }
      return fromA.size() >= 20;
    }));
    // Connected before A's first cycle: every count from the first on.
    std::vector<CORBA::Long> counts(fromA.size());
    // Sized by what arrived: 23 values must be 0 to 22. A lost, repeated or reordered count breaks
    // the equality.
    std::iota(counts.begin(), counts.end(), 0);
    EXPECT_EQ(fromA, counts);

    // B takes its input while it runs, so it must be seen executing before anything is sent to it.
    ASSERT_TRUE(executes(m_b));
    std::vector<CORBA::Long> sent;
    for (CORBA::Long i = 1; i <= 20; ++i)
      {
        // Values over 16 bits and negative ones show mixed-up bytes.
        outValue.data = (i % 2 == 0 ? 1 : -1) * i * 70001;
        ASSERT_TRUE(out.write()) << i;
        sent.push_back(outValue.data);
      }
    // Waits for the number first; the comparison after it then checks values and order, and fails
    // on a surplus one too.
    EXPECT_TRUE(testkit::waitFor([&] { return m_b->received().size() >= sent.size(); }));
    EXPECT_EQ(m_b->received(), sent);

    // Done while the local ports still exist, each connection ended by its id through the
    // composite's side.
    EXPECT_EQ(exportedOut->disconnect(outId.c_str()), RTC::RTC_OK);
    EXPECT_EQ(exportedIn->disconnect(inId.c_str()), RTC::RTC_OK);
  }

  TEST_F(CompositeTest, RemovingOneMemberLeavesTheOtherRunning)
  {
    ASSERT_EQ(m_shared->activate_component(m_composite), RTC::RTC_OK);
    ASSERT_TRUE(executes(m_a));
    ASSERT_TRUE(executes(m_b));

    // Members are removed by instance name. The checks that follow do not wait, so the member must
    // be fully released when the call returns.
    EXPECT_TRUE(m_org->remove_member(m_aName.c_str()));
    EXPECT_EQ(memberIds(), (std::vector<std::string>{m_bName}));
    EXPECT_TRUE(ownContextRuns(m_aRef));
    EXPECT_FALSE(inSharedContext(m_aRef));
    EXPECT_FALSE(inOrganization(m_aRef));
    EXPECT_FALSE(hasPort(m_composite, m_aName + ".out"));
    // Removing A also takes its port out of the stored configuration; as it was the sole entry,
    // nothing remains.
    EXPECT_EQ(exportedPorts(), "");
    EXPECT_TRUE(executes(m_b));
    EXPECT_TRUE(inSharedContext(m_bRef));
    EXPECT_EQ(participants(), 1u);

    // It can join again.
    EXPECT_TRUE(m_org->add_members(sdoList({m_aRef.in()})));
    // A member that rejoins goes to the end, so the order is now B, A and not the configured A, B.
    EXPECT_EQ(memberIds(), (std::vector<std::string>{m_bName, m_aName}));
    EXPECT_FALSE(ownContextRuns(m_aRef));
    EXPECT_TRUE(inSharedContext(m_aRef));
    EXPECT_EQ(participants(), 2u);
  }

  TEST_F(CompositeTest, DeletingTheCompositeRestartsEveryMember)
  {
    // Makes the deletion happen with the members active, the harder case for handing their
    // contexts back.
    ASSERT_EQ(m_shared->activate_component(m_composite), RTC::RTC_OK);
    ASSERT_TRUE(executes(m_a));
    RTC::Manager::instance().deleteComponent(m_compositeName.c_str());

    for (RTC::RTObject_ptr member : {m_aRef.in(), m_bRef.in()})
      {
        EXPECT_TRUE(ownContextRuns(member));
        SDOPackage::OrganizationList_var orgs = member->get_organizations();
        EXPECT_EQ(orgs->length(), 0u);
        RTC::ExecutionContextList_var joined = member->get_participating_contexts();
        // A member's own context is not counted among those it participates in, so zero means it
        // has left the shared one.
        EXPECT_EQ(joined->length(), 0u);
      }
    // Neither the composite nor its organization answers any more.
    EXPECT_TRUE(m_composite->_non_existent());
    EXPECT_TRUE(m_org->_non_existent());
  }

  // The cases run one after another on the same composite, so the state must hold after each
  // refusal, not just at the end.
  TEST_F(CompositeTest, BadMemberListsChangeNothing)
  {
    RTC::ExecutionContextService_var context = RTC::ExecutionContextService::_narrow(m_shared);
    // An organization is no SDO, so a checked narrow would yield nil and repeat the "nil" case.
    // The unchecked one keeps a live reference of the wrong kind.
    SDOPackage::SDO_var notAComponent = SDOPackage::SDO::_unchecked_narrow(m_org);
    SDOPackage::SDO_var aContext = SDOPackage::SDO::_unchecked_narrow(m_shared);
    SDOPackage::SDOList withNil = sdoList({m_aRef.in()});
    // Growing the list leaves the new second element nil. The valid A before it shows that nothing
    // is applied before the whole list is checked.
    withNil.length(2);
    SDOPackage::SDOList thousand;
    thousand.length(1000);
    for (CORBA::ULong i = 0; i < thousand.length(); ++i)
      {
        // The same component a thousand times: the expected text speaks of too many members, so
        // the size has to be judged before duplicates.
        thousand[i] = SDOPackage::SDO::_duplicate(m_bRef);
      }

    // `what` labels a failure, `call` makes the request and `description` is the exception text
    // expected. The calls capture the lists above by reference, so those must outlive the table.
    struct Case
    {
      const char* what;
      std::function<void()> call;
      std::string description;
    };
    const std::vector<Case> cases = {
      {"nil", [&] { m_org->set_members(withNil); }, "set_members(): nil reference."},
      {"organization", [&] { m_org->add_members(sdoList({notAComponent.in()})); },
       "add_members(): not a component of this process."},
      {"context", [&] { m_org->set_members(sdoList({aContext.in()})); },
       "set_members(): not a component of this process."},
      {"itself", [&] { m_org->add_members(sdoList({m_composite.in()})); },
       "add_members(): the composite itself."},
      {"twice",
       [&] {
         // A is a member already, which set_members accepts; what it refuses is the repetition
         // within the list.
         m_org->set_members(sdoList({m_aRef.in(), m_aRef.in()}));
       },
       "set_members(): a component listed twice."},
      {"member", [&] { m_org->add_members(sdoList({m_bRef.in()})); },
       "add_members(): already a member."},
      {"thousand", [&] { m_org->set_members(thousand); }, "set_members(): too many members."},
      {"empty id", [&] { m_org->remove_member(""); }, "remove_member(): Enpty name."},
      // Members are matched by their whole instance name.
      {"prefix", [&] { m_org->remove_member(m_aName.substr(0, m_aName.size() - 1).c_str()); },
       "remove_member(): Not found."},
    };
    for (const Case& c : cases)
      {
        expectRaises<SDOPackage::InvalidParameter>(c.call, c.description, c.what);
        EXPECT_EQ(memberIds(), (std::vector<std::string>{m_aName, m_bName})) << c.what;
        EXPECT_EQ(participants(), 2u) << c.what;
        EXPECT_TRUE(hasPort(m_composite, m_aName + ".out")) << c.what;
        // A's own context still stopped shows that the refused call did not release it even for a
        // moment that lasted.
        EXPECT_FALSE(ownContextRuns(m_aRef)) << c.what;
      }
  }
}
