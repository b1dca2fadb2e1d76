// A component driven from another process: component_probe serves one
// component initialised in its own periodic context; this test reaches it
// over IIOP on 127.0.0.1, reads its profile, asks its SDO operations,
// activates it, watches its cycles count up, deactivates it and makes it
// exit, then checks the order in which its callbacks and listeners ran.

#include <vela/idl/RTC.hh>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testkit/ManagerProcess.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

namespace
{
  // component_probe with the test manager options of testkit and no
  // naming.
  class Probe : public testkit::ManagerProcess
  {
  public:
    Probe() : ManagerProcess({COMPONENT_PROBE_PATH}, {}) {}

    //! The values of every "event: " line.
    std::vector<std::string> events()
    {
      // The search runs on one copy of the output taken here, so events printed later are not
      // seen. The test calls this after the probe has exited, when the list is complete.
      std::vector<std::string> found;
      const std::string out = output();
      const std::string marker = "event: ";
      for (std::string::size_type pos = out.find(marker); pos != std::string::npos;
           pos = out.find(marker, pos + 1))
        {
          const std::string::size_type start = pos + marker.size();
          // A last line without a newline still counts: find then answers npos, and substr takes
          // all that remains. For "event: onFinalize\n" the result is "onFinalize".
          found.push_back(out.substr(start, out.find('\n', start) - start));
        }
      return found;
    }
  };

  // Answers the first property with that name. The text "(absent)" tells a missing key from one
  // whose value is empty.
  std::string property(const RTC::ComponentProfile& profile, const char* name)
  {
    for (CORBA::ULong i = 0; i < profile.properties.length(); ++i)
      {
        if (std::string(profile.properties[i].name) == name)
          {
            // The extracted string still belongs to the Any in the profile; the return copies it
            // into a std::string, so the result may outlive the profile.
            const char* value = "";
            profile.properties[i].value >>= value;
            return value;
          }
      }
    return "(absent)";
  }

  // Each call fetches the whole profile from the probe's process, so polling it gives a fresh
  // count. A profile without the key counts as 0; a value that is no number makes std::stol throw.
  long executions(RTC::RTObject_ptr comp)
  {
    RTC::ComponentProfile_var profile = comp->get_component_profile();
    const std::string count = property(profile.in(), "probe.executions");
    return count == "(absent)" ? 0 : std::stol(count);
  }

  // It returns void because a failing ASSERT_ leaves by a plain return, which skips the remaining
  // steps.
  void driveThroughItsLife(Probe& probe);

  TEST(ComponentRemote, DrivenThroughItsLifeFromAnotherProcess)
  {
    // Declared outside the try block so that the handler can still print the probe's output.
    Probe probe;
    try
      {
        driveThroughItsLife(probe);
      }
    catch (const CORBA::Exception& e)
      {
        ADD_FAILURE() << "CORBA exception " << e._name() << "\n" << probe.child().output();
      }
  }

  void driveThroughItsLife(Probe& probe)
  {
    ASSERT_TRUE(probe.child().waitForOutput("probe: ready")) << probe.child().output();
    ASSERT_EQ(probe.line("initialize: "), "0") << probe.child().output();
    CORBA::Object_var obj = testkit::orb()->string_to_object(probe.line("ior: ").c_str());
    RTC::RTObject_var comp = RTC::RTObject::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(comp));

    // The profile: identity, ports, every property.
    RTC::ComponentProfile_var profile = comp->get_component_profile();
    EXPECT_STREQ(profile->instance_name, "probe0");
    EXPECT_STREQ(profile->type_name, "Probe");
    EXPECT_STREQ(profile->description, "component for the tests");
    EXPECT_STREQ(profile->version, "1.0.0");
    EXPECT_STREQ(profile->vendor, "vela");
    EXPECT_STREQ(profile->category, "test");
    ASSERT_EQ(profile->port_profiles.length(), 2u);
    EXPECT_STREQ(profile->port_profiles[0].name, "probe0.in");
    EXPECT_STREQ(profile->port_profiles[1].name, "probe0.out");
    // Two references to one object may differ as pointers, so the owner is compared with
    // _is_equivalent.
    EXPECT_TRUE(profile->port_profiles[0].owner->_is_equivalent(comp));
    EXPECT_EQ(property(profile.in(), "exec_cxt.periodic.rate"), "200");
    EXPECT_EQ(property(profile.in(), "conf.default.gain"), "3");
    EXPECT_EQ(property(profile.in(), "port.inport.in.connection_limit"), "(absent)");
    RTC::PortServiceList_var ports = comp->get_ports();
    EXPECT_EQ(ports->length(), 2u);

    // SDO operations and their exceptions across the wire.
    CORBA::String_var id = comp->get_sdo_id();
    EXPECT_STREQ(id, "probe0");
    // A try block rather than EXPECT_THROW, because the description carried over the wire is
    // checked too.
    try
      {
        CORBA::Any_var status = comp->get_status("nope");
        ADD_FAILURE() << "get_status raised nothing";
      }
    catch (const SDOPackage::InvalidParameter& e)
      {
        EXPECT_STREQ(e.description, "get_status(): Not found");
      }
    EXPECT_THROW(SDOPackage::Monitoring_var m = comp->get_monitoring(),
                 SDOPackage::InterfaceNotImplemented);

    // Its own periodic context, id 0.
    RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
    ASSERT_EQ(owned->length(), 1u);
    // The list keeps its own reference to the element; _duplicate gives ec one that it can release
    // itself.
    RTC::ExecutionContext_var ec = RTC::ExecutionContext::_duplicate(owned[0]);
    EXPECT_EQ(comp->get_context_handle(ec), 0);
    EXPECT_TRUE(comp->is_alive(ec));
    EXPECT_TRUE(ec->is_running());
    EXPECT_DOUBLE_EQ(ec->get_rate(), 200.0);
    RTC::ExecutionContextList_var foreign = comp->get_participating_contexts();
    EXPECT_EQ(foreign->length(), 0u);

    // Activated, it executes once per period: the count grows.
    EXPECT_EQ(executions(comp), 0);
    // The context was already running while the count stood at 0: a component is executed only
    // once it is active.
    ASSERT_EQ(ec->activate_component(comp), RTC::RTC_OK);
    long seen = 0;
    // The predicate also stores the count, so seen ends as the first value above 0 that was read.
    ASSERT_TRUE(testkit::waitFor([&] { return (seen = executions(comp)) > 0; },
                                 testkit::scaled(std::chrono::seconds(20))));
    // At least six further cycles: with seen at 3, the count must reach 9. At 200 Hz that takes
    // about 30 ms, so the limit only matters on a slow machine.
    ASSERT_TRUE(testkit::waitFor([&] { return executions(comp) > seen + 5; },
                                 testkit::scaled(std::chrono::seconds(20))));
    EXPECT_EQ(ec->get_component_state(comp), RTC::ACTIVE_STATE);

    ASSERT_EQ(ec->deactivate_component(comp), RTC::RTC_OK);
    // Read without waiting: the state must already have changed when deactivate_component returns.
    EXPECT_EQ(ec->get_component_state(comp), RTC::INACTIVE_STATE);

    // Exit: the component leaves its context and is finalized once.
    EXPECT_EQ(comp->exit(), RTC::RTC_OK);
    ASSERT_TRUE(probe.child().waitForOutput("probe: returned")) << probe.child().output();
    ASSERT_TRUE(probe.exitsCleanly()) << probe.child().output();

    // The execute entries appear once although several cycles were counted above, so the probe
    // must report only one of them. The gain of 3 is the "conf.default.gain" read from the profile
    // earlier.
    const std::vector<std::string> expected = {
      "context attached 0",   "pre initialize 0",  "onInitialize",    "post initialize 0",
      "pre startup 0",        "onStartup 0",       "post startup 0",  "pre activated 0",
      "onActivated 0 gain 3", "post activated 0",  "pre execute 0",   "onExecute 0",
      "post execute 0",       "pre deactivated 0", "onDeactivated 0", "post deactivated 0",
      "pre shutdown 0",       "onShutdown 0",      "post shutdown 0", "pre finalize 0",
      "onFinalize",           "post finalize 0",
    };
    EXPECT_EQ(probe.events(), expected) << probe.child().output();
  }
}
