// The SDO configuration servant of a component in another process
// (component_probe, whose component binds "gain"), reached over IIOP on
// 127.0.0.1: the sets read and changed, refusals with their texts across
// the wire (also of lists too deep, too wide or too long to take), and the changed value in the component when it is activated.

#include "SdoTestSupport.h"

#include <vela/idl/RTC.hh>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/ManagerProcess.h>
#include <testkit/Memory.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

namespace
{
  using sdotest::expectRaises;
  using sdotest::value;

  void changeTheSets(testkit::ManagerProcess& probe)
  {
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

    expectRaises<SDOPackage::InternalError>(
      [&] { SDOPackage::ConfigurationSet_var s = config->get_configuration_set(""); },
      "ID is empty", "get_configuration_set of an empty id");
    expectRaises<SDOPackage::InvalidParameter>([&] { config->activate_configuration_set("nope"); },
                                               "Configuration::activate_configuration_set()",
                                               "activate_configuration_set of an unknown id");
    expectRaises<SDOPackage::InvalidParameter>([&] { config->remove_configuration_set(""); },
                                               "ID is empty.",
                                               "remove_configuration_set of an empty id");

    // Lists that would make the component build a tree too deep, too wide
    // or too large are refused, and nothing changes.
    const std::string deep = "a" + std::string(60000, '.') + "a";
    const std::string longValue(64 * 1024 + 1, 'v');
    SDOPackage::ConfigurationSet wide = sdotest::set("wide", {});
    wide.configuration_data.length(1025);
    for (CORBA::ULong i = 0; i < wide.configuration_data.length(); ++i)
      {
        wide.configuration_data[i].name = ("k" + std::to_string(i)).c_str();
        wide.configuration_data[i].value <<= "1";
      }
    expectRaises<SDOPackage::InvalidParameter>(
      [&] {
        config->add_configuration_set(sdotest::set("deep", {{deep.c_str(), "1"}}));
      },
      "property name of too many dot-separated parts", "add_configuration_set of a deep key");
    expectRaises<SDOPackage::InvalidParameter>([&] { config->add_configuration_set(wide); },
                                               "too many properties",
                                               "add_configuration_set of 1,025 entries");
    expectRaises<SDOPackage::InvalidParameter>(
      [&] {
        config->set_configuration_set_values(sdotest::set("default", {{deep.c_str(), "1"}}));
      },
      "property name of too many dot-separated parts",
      "set_configuration_set_values of a deep key");
    expectRaises<SDOPackage::InvalidParameter>(
      [&] {
        config->set_configuration_set_values(
          sdotest::set("default", {{"gain", "7"}, {"x", longValue.c_str()}}));
      },
      "property value too long", "set_configuration_set_values of a long value");
    // What callers add in many calls is bounded too: the id's length, the
    // number of sets, the parameters of a set and the bytes of all sets.
    // A refused call changes nothing.
    const auto manyKeys = [](const char* id, const std::string& prefix, CORBA::ULong count,
                             const std::string& text) {
      SDOPackage::ConfigurationSet many = sdotest::set(id, {});
      many.configuration_data.length(count);
      for (CORBA::ULong i = 0; i < count; ++i)
        {
          many.configuration_data[i].name = (prefix + std::to_string(i)).c_str();
          many.configuration_data[i].value <<= text.c_str();
        }
      return many;
    };
    const std::string longId(257, 'i');
    expectRaises<SDOPackage::InvalidParameter>(
      [&] {
        config->add_configuration_set(sdotest::set(longId.c_str(), {{"gain", "1"}}));
      },
      "The ID is longer than 256 bytes.", "add_configuration_set of a long id");
    expectRaises<SDOPackage::InvalidParameter>(
      [&] {
        config->set_configuration_set_values(sdotest::set(longId.c_str(), {{"gain", "1"}}));
      },
      "The ID is longer than 256 bytes.", "set_configuration_set_values of a long id");
    for (int i = 1; i < 64; ++i)
      {
        ASSERT_TRUE(config->add_configuration_set(
          sdotest::set(("s" + std::to_string(i)).c_str(), {{"gain", "1"}})))
          << i;
      }
    expectRaises<SDOPackage::InvalidParameter>(
      [&] {
        config->add_configuration_set(sdotest::set("s64", {{"gain", "1"}}));
      },
      "The component holds 64 configuration sets, the most there may be.", "the 65th set");
    expectRaises<SDOPackage::InvalidParameter>(
      [&] {
        config->set_configuration_set_values(sdotest::set("s64", {{"gain", "1"}}));
      },
      "The component holds 64 configuration sets, the most there may be.",
      "the 65th set by its values");
    EXPECT_TRUE(config->set_configuration_set_values(manyKeys("s1", "a", 1000, "1")));
    expectRaises<SDOPackage::InvalidParameter>(
      [&] { config->set_configuration_set_values(manyKeys("s1", "b", 100, "1")); },
      "The set would hold more than 1024 parameters.", "1,101 parameters in one set");
    const std::string big(20000, 'v');
    EXPECT_TRUE(config->set_configuration_set_values(manyKeys("s2", "a", 25, big)));
    EXPECT_TRUE(config->set_configuration_set_values(manyKeys("s3", "b", 25, big)));
    expectRaises<SDOPackage::InvalidParameter>(
      [&] { config->set_configuration_set_values(manyKeys("s4", "c", 25, big)); },
      "The configuration sets would take more than 1.5 MiB.", "1.8 MB of sets");
    for (int i = 1; i < 64; ++i)
      {
        SCOPED_TRACE(i);
        if (i == 1 || i == 4)
          {
            SDOPackage::ConfigurationSet_var kept =
              config->get_configuration_set(("s" + std::to_string(i)).c_str());
            EXPECT_EQ(kept->configuration_data.length(), i == 1 ? 1001u : 1u);
          }
        ASSERT_TRUE(config->remove_configuration_set(("s" + std::to_string(i)).c_str()));
      }

    sets = config->get_configuration_sets();
    ASSERT_EQ(sets->length(), 1u);
    EXPECT_EQ(value(sets[0], "gain"), "3");

    EXPECT_TRUE(config->set_configuration_set_values(
      sdotest::set("default", {{"gain", "9"}, {"exported_ports", "probe0.rtc.out"}})));
    SDOPackage::ConfigurationSet_var stored = config->get_configuration_set("default");
    EXPECT_EQ(value(stored.in(), "gain"), "9");
    EXPECT_EQ(value(stored.in(), "exported_ports"), "probe0.out");
    EXPECT_TRUE(config->activate_configuration_set("default"));

    // Activation applies the changed set before onActivated reads it.
    RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
    ASSERT_EQ(owned->length(), 1u);
    ASSERT_EQ(owned[0]->activate_component(comp), RTC::RTC_OK);
    ASSERT_TRUE(
      testkit::waitFor([&] { return owned[0]->get_component_state(comp) == RTC::ACTIVE_STATE; }));
    EXPECT_EQ(owned[0]->deactivate_component(comp), RTC::RTC_OK);
    EXPECT_EQ(comp->exit(), RTC::RTC_OK);
    ASSERT_TRUE(probe.exitsCleanly()) << probe.output();
    EXPECT_NE(probe.output().find("event: onActivated 0 gain 9"), std::string::npos)
      << probe.output();
  }

  std::size_t residentBytes(pid_t pid)
  {
    return static_cast<std::size_t>(testkit::residentBytes(pid));
  }

  // Sets of parameters whose names have many short parts cost a tree node
  // per part, far more than their bytes: the bound counts the nodes, and
  // what the sets took is free again when they are removed.
  void fillWithDeepNames(testkit::ManagerProcess& probe)
  {
    ASSERT_TRUE(probe.child().waitForOutput("probe: ready")) << probe.output();
    CORBA::Object_var obj = testkit::orb()->string_to_object(probe.line("ior: ").c_str());
    RTC::RTObject_var comp = RTC::RTObject::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(comp));
    SDOPackage::Configuration_var config = comp->get_configuration();
    ASSERT_FALSE(CORBA::is_nil(config));
    const pid_t pid = probe.child().pid();

    // 50 parameters of 32 parts each: about 130 bytes of names per
    // parameter, 1,600 nodes per set.
    const auto deepSet = [](const std::string& id) {
      SDOPackage::ConfigurationSet set = sdotest::set(id.c_str(), {});
      set.configuration_data.length(50);
      for (CORBA::ULong i = 0; i < set.configuration_data.length(); ++i)
        {
          std::string name = "p" + std::to_string(i);
          for (int part = 1; part < 32; ++part)
            {
              name += ".q" + std::to_string(part);
            }
          set.configuration_data[i].name = name.c_str();
          set.configuration_data[i].value <<= "";
        }
      return set;
    };
    // What requests and their buffers take is taken once before measuring.
    ASSERT_TRUE(config->add_configuration_set(deepSet("warm")));
    ASSERT_TRUE(config->remove_configuration_set("warm"));
    const std::size_t before = residentBytes(pid);
    ASSERT_GT(before, 0u);

    int accepted = 0;
    std::string refusal;
    for (; accepted < 63; ++accepted)
      {
        try
          {
            config->add_configuration_set(deepSet("d" + std::to_string(accepted)));
          }
        catch (const SDOPackage::InvalidParameter& e)
          {
            refusal = e.description.in();
            break;
          }
      }
    EXPECT_EQ(refusal, "The configuration sets would take more than 1.5 MiB.");
    EXPECT_GT(accepted, 0);
    const std::size_t filled = residentBytes(pid);
    // A sanitizer's allocator keeps freed memory and pads each block: what
    // the process holds is measured without one only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const bool measured = true;
#else
    const bool measured = false;
#endif
    if (measured)
      {
        EXPECT_LT(filled, before + (16u << 20)) << "sets accepted: " << accepted;
      }

    const auto removeAll = [&] {
      for (int i = 0; i < accepted; ++i)
        {
          EXPECT_TRUE(config->remove_configuration_set(("d" + std::to_string(i)).c_str()));
        }
    };
    removeAll();
    // What the removed sets took is free for the process again (the
    // component does not ask the allocator to hand it to the system: that
    // would stall the data path at a remote caller's will): filling the
    // sets three times more takes it again each time, and the process
    // grows by less than one first filling's growth in all.
    for (int round = 0; round < 3; ++round)
      {
        for (int i = 0; i < accepted; ++i)
          {
            ASSERT_TRUE(config->add_configuration_set(deepSet("d" + std::to_string(i))))
              << round << " " << i;
          }
        if (round < 2)
          {
            removeAll();
          }
      }
    const std::size_t refilled = residentBytes(pid);
    if (measured && filled > before)
      {
        EXPECT_LT(refilled, filled + (filled - before))
          << before << " " << filled << " " << refilled;
      }
    removeAll();
    SDOPackage::ConfigurationSetList_var sets = config->get_configuration_sets();
    EXPECT_EQ(sets->length(), 1u);
    EXPECT_EQ(comp->exit(), RTC::RTC_OK);
    ASSERT_TRUE(probe.exitsCleanly()) << probe.output();
  }

  // Runs a scenario against a component_probe process of its own; a CORBA
  // exception fails the test with the probe's output.
  template <class Scenario>
  void inComponentProbe(Scenario scenario)
  {
    testkit::ManagerProcess probe({COMPONENT_PROBE_PATH}, {});
    try
      {
        scenario(probe);
      }
    catch (const CORBA::Exception& e)
      {
        ADD_FAILURE() << "CORBA exception " << e._name() << "\n" << probe.output();
      }
  }

  TEST(ConfigurationRemote, DeepNamesCostTheirNodesAndComeBack)
  {
    inComponentProbe(fillWithDeepNames);
  }

  // A device profile with one property of bytes bytes (when bytes is not
  // 0) and count small ones besides.
  SDOPackage::DeviceProfile deviceProfile(std::size_t bytes, CORBA::ULong count = 0)
  {
    SDOPackage::DeviceProfile profile;
    profile.device_type = "camera";
    profile.manufacturer = "maker";
    profile.model = "m1";
    profile.version = "1.0";
    profile.properties.length(count + (bytes > 0 ? 1 : 0));
    for (CORBA::ULong i = 0; i < count; ++i)
      {
        profile.properties[i].name = ("p" + std::to_string(i)).c_str();
        profile.properties[i].value <<= "1";
      }
    if (bytes > 0)
      {
        profile.properties[count].name = "data";
        profile.properties[count].value <<= std::string(bytes, 'd').c_str();
      }
    return profile;
  }

  // The device profile is kept for the component's life and answered whole
  // by get_device_profile: one too large or too wide is refused, and the
  // getter answers what was kept, within a default client's message.
  void boundTheDeviceProfile(testkit::ManagerProcess& probe)
  {
    ASSERT_TRUE(probe.child().waitForOutput("probe: ready")) << probe.output();
    CORBA::Object_var obj = testkit::orb()->string_to_object(probe.line("ior: ").c_str());
    RTC::RTObject_var comp = RTC::RTObject::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(comp));
    SDOPackage::Configuration_var config = comp->get_configuration();
    ASSERT_FALSE(CORBA::is_nil(config));

    EXPECT_TRUE(config->set_device_profile(deviceProfile(200000)));
    SDOPackage::DeviceProfile_var kept = comp->get_device_profile();
    ASSERT_EQ(kept->properties.length(), 1u);
    EXPECT_STREQ(kept->device_type, "camera");

    struct Case
    {
      const char* what;
      SDOPackage::DeviceProfile profile;
      const char* refusal;
    };
    const std::vector<Case> cases = {
      {"300,000 bytes", deviceProfile(300000),
       "The device profile would take more than 262144 bytes."},
      {"1,025 properties", deviceProfile(0, 1025),
       "The device profile would hold more than 1024 properties."},
    };
    for (const Case& c : cases)
      {
        expectRaises<SDOPackage::InvalidParameter>([&] { config->set_device_profile(c.profile); },
                                                   c.refusal, c.what);
        // Nothing changed, and the getter still answers.
        SDOPackage::DeviceProfile_var read = comp->get_device_profile();
        ASSERT_EQ(read->properties.length(), 1u) << c.what;
        const char* data = "";
        EXPECT_TRUE(read->properties[0].value >>= data) << c.what;
        EXPECT_EQ(std::string(data).size(), 200000u) << c.what;
      }
    EXPECT_TRUE(config->set_device_profile(deviceProfile(0, 1024)));
    SDOPackage::DeviceProfile_var wide = comp->get_device_profile();
    EXPECT_EQ(wide->properties.length(), 1024u);
    EXPECT_EQ(comp->exit(), RTC::RTC_OK);
    ASSERT_TRUE(probe.exitsCleanly()) << probe.output();
  }

  TEST(ConfigurationRemote, DeviceProfileIsBoundedAndItsGetterAnswers)
  {
    inComponentProbe(boundTheDeviceProfile);
  }

  TEST(ConfigurationRemote, SetsChangedFromAnotherProcess)
  {
    inComponentProbe(changeTheSets);
  }
}
