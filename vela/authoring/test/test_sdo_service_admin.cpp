// SDO service administration: the provider and consumer types a component
// finds in the process-wide factories, providers made at construction or
// handed in, consumers attached, re-initialised and removed, and the
// component's SDO operations over them.

#include "ComponentTestSupport.h"
#include "SdoManagerEnvironment.h"
#include "SdoTestSupport.h"

#include <vela/RTObject.h>
#include <vela/detail/SdoServiceAdmin.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  using componenttest::Log;
  using componenttest::RecordingComponent;
  using sdotest::ManagerEnvironment;

  // Used as the factory key, and as the id and interface type of providers made at construction.
  // Its capitals matter to the case that tries the same id in lower case.
  const char* const echoType = "IDL:test/Echo.Service:1.0";

  // A provider servant that accepts any profile and counts its instances and finalize calls. The
  // counters are static and run on across tests, so a test either compares differences or relies
  // on the earlier ones having left no instance.
  class EchoProvider : public RTC::SdoServiceProviderBase
  {
  public:
    EchoProvider() { ++live; }
    ~EchoProvider() override { --live; }
    bool init(RTC::RTObject_impl&, const SDOPackage::ServiceProfile& profile) override
    {
      m_profile = profile;
      return true;
    }
    bool reinit(const SDOPackage::ServiceProfile& profile) override
    {
      m_profile = profile;
      return true;
    }
    const SDOPackage::ServiceProfile& getProfile() const override { return m_profile; }
    // By default the provider takes itself out of the POA, so its reference stops answering before
    // the object is deleted. With leaveActive set, that step is left to whoever deletes it.
    void finalize() override
    {
      ++finalized;
      if (!leaveActive)
        {
          PortableServer::POA_var poa = _default_POA();
          PortableServer::ObjectId_var id = poa->servant_to_id(this);
          poa->deactivate_object(id);
        }
    }

    static inline int live = 0;
    static inline int finalized = 0;
    //! finalize leaves the servant active in its POA.
    static inline bool leaveActive = false;
    SDOPackage::ServiceProfile m_profile;
  };

  // Answers init and reinit as told; counts its instances.
  class TestConsumer : public RTC::SdoServiceConsumerBase
  {
  public:
    TestConsumer() { ++live; }
    ~TestConsumer() override { --live; }
    bool init(RTC::RTObject_impl&, const SDOPackage::ServiceProfile& profile) override
    {
      // The profile is kept even when the answer is false.
      m_profile = profile;
      return initResult;
    }
    bool reinit(const SDOPackage::ServiceProfile& profile) override
    {
      m_profile = profile;
      ++reinits;
      return reinitResult;
    }
    const SDOPackage::ServiceProfile& getProfile() const override { return m_profile; }
    void finalize() override { ++finalized; }

    static inline int live = 0;
    static inline int finalized = 0;
    static inline int reinits = 0;
    // The answers are static because the factory makes the consumer inside the add call; a test
    // has no instance to configure before init runs.
    static inline bool initResult = true;
    static inline bool reinitResult = true;
    SDOPackage::ServiceProfile m_profile;
  };

  // Registered before any component exists, as a module's init would.
  const bool registered = [] {
    // Type b is registered before type a, yet the listing test expects a first, so the listed
    // order does not follow registration.
    RTC::SdoServiceConsumerFactory::instance().addFactory(
      "IDL:b:1.0", plinth::Creator<RTC::SdoServiceConsumerBase, TestConsumer>,
      plinth::Destructor<RTC::SdoServiceConsumerBase, TestConsumer>);
    RTC::SdoServiceConsumerFactory::instance().addFactory(
      "IDL:a:1.0", plinth::Creator<RTC::SdoServiceConsumerBase, TestConsumer>,
      plinth::Destructor<RTC::SdoServiceConsumerBase, TestConsumer>);
    RTC::SdoServiceProviderFactory::instance().addFactory(
      echoType, plinth::Creator<RTC::SdoServiceProviderBase, EchoProvider>,
      plinth::Destructor<RTC::SdoServiceProviderBase, EchoProvider>);
    return true;
  }();

  // Makes ifrToKey callable from the tests and inherits the constructors, so a test can build a
  // further admin over a component that already has its own.
  class Admin : public RTC::SdoServiceAdmin
  {
  public:
    using RTC::SdoServiceAdmin::ifrToKey;
    using RTC::SdoServiceAdmin::SdoServiceAdmin;
  };

  // Only id and type are filled in; the service stays nil and the properties empty. Both strings
  // are copied, so the pointers may come from temporaries.
  SDOPackage::ServiceProfile profile(const char* id, const char* type)
  {
    SDOPackage::ServiceProfile p;
    p.id = id;
    p.interface_type = type;
    return p;
  }

  class SdoServiceAdminTest : public ::testing::Test
  {
  protected:
    // m_log is declared ahead of m_comp because members are initialised in declaration order and
    // the component needs the log.
    SdoServiceAdminTest() : m_comp(new RecordingComponent(&ManagerEnvironment::manager(), m_log))
    {
      m_comp->setInstanceName("sdo0");
    }
    Log m_log;
    std::unique_ptr<RecordingComponent> m_comp;
  };

  TEST_F(SdoServiceAdminTest, ConstructionListsTheRegisteredTypes)
  {
    // The component's own admin was made before any property was set:
    // nothing enabled, every registered type listed.
    plinth::Properties& prop = m_comp->getProperties();
    EXPECT_EQ(prop.getProperty("sdo.service.consumer.available_services"), "IDL:a:1.0, IDL:b:1.0");
    EXPECT_EQ(prop.getProperty("sdo.service.provider.available_services"), echoType);
    EXPECT_NE(prop.findNode("sdo.service.provider.enabled_services"), nullptr);
    SDOPackage::ServiceProfileList_var none = m_comp->get_service_profiles();
    EXPECT_EQ(none->length(), 0u);
  }

  TEST_F(SdoServiceAdminTest, ProvidersOfTheEnabledTypesAreMadeAtConstruction)
  {
    // Each case gives the enabled list and the number of providers expected from it.
    struct Case
    {
      const char* enabled;
      unsigned made;
    };
    // Unknown ids are passed over without an error. "All" counts anywhere in the list and enables
    // each registered type; EchoProvider's is the only one here, hence 1.
    const std::vector<Case> cases = {
      {"", 0},
      {"IDL:nope:1.0", 0},
      {"idl:test/echo.service:1.0", 0}, // the case of an id matters
      {"IDL:test/Echo.Service:1.0", 1},
      {"IDL:nope:1.0, All", 1},
    };
    // The node name is the key of echoType: "IDL:test/Echo.Service:1.0" becomes
    // "test.echo_service". What lies below that node becomes the provider's profile properties, so
    // "greeting" appears there without the prefix.
    m_comp->getProperties().setProperty("test.echo_service.greeting", "hello");
    for (const Case& c : cases)
      {
        m_comp->getProperties().setProperty("sdo.service.provider.enabled_services", c.enabled);
        {
          // The admin reads the enabled list while it is constructed, so the property is set
          // first. The inner block ends its life before the live count is checked, which shows
          // that the admin deletes the providers it made.
          Admin admin(*m_comp);
          SDOPackage::ServiceProfileList_var profiles = admin.getServiceProviderProfiles();
          // An ASSERT, because the checks below index the first profile.
          ASSERT_EQ(profiles->length(), c.made) << c.enabled;
          if (c.made == 1)
            {
              // A provider made from the enabled list has its type as its id, which is why
              // getServiceProvider() finds it by echoType.
              EXPECT_STREQ(profiles[0].id, echoType);
              EXPECT_STREQ(profiles[0].interface_type, echoType);
              EXPECT_FALSE(CORBA::is_nil(profiles[0].service));
              ASSERT_EQ(profiles[0].properties.length(), 1u);
              EXPECT_STREQ(profiles[0].properties[0].name, "greeting");
              SDOPackage::SDOService_var service = admin.getServiceProvider(echoType);
              EXPECT_TRUE(service->_is_equivalent(profiles[0].service));
            }
        }
        EXPECT_EQ(EchoProvider::live, 0) << c.enabled;
      }
  }

  TEST_F(SdoServiceAdminTest, ProviderKeys)
  {
    Admin admin(*m_comp);
    // The "IDL:" prefix and the version fall away, dots become underscores, slashes become dots
    // and letters turn lower case: "org.omg/SDOPackage" gives "org_omg.sdopackage". A string
    // without that prefix and version gives an empty key.
    const std::vector<std::pair<std::string, std::string>> cases = {
      {"IDL:org.omg/SDOPackage/Monitoring:1.0", "org_omg.sdopackage.monitoring"},
      {"IDL:Foo/Bar.Baz:1.0", "foo.bar_baz"},
      {"plain", ""},
    };
    for (auto c : cases)
      {
        EXPECT_EQ(admin.ifrToKey(c.first), c.second) << c.first;
      }
  }

  TEST_F(SdoServiceAdminTest, ProvidersHandedIn)
  {
    EchoProvider* echo = new EchoProvider;
    SDOPackage::ServiceProfile own = profile("echo0", echoType);
    // _this() activates the servant and yields a reference that the profile takes over. It comes
    // before init so that the profile the provider keeps already contains its service.
    own.service = echo->_this();
    echo->init(*m_comp, own);
    // The profile passed in is only checked, the provider's own is listed.
    EXPECT_TRUE(m_comp->addSdoServiceProvider(profile("echo0", "IDL:other:1.0"), echo));

    EchoProvider* twin = new EchoProvider;
    // The id is already taken, so the add fails and the twin still belongs to the caller. It was
    // never activated, so a plain delete is enough. After a successful add the component owns the
    // provider instead.
    EXPECT_FALSE(m_comp->addSdoServiceProvider(profile("echo0", echoType), twin));
    delete twin;

    SDOPackage::ServiceProfileList_var profiles = m_comp->get_service_profiles();
    ASSERT_EQ(profiles->length(), 1u);
    EXPECT_STREQ(profiles[0].interface_type, echoType);
    SDOPackage::ServiceProfile_var found = m_comp->get_service_profile("echo0");
    EXPECT_STREQ(found->id, "echo0");
    SDOPackage::SDOService_var service = m_comp->get_sdo_service("echo0");
    EXPECT_TRUE(service->_is_equivalent(own.service));

    // Each admin keeps its own providers: echo0 was handed to the component's admin, so this one
    // answers InvalidParameter for it.
    Admin admin(*m_comp);
    EXPECT_THROW(SDOPackage::ServiceProfile_var p = admin.getServiceProviderProfile("echo0"),
                 SDOPackage::InvalidParameter);
    EXPECT_THROW(SDOPackage::SDOService_var s = admin.getServiceProvider("echo0"),
                 SDOPackage::InvalidParameter);

    EXPECT_FALSE(m_comp->removeSdoServiceProvider("nope"));
    // The counter still holds the finalize calls of earlier tests, so only the difference is
    // compared.
    const int finalized = EchoProvider::finalized;
    EXPECT_TRUE(m_comp->removeSdoServiceProvider("echo0"));
    EXPECT_EQ(EchoProvider::finalized, finalized + 1);
    EXPECT_EQ(EchoProvider::live, 0);
    EXPECT_FALSE(m_comp->removeSdoServiceProvider("echo0"));
    EXPECT_NE(ManagerEnvironment::log().find("SDO service(id=echo0, ifr=" + std::string(echoType) +
                                             ") already exists"),
              std::string::npos);
  }

  TEST_F(SdoServiceAdminTest, ConsumersAttachedAndRemoved)
  {
    struct Case
    {
      SDOPackage::ServiceProfile profile;
      bool initResult;
      bool reinitResult;
      bool added;
      int live; // consumers alive afterwards
      const char* logged;
    };
    // The rows run in order on one component, so the live counts build up: 0, 0, 0, 1, 1, 2. The
    // third row's consumer is made and then deleted when init fails, which leaves the id c1 free
    // for the fourth. In the fifth, the failed reinit returns false but the consumer stays.
    const std::vector<Case> cases = {
      {profile("c1", "IDL:unknown:1.0"), true, true, false, 0,
       "No available SDO service in the factory: IDL:unknown:1.0"},
      {profile("", "IDL:a:1.0"), true, true, false, 0,
       "No id specified. It should be given by clients."},
      {profile("c1", "IDL:a:1.0"), false, true, false, 0,
       "SDO consumer was deleted by initialization failure"},
      {profile("c1", "IDL:a:1.0"), true, true, true, 1, "An SDO service consumer initialized."},
      // The same id again: the kept consumer is re-initialised, also with
      // another type, and its answer is the result.
      {profile("c1", "IDL:b:1.0"), true, false, false, 1, "Existing consumer is reinitilized."},
      {profile("c2", "IDL:b:1.0"), true, true, true, 2, "An SDO service consumer initialized."},
    };
    for (const Case& c : cases)
      {
        // Set before the add, because init or reinit is called inside it.
        TestConsumer::initResult = c.initResult;
        TestConsumer::reinitResult = c.reinitResult;
        const std::string what =
          std::string(c.profile.id) + " " + static_cast<const char*>(c.profile.interface_type);
        EXPECT_EQ(m_comp->addSdoServiceConsumer(c.profile), c.added) << what;
        EXPECT_EQ(TestConsumer::live, c.live) << what;
        EXPECT_NE(ManagerEnvironment::log().find(c.logged), std::string::npos) << what;
      }
    // Only the fifth row names an id already kept, so reinit ran once while the new ids went
    // through init.
    EXPECT_EQ(TestConsumer::reinits, 1);

    // A null id and an empty one are refused alike, with the same log text; neither counts as
    // merely not found.
    EXPECT_FALSE(m_comp->removeSdoServiceConsumer(nullptr));
    EXPECT_FALSE(m_comp->removeSdoServiceConsumer(""));
    EXPECT_NE(ManagerEnvironment::log().find("removeSdoServiceConsumer(): id is invalid."),
              std::string::npos);
    EXPECT_FALSE(m_comp->removeSdoServiceConsumer("c3"));
    EXPECT_NE(ManagerEnvironment::log().find("Specified SDO consumer not found: c3"),
              std::string::npos);
    EXPECT_TRUE(m_comp->removeSdoServiceConsumer("c1"));
    EXPECT_FALSE(m_comp->removeSdoServiceConsumer("c1"));
    // One finalize for one removal: the consumer whose init failed was deleted without being
    // finalized. The one still alive is c2.
    EXPECT_EQ(TestConsumer::finalized, 1);
    EXPECT_EQ(TestConsumer::live, 1);

    // The component's end finalizes and deletes the consumers it keeps.
    m_comp.reset();
    EXPECT_EQ(TestConsumer::finalized, 2);
    EXPECT_EQ(TestConsumer::live, 0);
  }

  TEST_F(SdoServiceAdminTest, ConsumersAreBoundedInNumberAndProfileSize)
  {
    // Every consumer is kept for the component's life: a remote caller may
    // add only so many, with profiles of a bounded size.
    TestConsumer::initResult = true;
    TestConsumer::reinitResult = true;
    SDOPackage::ServiceProfile big = profile("big", "IDL:a:1.0");
    big.properties.length(1);
    big.properties[0].name = "data";
    // The Any copies the text, so the temporary string may go at the end of the statement. A
    // profile with 60,000 bytes of data is accepted in the next test, so the size limit lies
    // between that and these 70,000.
    big.properties[0].value <<= std::string(70000, 'x').c_str();
    EXPECT_FALSE(m_comp->addSdoServiceConsumer(big));
    EXPECT_NE(ManagerEnvironment::log().find("SDO service consumer refused: a profile of "),
              std::string::npos);
    const int before = TestConsumer::live;
    // The ids n0 to n63 fill the component, so n64 below is the 65th consumer and is refused.
    for (int i = 0; i < 64; ++i)
      {
        const std::string id = "n" + std::to_string(i);
        EXPECT_TRUE(m_comp->addSdoServiceConsumer(profile(id.c_str(), "IDL:a:1.0"))) << id;
      }
    EXPECT_FALSE(m_comp->addSdoServiceConsumer(profile("n64", "IDL:a:1.0")));
    EXPECT_NE(ManagerEnvironment::log().find(
                "SDO service consumer refused: the component keeps 64 consumers"),
              std::string::npos);
    // The refused n64 must not leave an instance behind, so exactly 64 were added to the starting
    // count.
    EXPECT_EQ(TestConsumer::live, before + 64);
    // A kept one may still be re-initialised, and one removed makes room.
    EXPECT_TRUE(m_comp->addSdoServiceConsumer(profile("n3", "IDL:b:1.0")));
    // Re-initialising n3 left the number at 64. Removing it gives 63, so n64, refused before, now
    // fits.
    EXPECT_TRUE(m_comp->removeSdoServiceConsumer("n3"));
    EXPECT_TRUE(m_comp->addSdoServiceConsumer(profile("n64", "IDL:a:1.0")));
    m_comp.reset();
    EXPECT_EQ(TestConsumer::live, before);
  }

  TEST_F(SdoServiceAdminTest, WhatRemoteCallersAddIsBoundedForTheWholeComponent)
  {
    // Consumers, the device profile, organizations and configuration sets
    // share one budget (2 MiB): each within its own bounds, together they
    // may not pass it, whichever grows last. A refusal changes nothing,
    // and what is taken out makes room again.
    TestConsumer::initResult = true;
    TestConsumer::reinitResult = true;
    // Builds a profile whose size is almost wholly one string property of the given length; the
    // id, type and property name add a few bytes.
    const auto sized = [](const std::string& id, std::size_t bytes) {
      SDOPackage::ServiceProfile p = profile(id.c_str(), "IDL:a:1.0");
      p.properties.length(1);
      p.properties[0].name = "data";
      p.properties[0].value <<= std::string(bytes, 'x').c_str();
      return p;
    };
    const int before = TestConsumer::live;
    int kept = 0;
    // Adds until the first refusal and leaves in kept the number accepted. The bound of 64 would
    // also end the loop, but the byte budget is reached well before it.
    for (; kept < 64; ++kept)
      {
        if (!m_comp->addSdoServiceConsumer(sized("b" + std::to_string(kept), 60000)))
          {
            break;
          }
      }
    // 2 MiB hold 34 profiles of 60,000 bytes and a little more.
    EXPECT_GE(kept, 30);
    // The data of 35 profiles would be 2,100,000 bytes, over the 2,097,152 allowed, so 34 is the
    // ceiling. The lower bound of 30 leaves room for what is counted beyond the data.
    EXPECT_LE(kept, 34);
    EXPECT_EQ(TestConsumer::live, before + kept);
    EXPECT_NE(ManagerEnvironment::log().find("SDO service consumer refused: the component "
                                             "would keep more than 2097152 bytes"),
              std::string::npos);

    SDOPackage::Configuration_var config = m_comp->get_configuration();
    // The loop ended because one more profile of about 60,000 bytes did not fit, so a device
    // profile of 150,000 bytes cannot fit either.
    SDOPackage::DeviceProfile device;
    device.device_type = "camera";
    device.properties.length(1);
    device.properties[0].name = "data";
    device.properties[0].value <<= std::string(150000, 'd').c_str();
    sdotest::expectRaises<SDOPackage::InvalidParameter>(
      [&] { config->set_device_profile(device); },
      "The component would keep more than 2097152 bytes for remote callers.",
      "a device profile past the budget");
    // Three values of 50,000 bytes make another 150,000, again more than what is left of the
    // budget.
    const std::string part(50000, 'v');
    sdotest::expectRaises<SDOPackage::InvalidParameter>(
      [&] {
        config->add_configuration_set(
          sdotest::set("big", {{"v1", part.c_str()}, {"v2", part.c_str()}, {"v3", part.c_str()}}));
      },
      "The component would keep more than 2097152 bytes for remote callers.",
      "a set past the budget");
    // The refused set must not be listed, and the device profile below must still have its empty
    // type.
    SDOPackage::ConfigurationSetList_var sets = config->get_configuration_sets();
    for (CORBA::ULong i = 0; i < sets->length(); ++i)
      {
        EXPECT_STRNE(sets[i].id, "big");
      }
    SDOPackage::DeviceProfile_var none = m_comp->get_device_profile();
    EXPECT_STREQ(none->device_type, "");

    // Taking out b0 to b3 frees at least 240,000 bytes, enough for the device profile of 150,000
    // refused above and the small set after it.
    for (int i = 0; i < 4; ++i)
      {
        EXPECT_TRUE(m_comp->removeSdoServiceConsumer(("b" + std::to_string(i)).c_str()));
      }
    EXPECT_TRUE(config->set_device_profile(device));
    EXPECT_TRUE(config->add_configuration_set(sdotest::set("small", {{"v", "1"}})));
    m_comp.reset();
    EXPECT_EQ(TestConsumer::live, before);
  }

  TEST_F(SdoServiceAdminTest, ProvidersLeftActiveAreDeactivatedBeforeTheyGo)
  {
    // From here on finalize no longer deactivates the provider, so the deactivation seen below has
    // to come from the component's side.
    EchoProvider::leaveActive = true;
    // Covers both ways a provider can go: removed by id while the component lives, or taken along
    // when the component is deleted.
    for (bool removed : {true, false})
      {
        // Held by a raw pointer and made anew each turn, because deleting the component is itself
        // one of the steps tested.
        RecordingComponent* comp = new RecordingComponent(&ManagerEnvironment::manager(), m_log);
        EchoProvider* echo = new EchoProvider;
        SDOPackage::ServiceProfile own = profile("echo1", echoType);
        own.service = echo->_this();
        echo->init(*comp, own);
        ASSERT_TRUE(comp->addSdoServiceProvider(own, echo));
        if (removed)
          {
            EXPECT_TRUE(comp->removeSdoServiceProvider("echo1"));
          }
        delete comp;
        EXPECT_EQ(EchoProvider::live, 0) << removed;
        // The test's own reference outlives the servant. It must report that the object no longer
        // exists, not lead to a deleted provider.
        EXPECT_TRUE(own.service->_non_existent()) << removed;
      }
    // The flag is static, so it is put back for the providers of later tests, which are expected
    // to deactivate themselves.
    EchoProvider::leaveActive = false;
  }

  // The enabled lists take effect from a creation request, from the
  // component's node of the manager configuration and from the manager's
  // own keys.
  TEST(SdoServicesEnabled, FromTheComponentsConfiguration)
  {
    plinth::Properties& config = RTC::Manager::instance().getConfig();
    // Each case names where the enabled lists come from, how many providers the new component
    // should have, and whether it takes a consumer of type a and of type b.
    struct Case
    {
      const char* what;
      std::string params;    // creation parameters
      const char* configKey; // a manager key set for the creation
      const char* configValue;
      unsigned providers;
      bool aAccepted;
      bool bAccepted;
    };
    // Without a consumer list both types are accepted, whereas without a provider list no provider
    // is made. A consumer list admits just the types it names, so the second row takes a and
    // refuses b. "all" and "ALL" both work, so its case does not matter, unlike that of an id.
    const std::vector<Case> cases = {
      {"nothing enabled", "", nullptr, nullptr, 0, true, true},
      {"creation request",
       std::string("sdo.service.provider.enabled_services=") + echoType +
         "&sdo.service.consumer.enabled_services=IDL:a:1.0",
       nullptr, nullptr, 1, true, false},
      {"component node", "", "test.SdoTest.sdo.service.consumer.enabled_services", "IDL:b:1.0", 0,
       false, true},
      {"manager key", "", "sdo.service.provider.enabled_services", "all", 1, true, true},
      {"all consumers", "sdo.service.consumer.enabled_services=ALL", nullptr, nullptr, 0, true,
       true},
    };
    for (const Case& c : cases)
      {
        if (c.configKey != nullptr)
          {
            config.setProperty(c.configKey, c.configValue);
          }
        sdotest::SdoTestComponent* comp = sdotest::createSdoTest(c.params);
        if (c.configKey != nullptr)
          {
            // Emptied straight after creation and ahead of the ASSERT, so the setting does not
            // reach later rows even if creation failed. The component node row still refuses type
            // a afterwards, which shows that the list was taken over at creation.
            config.setProperty(c.configKey, "");
          }
        ASSERT_NE(comp, nullptr) << c.what;
        SDOPackage::ServiceProfileList_var providers = comp->get_service_profiles();
        EXPECT_EQ(providers->length(), c.providers) << c.what;
        SDOPackage::Configuration_var sdoConfig = comp->get_configuration();
        // A profile added through the configuration reaches the consumer factory, so the result
        // shows whether the type is enabled. TestConsumer::initResult has to be true for this, as
        // it is by default and as the tests above leave it.
        EXPECT_EQ(sdoConfig->add_service_profile(profile("ca", "IDL:a:1.0")), c.aAccepted)
          << c.what;
        EXPECT_EQ(sdoConfig->add_service_profile(profile("cb", "IDL:b:1.0")), c.bAccepted)
          << c.what;
        // The name is copied first because comp must not be used once the manager has deleted the
        // component.
        const std::string name = comp->getInstanceName();
        RTC::Manager::instance().deleteComponent(name.c_str());
      }
    // Deleting the components through the manager must also have deleted their providers and the
    // consumers added above.
    EXPECT_EQ(EchoProvider::live, 0);
    EXPECT_EQ(TestConsumer::live, 0);
  }
}
