// The SDO configuration servant of a component in another process
// (component_probe, whose component binds "gain"), reached over IIOP on
// 127.0.0.1: the sets read and changed, refusals with their texts across
// the wire, and the changed value in the component when it is activated.

#include <vela/idl/RTC.hh>

#include <string>

#include <gtest/gtest.h>

#include <testkit/ManagerProcess.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

namespace
{
  // Returns the value stored under exactly this name, or "(absent)" when no entry has it, so a
  // missing entry shows up in the failed comparison.
  std::string value(const SDOPackage::ConfigurationSet& set, const char* name)
  {
    for (CORBA::ULong i = 0; i < set.configuration_data.length(); ++i)
      {
        if (std::string(set.configuration_data[i].name) == name)
          {
            const char* text = "";
            // The extracted text still belongs to the Any; returning a std::string copies it, so
            // the result may outlive the set.
            set.configuration_data[i].value >>= text;
            return text;
          }
      }
    return "(absent)";
  }

  // Catches the named exception type only. Any other exception passes through to the test body,
  // which reports it with the probe's output.
  template <class Exception, class Call>
  std::string description(Call call)
  {
    try
      {
        call();
      }
    catch (const Exception& e)
      {
        return static_cast<const char*>(e.description);
      }
    return "(nothing raised)";
  }

  // The ASSERT macros leave only this function, and CORBA exceptions are left to the caller to
  // catch.
  void changeTheSets(testkit::ManagerProcess& probe)
  {
    // The reference is taken from the probe's output, so the probe must have reported ready first.
    ASSERT_TRUE(probe.child().waitForOutput("probe: ready")) << probe.output();
    CORBA::Object_var obj = testkit::orb()->string_to_object(probe.line("ior: ").c_str());
    RTC::RTObject_var comp = RTC::RTObject::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(comp));
    SDOPackage::Configuration_var config = comp->get_configuration();
    ASSERT_FALSE(CORBA::is_nil(config));

    SDOPackage::ConfigurationSetList_var sets = config->get_configuration_sets();
    ASSERT_EQ(sets->length(), 1u);
    EXPECT_STREQ(sets[0].id, "default");
    EXPECT_EQ(value(sets[0], "gain"), "3");

    // The refusals differ by operation: an empty ID is an InternalError when getting a set but an
    // InvalidParameter when removing one, and the texts differ in the final full stop. Both are
    // compared exactly.
    EXPECT_EQ(description<SDOPackage::InternalError>(
                [&] { SDOPackage::ConfigurationSet_var s = config->get_configuration_set(""); }),
              "ID is empty");
    EXPECT_EQ(description<SDOPackage::InvalidParameter>(
                [&] { config->activate_configuration_set("nope"); }),
              "Configuration::activate_configuration_set()");
    EXPECT_EQ(description<SDOPackage::InvalidParameter>([&] { config->remove_configuration_set(""); }),
              "ID is empty.");

    SDOPackage::ConfigurationSet changed;
    changed.id = "default";
    // The sequence must have its length before its elements are assigned.
    changed.configuration_data.length(2);
    changed.configuration_data[0].name = "gain";
    changed.configuration_data[0].value <<= "9";
    changed.configuration_data[1].name = "exported_ports";
    changed.configuration_data[1].value <<= "probe0.rtc.out";
    EXPECT_TRUE(config->set_configuration_set_values(changed));
    SDOPackage::ConfigurationSet_var stored = config->get_configuration_set("default");
    EXPECT_EQ(value(stored.in(), "gain"), "9");
    // The port name is changed on storing: "probe0.rtc.out" went in and comes back without its
    // middle part, while gain comes back as sent.
    EXPECT_EQ(value(stored.in(), "exported_ports"), "probe0.out");
    EXPECT_TRUE(config->activate_configuration_set("default"));

    // Activation applies the changed set before onActivated reads it.
    RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
    ASSERT_EQ(owned->length(), 1u);
    ASSERT_EQ(owned[0]->activate_component(comp), RTC::RTC_OK);
    // The state is polled, since an accepted activation request does not by itself show that the
    // component is active yet.
    ASSERT_TRUE(testkit::waitFor([&] { return owned[0]->get_component_state(comp) == RTC::ACTIVE_STATE; }));
    EXPECT_EQ(owned[0]->deactivate_component(comp), RTC::RTC_OK);
    EXPECT_EQ(comp->exit(), RTC::RTC_OK);
    ASSERT_TRUE(probe.exitsCleanly()) << probe.output();
    // Searched only after the process has ended, when its output is complete. The 9 replaces the 3
    // that the set held at the start.
    EXPECT_NE(probe.output().find("event: onActivated 0 gain 9"), std::string::npos) << probe.output();
  }

  TEST(ConfigurationRemote, SetsChangedFromAnotherProcess)
  {
    // Declared outside the try block so that the handler can still print what the probe wrote.
    testkit::ManagerProcess probe({COMPONENT_PROBE_PATH}, {});
    try
      {
        changeTheSets(probe);
      }
    catch (const CORBA::Exception& e)
      {
        ADD_FAILURE() << "CORBA exception " << e._name() << "\n" << probe.output();
      }
  }
}
