// The SDO configuration servant of a component made by the manager, driven
// through its CORBA reference: configuration sets listed, read, added,
// changed, activated and removed, with the results and exception texts
// tools see; the bound parameter following the active set at the next
// cycle; the "exported_ports" rewrite; the device profile, the service
// profiles and the organizations the component belongs to; the servants
// working in a component's members (its configuration, its ports) when a
// request in one outlives the bound of the component's deletion.

#include "SdoManagerEnvironment.h"
#include "SdoTestSupport.h"

#include <vela/PortConnectListener.h>
#include <vela/SdoServiceConsumerBase.h>
#include <vela/detail/Configuration_impl.h>
#include <vela/detail/Organization_impl.h>
#include <vela/detail/ServantLifetime.h>

#include <testkit/WaitFor.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Counts the process's calls of malloc_trim: the program's own definition
// comes before the C library's for the runtime library as well. Giving the
// heap back is no answer to a remote request: it stalls whatever else
// allocates meanwhile, the data path among them.
namespace
{
  std::atomic<int> g_trims{0};
}
extern "C" __attribute__((visibility("default"))) int malloc_trim(std::size_t) noexcept
{
  ++g_trims;
  return 0;
}

namespace
{
  using sdotest::expectRaises;
  using sdotest::ManagerEnvironment;
  using sdotest::set;
  using sdotest::value;

  class ConfigurationTest : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      m_comp = sdotest::createSdoTest();
      ASSERT_NE(m_comp, nullptr);
      m_name = m_comp->getInstanceName();
      m_ref = RTC::RTObject::_duplicate(m_comp->getObjRef());
      m_config = m_ref->get_configuration();
      ASSERT_FALSE(CORBA::is_nil(m_config));
    }
    void TearDown() override { RTC::Manager::instance().deleteComponent(m_name.c_str()); }

    sdotest::SdoTestComponent* m_comp = nullptr;
    std::string m_name;
    RTC::RTObject_var m_ref;
    SDOPackage::Configuration_var m_config;
  };

  TEST_F(ConfigurationTest, SetsAreListedWithTheHiddenOnes)
  {
    SDOPackage::ConfigurationSetList_var sets = m_config->get_configuration_sets();
    std::vector<std::string> ids;
    for (CORBA::ULong i = 0; i < sets->length(); ++i)
      {
        ids.push_back(static_cast<const char*>(sets[i].id));
      }
    EXPECT_EQ(ids, (std::vector<std::string>{"default", "tuned", "__widget__"}));
    EXPECT_EQ(value(sets[0], "gain"), "1");
    EXPECT_STREQ(sets[0].description, "");
    // A "description" key is both the description and an entry.
    EXPECT_STREQ(sets[1].description, "tuned for speed");
    EXPECT_EQ(value(sets[1], "description"), "tuned for speed");

    SDOPackage::ConfigurationSet_var tuned = m_config->get_configuration_set("tuned");
    EXPECT_EQ(value(tuned.in(), "gain"), "5");
    SDOPackage::ConfigurationSet_var active = m_config->get_active_configuration_set();
    EXPECT_STREQ(active->id, "default");
  }

  TEST_F(ConfigurationTest, RefusalsCarryTheirTexts)
  {
    SDOPackage::Configuration_ptr c = m_config.in();
    using SDOPackage::InternalError;
    using SDOPackage::InvalidParameter;
    expectRaises<InternalError>(
      [&] { SDOPackage::ConfigurationSet_var s = c->get_configuration_set(""); }, "ID is empty",
      "get_configuration_set of an empty id");
    expectRaises<InternalError>(
      [&] { SDOPackage::ConfigurationSet_var s = c->get_configuration_set("nope"); },
      "Unknown exception", "get_configuration_set of an unknown id");
    expectRaises<InvalidParameter>(
      [&] {
        c->set_configuration_set_values(set("", {{"gain", "2"}}));
      },
      "ID is empty.", "set_configuration_set_values of an empty id");
    expectRaises<InvalidParameter>([&] { c->remove_configuration_set(""); }, "ID is empty.",
                                   "remove_configuration_set of an empty id");
    expectRaises<InvalidParameter>([&] { c->activate_configuration_set(""); }, "ID is empty.",
                                   "activate_configuration_set of an empty id");
    for (const char* id : {"nope", "__widget__"})
      {
        expectRaises<InvalidParameter>([&] { c->activate_configuration_set(id); },
                                       "Configuration::activate_configuration_set()", id);
      }
    expectRaises<InvalidParameter>(
      [&] { CORBA::Any_var v = c->get_configuration_parameter_value(""); }, "Name is empty.",
      "get_configuration_parameter_value");
    EXPECT_NE(ManagerEnvironment::log().find("No such ConfigurationSet"), std::string::npos);

    // The parameter operations hold nothing.
    SDOPackage::ParameterList_var params = c->get_configuration_parameters();
    SDOPackage::NVList_var values = c->get_configuration_parameter_values();
    CORBA::Any_var any = c->get_configuration_parameter_value("gain");
    EXPECT_EQ(params->length(), 0u);
    EXPECT_EQ(values->length(), 0u);
    EXPECT_EQ(any->type()->kind(), CORBA::tk_null);
    EXPECT_TRUE(c->set_configuration_parameter("gain", any.in()));
  }

  TEST_F(ConfigurationTest, SetsAddedActivatedAndRemoved)
  {
    SDOPackage::Configuration_ptr c = m_config.in();
    EXPECT_FALSE(c->add_configuration_set(set("", {{"gain", "2"}})));
    EXPECT_FALSE(c->add_configuration_set(set("tuned", {{"gain", "2"}})));

    // A value that is not a string is dropped; the set is added.
    SDOPackage::ConfigurationSet extra = set("extra", {{"gain", "3"}});
    extra.configuration_data.length(2);
    extra.configuration_data[1].name = "count";
    extra.configuration_data[1].value <<= static_cast<CORBA::Long>(4);
    EXPECT_TRUE(c->add_configuration_set(extra));
    SDOPackage::ConfigurationSet_var added = c->get_configuration_set("extra");
    EXPECT_EQ(added->configuration_data.length(), 1u);

    // Until a set is activated again, none is active.
    EXPECT_THROW(SDOPackage::ConfigurationSet_var s = c->get_active_configuration_set(),
                 SDOPackage::NotAvailable);
    EXPECT_TRUE(c->activate_configuration_set("extra"));
    SDOPackage::ConfigurationSet_var active = c->get_active_configuration_set();
    EXPECT_STREQ(active->id, "extra");

    // "default", the active set and sets present from the start stay.
    for (const char* id : {"default", "extra", "tuned", "nope"})
      {
        EXPECT_FALSE(c->remove_configuration_set(id)) << id;
      }
    EXPECT_TRUE(c->activate_configuration_set("default"));
    EXPECT_TRUE(c->remove_configuration_set("extra"));
    EXPECT_THROW(SDOPackage::ConfigurationSet_var s = c->get_configuration_set("extra"),
                 SDOPackage::InternalError);

    // Values for a set that does not exist make it, but it is no set that
    // can be removed.
    EXPECT_TRUE(c->set_configuration_set_values(set("made", {{"gain", "6"}})));
    SDOPackage::ConfigurationSet_var made = c->get_configuration_set("made");
    EXPECT_EQ(value(made.in(), "gain"), "6");
    EXPECT_FALSE(c->remove_configuration_set("made"));
  }

  // A set id holding "." would address a node inside another set: every
  // operation refuses it and the sets stay as they were.
  TEST_F(ConfigurationTest, RemovingASetLeavesTheHeapAlone)
  {
    const int before = g_trims.load();
    for (int i = 0; i < 3; ++i)
      {
        ASSERT_TRUE(m_config->add_configuration_set(set("trimmed", {{"gain", "1"}})));
        EXPECT_TRUE(m_config->remove_configuration_set("trimmed"));
      }
    EXPECT_EQ(g_trims.load(), before);
  }

  TEST_F(ConfigurationTest, DottedSetIdsAreRefused)
  {
    SDOPackage::Configuration_ptr c = m_config.in();
    for (const char* id : {"default.gain", "fresh.sub", "."})
      {
        SCOPED_TRACE(id);
        EXPECT_FALSE(c->add_configuration_set(set(id, {{"x", "1"}})));
        EXPECT_FALSE(c->add_configuration_set(set(id, {{"x", "1"}})));
        sdotest::expectRaises<SDOPackage::InvalidParameter>(
          [&] {
            c->set_configuration_set_values(set(id, {{"x", "1"}}));
          },
          "ID holds a \".\".", "set_configuration_set_values of a dotted id");
        sdotest::expectRaises<SDOPackage::InvalidParameter>(
          [&] { c->activate_configuration_set(id); }, "Configuration::activate_configuration_set()",
          "activate of a dotted id");
        EXPECT_FALSE(c->remove_configuration_set(id));
      }
    SDOPackage::ConfigurationSetList_var sets = c->get_configuration_sets();
    ASSERT_EQ(sets->length(), 3u);
    EXPECT_EQ(value(sets[0], "gain"), "1");
    EXPECT_EQ(sets[0].configuration_data.length(), 1u);
    SDOPackage::ConfigurationSet_var active = c->get_active_configuration_set();
    EXPECT_STREQ(active->id, "default");
  }

  TEST_F(ConfigurationTest, TheBoundParameterFollowsTheActiveSetAtTheNextCycle)
  {
    RTC::ExecutionContextList_var ecs = m_ref->get_owned_contexts();
    ASSERT_EQ(ecs->length(), 1u);
    ASSERT_EQ(ecs[0]->activate_component(m_ref), RTC::RTC_OK);
    ASSERT_TRUE(testkit::waitFor([&] { return m_comp->seenGain == 1; }));

    EXPECT_TRUE(m_config->set_configuration_set_values(set("default", {{"gain", "7"}})));
    // Changed values wait for an activation.
    EXPECT_THROW(SDOPackage::ConfigurationSet_var s = m_config->get_active_configuration_set(),
                 SDOPackage::NotAvailable);
    EXPECT_TRUE(m_config->activate_configuration_set("default"));
    EXPECT_TRUE(testkit::waitFor([&] { return m_comp->seenGain == 7; }));

    EXPECT_TRUE(m_config->activate_configuration_set("tuned"));
    EXPECT_TRUE(testkit::waitFor([&] { return m_comp->seenGain == 5; }));
    EXPECT_EQ(ecs[0]->deactivate_component(m_ref), RTC::RTC_OK);
  }

  TEST_F(ConfigurationTest, ExportedPortsAreShortenedWhenSetValuesChange)
  {
    struct Case
    {
      const char* given;
      const char* stored;
    };
    const std::vector<Case> cases = {
      {"c0.rtc.out , c1.in,c2.x.y.z", "c0.out,c1.in,c2.z"},
      {"a..b", "a.b"},
      {"x.y.z,,w", "x.z,,w"},
      {",a.b.c", ",a.c"},
      {"", ""},
    };
    for (const Case& c : cases)
      {
        EXPECT_TRUE(
          m_config->set_configuration_set_values(set("default", {{"exported_ports", c.given}})));
        SDOPackage::ConfigurationSet_var stored = m_config->get_configuration_set("default");
        EXPECT_EQ(value(stored.in(), "exported_ports"), c.stored) << c.given;
      }
    // Added sets keep what they are given.
    EXPECT_TRUE(m_config->add_configuration_set(set("ports", {{"exported_ports", "c0.rtc.out"}})));
    SDOPackage::ConfigurationSet_var ports = m_config->get_configuration_set("ports");
    EXPECT_EQ(value(ports.in(), "exported_ports"), "c0.rtc.out");
  }

  TEST_F(ConfigurationTest, DeviceAndServiceProfiles)
  {
    SDOPackage::DeviceProfile_var none = m_ref->get_device_profile();
    EXPECT_STREQ(none->device_type, "");
    EXPECT_EQ(none->properties.length(), 0u);

    SDOPackage::DeviceProfile device;
    device.device_type = "camera";
    device.manufacturer = "acme";
    device.model = "x1";
    device.version = "2";
    EXPECT_TRUE(m_config->set_device_profile(device));
    SDOPackage::DeviceProfile_var read = m_ref->get_device_profile();
    EXPECT_STREQ(read->device_type, "camera");
    EXPECT_STREQ(read->model, "x1");

    // No consumer type is registered in this program: the admin refuses.
    SDOPackage::ServiceProfile service;
    service.id = "s0";
    service.interface_type = "IDL:nope:1.0";
    EXPECT_FALSE(m_config->add_service_profile(service));
    EXPECT_FALSE(m_config->remove_service_profile("s0"));
  }

  // An organization servant made and taken down by a test.
  class TestOrganization
  {
  public:
    explicit TestOrganization(SDOPackage::SDOSystemElement_ptr owner)
      : m_servant(new SDOPackage::Organization_impl(owner))
    {
    }
    ~TestOrganization()
    {
      deactivate();
      m_servant->_remove_ref();
    }
    SDOPackage::Organization_ptr ref() { return m_servant->getObjRef(); }
    std::string id()
    {
      CORBA::String_var text = m_servant->get_organization_id();
      return std::string(text);
    }
    void deactivate()
    {
      try
        {
          PortableServer::POA_var poa = m_servant->_default_POA();
          PortableServer::ObjectId_var oid = poa->reference_to_id(ref());
          poa->deactivate_object(oid);
        }
      catch (const PortableServer::POA::ObjectNotActive&)
        {
        }
    }

  private:
    SDOPackage::Organization_impl* m_servant;
  };

  TEST_F(ConfigurationTest, OrganizationsTheComponentBelongsTo)
  {
    TestOrganization gone(m_ref.in());
    TestOrganization first(m_ref.in());
    TestOrganization second(m_ref.in());

    EXPECT_FALSE(m_config->add_organization(SDOPackage::Organization::_nil()));
    EXPECT_TRUE(m_config->add_organization(gone.ref()));
    EXPECT_TRUE(m_config->add_organization(first.ref()));
    EXPECT_TRUE(m_config->add_organization(second.ref()));
    // The same organization again is listed once.
    EXPECT_TRUE(m_config->add_organization(first.ref()));
    SDOPackage::OrganizationList_var joined = m_ref->get_organizations();
    ASSERT_EQ(joined->length(), 3u);

    // An organization that no longer answers does not keep the others in.
    gone.deactivate();
    EXPECT_FALSE(m_config->remove_organization("no-such-organization"));
    EXPECT_TRUE(m_config->remove_organization(first.id().c_str()));
    joined = m_ref->get_organizations();
    ASSERT_EQ(joined->length(), 2u);
    EXPECT_TRUE(joined[1]->_is_equivalent(second.ref()));
    EXPECT_FALSE(m_config->remove_organization(first.id().c_str()));
    EXPECT_TRUE(m_config->remove_organization(second.id().c_str()));
    joined = m_ref->get_organizations();
    EXPECT_EQ(joined->length(), 1u);
  }

  TEST(ConfigurationServant, AComponentGoneLeavesItsServantUnreachable)
  {
    sdotest::SdoTestComponent* comp = sdotest::createSdoTest();
    ASSERT_NE(comp, nullptr);
    const std::string name = comp->getInstanceName();
    SDOPackage::Configuration_var config = comp->get_configuration();
    EXPECT_FALSE(config->_non_existent());
    RTC::Manager::instance().deleteComponent(name.c_str());
    EXPECT_TRUE(config->_non_existent());
  }

  //! Held open or shut by the test: HoldingConsumer::init waits for it.
  struct Gate
  {
    void open()
    {
      {
        std::lock_guard<std::mutex> lock(mutex);
        isOpen = true;
      }
      opened.notify_all();
    }
    void pass()
    {
      ++arrived;
      std::unique_lock<std::mutex> lock(mutex);
      opened.wait(lock, [this] { return isOpen; });
    }
    std::mutex mutex; //!< guards isOpen
    std::condition_variable opened;
    bool isOpen = false;
    std::atomic<int> arrived{0};
  };
  Gate consumerGate;

  //! An SDO service consumer whose init waits at consumerGate.
  class HoldingConsumer : public RTC::SdoServiceConsumerBase
  {
  public:
    bool init(RTC::RTObject_impl&, const SDOPackage::ServiceProfile& profile) override
    {
      consumerGate.pass();
      m_profile = profile;
      return true;
    }
    bool reinit(const SDOPackage::ServiceProfile&) override { return true; }
    const SDOPackage::ServiceProfile& getProfile() const override { return m_profile; }
    void finalize() override {}

  private:
    SDOPackage::ServiceProfile m_profile;
  };

  //! How often a component of that name (or one it begins) logged its
  //! destruction.
  int destructions(const std::string& name)
  {
    const std::string log = ManagerEnvironment::log();
    int count = 0;
    std::size_t line = 0;
    while (line < log.size())
      {
        std::size_t end = log.find('\n', line);
        end = end == std::string::npos ? log.size() : end;
        const std::string text = log.substr(line, end - line);
        if (text.find(name) != std::string::npos &&
            text.find("~RTObject_impl()") != std::string::npos)
          {
            ++count;
          }
        line = end + 1;
      }
    return count;
  }
  // Deletes the component `name` while one of its requests, made by
  // `request` on a thread of its own, is held at `gate` past the shortened
  // servant bound: the deletion returns within the bound, `logged` appears
  // in the log and the component is kept; once the gate opens the request
  // is answered and the component destroyed once. The gate is opened and
  // the threads joined however the checks end.
  void deleteWhileARequestIsHeld(const std::string& name, Gate& gate, const std::string& logged,
                                 const std::function<void()>& request)
  {
    const int before = destructions(name); // names are used again
    std::atomic<bool> answered{false};
    std::atomic<bool> deleted{false};
    std::thread requester([&] {
      request();
      answered = true;
    });
    std::thread deleter;
    struct Joiner
    {
      Gate& gate;
      std::thread& requester;
      std::thread& deleter;
      ~Joiner()
      {
        gate.open();
        requester.join();
        if (deleter.joinable())
          {
            deleter.join();
          }
      }
    } joiner{gate, requester, deleter};

    ASSERT_TRUE(testkit::waitFor([&] { return gate.arrived.load() == 1; }));
    deleter = std::thread([&] {
      RTC::Manager::instance().deleteComponent(name.c_str());
      deleted = true;
    });
    // Within the bound, with some room, however long the request lasts.
    const bool deletedInTime =
      testkit::waitFor([&] { return deleted.load(); }, testkit::scaled(std::chrono::seconds(10)));
    EXPECT_TRUE(deletedInTime) << "the deletion waits for the request";
    EXPECT_TRUE(testkit::waitFor(
      [&] { return ManagerEnvironment::log().find(logged) != std::string::npos; }));
    EXPECT_EQ(before, destructions(name));
    EXPECT_FALSE(answered.load());
    gate.open();
    EXPECT_TRUE(testkit::waitFor([&] { return answered.load(); }));
    EXPECT_TRUE(testkit::waitFor([&] { return destructions(name) == before + 1; }));
  }


  // A request in the configuration servant that works in the component's
  // admins (a consumer slow to initialise) outlives the bounded wait when
  // the component is deleted: the deletion returns within the bound, and
  // the servant and the component are kept, logged, and freed only once
  // the request has ended (the sanitizer builds see a use after free or a
  // leak).
  TEST(ConfigurationLifetime, ARequestOutlivingTheBoundKeepsItsComponent)
  {
    RTC::SdoServiceConsumerFactory::instance().addFactory(
      "IDL:holding:1.0", plinth::Creator<RTC::SdoServiceConsumerBase, HoldingConsumer>,
      plinth::Destructor<RTC::SdoServiceConsumerBase, HoldingConsumer>);
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(50),
                                         std::chrono::milliseconds(200));
    sdotest::SdoTestComponent* comp = sdotest::createSdoTest();
    ASSERT_NE(comp, nullptr);
    const std::string name = comp->getInstanceName();
    RTC::RTObject_var ref = RTC::RTObject::_duplicate(comp->getObjRef());
    SDOPackage::Configuration_var config = ref->get_configuration();

    deleteWhileARequestIsHeld(
      name, consumerGate,
      "configuration servant: a request still runs in it; it is left to the POA", [&] {
        SDOPackage::ServiceProfile profile;
        profile.id = "held";
        profile.interface_type = "IDL:holding:1.0";
        EXPECT_TRUE(config->add_service_profile(profile));
      });
    EXPECT_TRUE(config->_non_existent());
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(0),
                                         std::chrono::milliseconds(0));
  }

  Gate portGate;

  //! Holds a port's notify_connect at portGate.
  class HoldingListener : public RTC::PortConnectListener
  {
  public:
    void operator()(const char*, RTC::ConnectorProfile&) override { portGate.pass(); }
  };

  // A request in a port (a connection whose chain does not come back)
  // outlives the bounded wait when the component is deleted: the ports'
  // memory goes with the component, so the deletion returns within the
  // bound and the component is kept, logged, and freed only once the
  // request has ended (the sanitizer builds see a use after free or a leak).
  TEST(ConfigurationLifetime, APortRequestOutlivingTheBoundKeepsItsComponent)
  {
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(50),
                                         std::chrono::milliseconds(200));
    sdotest::SdoTestComponent* comp = sdotest::createSdoTest();
    ASSERT_NE(comp, nullptr);
    const std::string name = comp->getInstanceName();
    HoldingListener listener; // outlives the component: not auto-cleaned
    comp->addPortConnectListener(RTC::ON_NOTIFY_CONNECT, &listener, false);
    RTC::RTObject_var ref = RTC::RTObject::_duplicate(comp->getObjRef());
    RTC::PortServiceList_var ports = ref->get_ports();
    ASSERT_GT(ports->length(), 0u);
    RTC::PortService_var port = RTC::PortService::_duplicate(ports[0]);

    deleteWhileARequestIsHeld(name, portGate,
                              "component " + name + ": a request still runs in its port", [&] {
                                RTC::ConnectorProfile profile;
                                profile.name = "held";
                                profile.connector_id = "";
                                profile.ports.length(1);
                                profile.ports[0] = RTC::PortService::_duplicate(port.in());
                                try
                                  {
                                    port->connect(profile);
                                  }
                                catch (const CORBA::Exception&)
                                  {
                                    // The port may be gone by the time the chain
                                    // answers.
                                  }
                              });
    EXPECT_TRUE(port->_non_existent());
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(0),
                                         std::chrono::milliseconds(0));
  }
}
