// Component creation through the manager: component factories, creation
// requests, the configuration of a new component, the registry, deletion
// and the timer's clean-up, and module loading and unloading.
//
// One manager per process: this program initialises it once, with the test
// module's directory as load path and the deletion of the last component
// not shutting it down, and loads TestComp.so (modules/TestComp.cpp). Each
// test starts with no component and deletes its own.

#include <vela/DataFlowComponentBase.h>
#include <vela/Factory.h>
#include <vela/Manager.h>
#include <vela/detail/ModuleManager.h>
#include <vela/detail/NumberingPolicy.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestCompLive.h"

#include <testkit/TempDir.h>
#include <testkit/TestManager.h>
#include <testkit/Threads.h>
#include <testkit/WaitFor.h>

namespace
{
  // These two must stay above the environment object: its constructor reads kModuleDir while the
  // program's static objects are built, and within one file that happens in order of definition.
  // The full path also serves to count instances, to unload the module and to recognise it in the
  // manager's list.
  const std::string kModuleDir = TEST_MODULE_DIR;
  const std::string kModulePath = kModuleDir + "/TestComp.so";

  // The test manager of testkit with the test module's directory as load
  // path, the deletion of the last component not shutting it down, and
  // TestComp.so loaded.
  class CreationEnvironment : public testkit::ManagerEnvironment
  {
  public:
    // The settings are passed as command line options, so they are part of the manager's
    // configuration before any component exists. The two file names are fixed here, but the files
    // exist only while the property test has written them; the other tests create components
    // without them.
    CreationEnvironment()
      : ManagerEnvironment({}, {
                                 "-o",
                                 "manager.shutdown_on_nortcs:NO",
                                 "-o",
                                 "manager.modules.load_path:" + kModuleDir,
                                 // The configuration of TestComp (category "example") and of its
                                 // instance TestComp0: files that tests write, and one setting of
                                 // the instance in the manager configuration itself.
                                 "-o",
                                 "example.TestComp.config_file:" + typeFile(),
                                 "-o",
                                 "example.TestComp0.config_file:" + instanceFile(),
                                 "-o",
                                 "example.TestComp0.node_key:from-node",
                                 "-o",
                                 "config_file:top.conf",
                               })
    {
    }

    // The base class goes first, since the module is loaded through the manager it sets up. This
    // runs once for the whole program, so a test that unloads the module has to load it again.
    void SetUp() override
    {
      ManagerEnvironment::SetUp();
      manager().load("TestComp.so", "");
    }

    static std::string typeFile() { return dir().file("type.conf"); }
    static std::string instanceFile() { return dir().file("instance.conf"); }
  };

  ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new CreationEnvironment);

  // Shorthand for the tests; the one manager belongs to the environment, and whatever a test
  // leaves in it is seen by the next.
  RTC::Manager& manager()
  {
    return CreationEnvironment::manager();
  }

  // Live TestComp instances as the module counts them; -1 when the module
  // is not loaded.
  int live()
  {
    return testcomp::live(kModulePath);
  }

  //! The held components as plain pointers, to compare with a list.
  std::vector<RTC::RTObject_impl*> raw(const std::vector<RTC::ComponentRef>& comps)
  {
    // The result does not keep the components alive. It is good for comparing addresses while
    // something else, such as the registry, holds them.
    std::vector<RTC::RTObject_impl*> out;
    for (const RTC::ComponentRef& comp : comps)
      {
        out.push_back(comp.get());
      }
    return out;
  }

  // Accepts null, so a creation that failed shows up as a mismatch with "(none)" and the test
  // program does not crash.
  std::string name(RTC::RTObject_impl* comp)
  {
    return comp != nullptr ? comp->getInstanceName() : "(none)";
  }

  class Creation : public ::testing::Test
  {
  protected:
    // A component left by an earlier test stops this one here, because the instance numbers
    // expected below start from an empty registry. An unloaded module fails too, as live() is then
    // -1 and not 0.
    void SetUp() override
    {
      ASSERT_TRUE(manager().getComponents().empty());
      ASSERT_EQ(live(), 0);
      m_logStart = testkit::readFile(CreationEnvironment::logPath()).size();
    }

    void TearDown() override
    {
      for (RTC::RTObject_impl* comp : manager().getComponents())
        {
          manager().deleteComponent(comp);
        }
      // Destruction may finish after deleteComponent has returned, so the count is polled. Without
      // the wait the next test's SetUp could still see an instance.
      EXPECT_TRUE(testkit::waitFor([] { return live() == 0; })) << live();
    }

    // What the manager logged since the test began.
    std::string log() const
    {
      // Reads the file afresh at each call, so records written since the last call are included.
      // Earlier tests log the same messages, and cutting at the start position keeps those from
      // satisfying a check here.
      return testkit::readFile(CreationEnvironment::logPath()).substr(m_logStart);
    }

    // A byte offset into the log file. A test may move it forward to look at the records of a
    // single step.
    std::string::size_type m_logStart = 0;
  };

  // ---- creation by request ---------------------------------------------------------

  TEST_F(Creation, InstancesAreNumberedFromZeroAndFreedNumbersReused)
  {
    // The numbers are the lowest free ones: with 0 and 1 in use, deleting TestComp0 frees 0, and
    // the next creation takes 0 and not 2.
    RTC::RTObject_impl* first = manager().createComponent("TestComp");
    RTC::RTObject_impl* second = manager().createComponent("TestComp");
    ASSERT_EQ(name(first), "TestComp0");
    ASSERT_EQ(name(second), "TestComp1");
    EXPECT_EQ(live(), 2);
    EXPECT_EQ(manager().getComponents(), (std::vector<RTC::RTObject_impl*>{first, second}));
    EXPECT_EQ(raw(manager().getHeldComponents()),
              (std::vector<RTC::RTObject_impl*>{first, second}));
    EXPECT_EQ(manager().getHeldComponent("TestComp1"), second);
    EXPECT_EQ(manager().getComponent("TestComp1"), second);

    manager().deleteComponent("TestComp0");
    EXPECT_EQ(manager().getComponent("TestComp0"), nullptr);
    // The registry entry is gone at once, as the line above checks, while the instance itself may
    // take a little longer.
    EXPECT_TRUE(testkit::waitFor([] { return live() == 1; }));
    EXPECT_EQ(manager().getComponents(), std::vector<RTC::RTObject_impl*>{second});

    // The identity form with empty fields is the same request.
    EXPECT_EQ(name(manager().createComponent("RTC:::TestComp:")), "TestComp0");
  }

  // The cases fail at different stages: splitting at "?", the form of the identity, its leading
  // "RTC", and the search for a factory. A wrong vendor or version is reported as a missing
  // factory of that type, and the prefix is case-sensitive, since "rtc" is refused.
  TEST_F(Creation, RejectedRequestsLogWhyAndCreateNothing)
  {
    const struct
    {
      const char* request;
      const char* message;
    } cases[] = {
      {"", "Invalid arguments. Two or more '?' in arg : \n"},
      {"TestComp?a=1?b=2", "Invalid arguments. Two or more '?' in arg : TestComp?a=1?b=2\n"},
      {"Vela:example:TestComp", "Invalid RTC id format.: Vela:example:TestComp\n"},
      {"rtc:Vela:example:TestComp:1.0", "Invalid id type: rtc\n"},
      {"RTC:Other:example:TestComp:1.0", "Factory not found: TestComp\n"},
      {"RTC:Vela:example:TestComp:2.0", "Factory not found: TestComp\n"},
      {"NoSuchType?a=1", "Factory not found: NoSuchType\n"},
    };
    for (const auto& c : cases)
      {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(manager().createComponent(c.request), nullptr);
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
      }
    EXPECT_TRUE(manager().getComponents().empty());
    EXPECT_EQ(live(), 0);
  }

  // One creation in which neighbouring layers set the same key, so the result shows which one
  // wins. For conf.default.gain the request says 2 and the type file 3, giving 3; for
  // conf.default.offset the type file says 30 and the instance file 40, giving 40.
  TEST_F(Creation, PropertiesLayerProfileManagerRequestTypeAndInstance)
  {
    const testkit::TempDir& dir = CreationEnvironment::dir();
    dir.write("type.conf", "conf.default.gain: 3\n"
                           "conf.default.offset: 30\n"
                           "type.only: from-type-file\n");
    dir.write("instance.conf", "conf.default.offset: 40\n");

    // The request also carries an empty piece between the two "&", one without "=" and one with
    // two, to show that none of them disturbs the pairs around them.
    RTC::RTObject_impl* comp = manager().createComponent(
      "RTC:Vela:example:TestComp:1.0?conf.default.gain=2&request.key=value&&no_equals"
      "&two=a=b&exec_cxt.periodic.rate=200");
    // The files are read during creation and can go now. They are removed ahead of the first
    // assertion, so a failure cannot leave them to change the components of later tests.
    std::remove(CreationEnvironment::typeFile().c_str());
    std::remove(CreationEnvironment::instanceFile().c_str());
    ASSERT_EQ(name(comp), "TestComp0");

    // The expected name needs the host, because "%h" in the manager's naming format is replaced by
    // it: "%h.host_cxt/%n.rtc" becomes the host name, then ".host_cxt/TestComp0.rtc".
    const std::string host = manager().getConfig().getProperty("os.hostname");
    const std::map<std::string, std::string> expected = {
      {"implementation_id", "TestComp"},
      {"vendor", "Vela"},
      {"description", "Component of the creation tests"},     // profile
      {"exec_cxt.periodic.type", "PeriodicExecutionContext"}, // manager
      {"exec_cxt.periodic.rate", "200"},                      // request over manager
      {"request.key", "value"},                               // request
      {"conf.default.gain", "3"},                             // type file over request
      {"type.only", "from-type-file"},
      {"conf.default.offset", "40"}, // instance file over type file
      {"node_key", "from-node"},     // instance node
      {"config_file",
       CreationEnvironment::instanceFile() + ", top.conf, " + CreationEnvironment::typeFile()},
      {"naming.formats", "%h.host_cxt/%n.rtc"},
      {"naming.names", host + ".host_cxt/TestComp0.rtc"},
    };
    const plinth::Properties& prop = comp->getProperties();
    for (const auto& kv : expected)
      {
        EXPECT_EQ(prop.getProperty(kv.first), kv.second) << kv.first;
      }
    // Pieces without exactly one "=" are dropped.
    EXPECT_EQ(prop.findNode("no_equals"), nullptr);
    EXPECT_EQ(prop.findNode("two"), nullptr);
    // The request's rate reached the component's own context.
    EXPECT_DOUBLE_EQ(comp->getExecutionRate(0), 200.0);

    // The values alone do not tell where they came from; these records confirm that both files and
    // the type's node in the manager configuration were merged.
    const std::string text = log();
    for (const std::string& message : {
           "Component instance conf file: " + CreationEnvironment::instanceFile() + " loaded.",
           std::string("Component type conf exists in rtc.conf. Merged."),
           "Component type conf file: " + CreationEnvironment::typeFile() + " loaded.",
         })
      {
        EXPECT_NE(text.find(message), std::string::npos) << message << "\n" << text;
      }
  }

  // Repeated naming formats are dropped, so "%n.a, %n.b, %n.a" yields two names. An exported port
  // keeps its first and last parts: "comp0.sub.out" becomes "comp0.out". The environment case
  // needs VELA_CREATION_TEST_ENV set to "from-environment" when the program is started.
  TEST_F(Creation, RequestParametersShapeNamesAndExportedPorts)
  {
    const struct
    {
      const char* request;
      // Passed on as the second argument of createHeldComponent. The two cases with the same
      // request differ in this flag alone, so the difference in their names comes from it.
      bool remote;
      const char* instance;
      std::map<std::string, std::string> expected;
    } cases[] = {
      {"TestComp?naming.formats=%n.a, %n.b, %n.a",
       false,
       "TestComp0",
       {{"naming.formats", "%n.a, %n.b"}, {"naming.names", "TestComp0.a, TestComp0.b"}}},
      {"TestComp?naming.formats=${VELA_CREATION_TEST_ENV}/%n",
       false,
       "TestComp0",
       {{"naming.names", "from-environment/TestComp0"}}},
      // A remote peer gets no view of this process's environment.
      {"TestComp?naming.formats=${VELA_CREATION_TEST_ENV}/%n",
       true,
       "TestComp0",
       {{"naming.names", "${VELA_CREATION_TEST_ENV}/TestComp0"}}},
      {"TestComp?instance_name=Renamed&naming.formats=%n.rtc",
       false,
       "Renamed",
       {{"naming.names", "Renamed.rtc"}}},
      {"TestComp?exported_ports=comp0.sub.out, comp1.in",
       false,
       "TestComp0",
       {{"exported_ports", "comp0.out,comp1.in"},
        {"conf.default.exported_ports", "comp0.out,comp1.in"}}},
    };
    for (const auto& c : cases)
      {
        SCOPED_TRACE(c.request);
        // The holder is a temporary and lets go at the end of this statement; from then on the
        // registry keeps the component alive. Holding it longer would make the wait for live() ==
        // 0 below fail.
        RTC::RTObject_impl* comp = manager().createHeldComponent(c.request, c.remote).get();
        ASSERT_EQ(name(comp), c.instance);
        EXPECT_EQ(manager().getComponent(c.instance), comp);
        for (const auto& kv : c.expected)
          {
            EXPECT_EQ(comp->getProperties().getProperty(kv.first), kv.second) << kv.first;
          }
        // Deleted within the loop, as most cases expect the name TestComp0 and so need number 0
        // free again.
        manager().deleteComponent(c.instance);
        EXPECT_TRUE(manager().getComponents().empty());
        EXPECT_TRUE(testkit::waitFor([] { return live() == 0; }));
      }
  }

  // ---- failed creation ---------------------------------------------------------------

  TEST_F(Creation, FailedInitialisationDestroysTheComponentAndFreesItsNumber)
  {
    // The two cases fail at different points: the component's own initialisation, and the making
    // of its execution context. Both have to end in the same clean-up.
    const struct
    {
      const char* request;
      const char* message;
    } cases[] = {
      {"TestComp?test.fail_init=YES", "RTC initialization failed: TestComp\n"},
      {"TestComp?exec_cxt.periodic.type=NoSuchContext", "Factory not found: NoSuchContext\n"},
    };
    // Takes number 0, so that the failing instances get 1, and stays to show that their clean-up
    // does not touch a healthy component. The live count therefore returns to 1 and not to 0.
    RTC::RTObject_impl* kept = manager().createComponent("TestComp");
    ASSERT_EQ(name(kept), "TestComp0");
    for (const auto& c : cases)
      {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(manager().createComponent(c.request), nullptr);
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
        EXPECT_TRUE(testkit::waitFor([] { return live() == 1; })) << live();
        EXPECT_EQ(manager().getComponents(), std::vector<RTC::RTObject_impl*>{kept});
      }
    // The failed instances held number 1; it is free again.
    EXPECT_EQ(name(manager().createComponent("TestComp")), "TestComp1");
  }

  // With instance_name the name is given and not numbered, so two requests can ask for the same
  // one. The second component is built before it is refused, so the test also waits until the
  // first is the only one live.
  TEST_F(Creation, SecondComponentOfATakenInstanceNameIsRefused)
  {
    RTC::RTObject_impl* first = manager().createComponent("TestComp?instance_name=Twin");
    ASSERT_EQ(name(first), "Twin");
    EXPECT_EQ(manager().createComponent("TestComp?instance_name=Twin"), nullptr);
    EXPECT_NE(log().find("Instance name Twin is in use"), std::string::npos) << log();
    EXPECT_EQ(manager().getComponents(), std::vector<RTC::RTObject_impl*>{first});
    EXPECT_TRUE(testkit::waitFor([] { return live() == 1; })) << live();
  }

  // ---- deletion --------------------------------------------------------------------------

  TEST_F(Creation, DeletingAnUnknownNameChangesNothing)
  {
    RTC::RTObject_impl* comp = manager().createComponent("TestComp");
    ASSERT_NE(comp, nullptr);
    manager().deleteComponent("Nobody");
    EXPECT_NE(log().find("RTC Nobody was not found in manager.\n"), std::string::npos) << log();
    EXPECT_EQ(manager().getComponents(), std::vector<RTC::RTObject_impl*>{comp});
    // No wait is needed, since nothing is being destroyed.
    EXPECT_EQ(live(), 1);
  }

  // Here exit() is called by the test and not through deleteComponent; the component leaves the
  // registry later. The pointer must not be used after that call, so the check looks the component
  // up by name and counts instances.
  TEST_F(Creation, ComponentThatExitsIsDeletedByTheTimer)
  {
    RTC::RTObject_impl* comp = manager().createComponent("TestComp");
    ASSERT_NE(comp, nullptr);
    ASSERT_EQ(comp->exit(), RTC::RTC_OK);
    EXPECT_TRUE(testkit::waitFor(
      [] { return manager().getComponent("TestComp0") == nullptr && live() == 0; }));
    EXPECT_NE(log().find("Manager::notifyFinalized()"), std::string::npos) << log();
  }

  // Activates the component in the first context it owns.
  void activateInOwnContext(RTC::RTObject_impl* comp)
  {
    // The returned sequence is owned by the caller, and the _var releases it. An assertion that
    // fails in this helper ends the helper, not the test that called it.
    RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
    ASSERT_GT(owned->length(), 0u);
    ASSERT_EQ(owned[0]->activate_component(comp->getObjRef()), RTC::RTC_OK);
  }

  TEST_F(Creation, ComponentsExitingFromTheirOwnPassLeaveNothingBehind)
  {
    // Each context is released after its pass, off its own thread; none
    // is left running and no servant stays. VELA_SELF_EXIT_COUNT sets the
    // number (100 by default).
    const char* given = std::getenv("VELA_SELF_EXIT_COUNT");
    const int count = given != nullptr ? std::atoi(given) : 100;
    // Taken before the first component is made, so that threads started for the contexts are not
    // part of the baseline.
    const int threads = testkit::threadCount();
    for (int i = 0; i < count; ++i)
      {
        // The component exits while its context is executing it, so it may be gone at any time
        // after the activation. The pointer is therefore not used again once the helper has
        // returned.
        RTC::RTObject_impl* comp = manager().createComponent("TestComp?test.exit_on_execute=YES");
        ASSERT_NE(comp, nullptr);
        activateInOwnContext(comp);
      }
    EXPECT_TRUE(testkit::waitFor([] { return manager().getComponents().empty() && live() == 0; },
                                 testkit::scaled(std::chrono::seconds(30))))
      << live();
    // Checked apart from the components, since a context's thread may end later than its
    // component. The comparison is "at most", because a thread counted in the baseline may itself
    // have ended meanwhile.
    EXPECT_TRUE(testkit::waitFor([threads] { return testkit::threadCount() <= threads; },
                                 testkit::scaled(std::chrono::seconds(30))))
      << testkit::threadCount() << " threads, " << threads << " before";
  }

  // Six of the keys name the type, and the factory's values win over the request for them. The
  // description and the instance name belong to the single component, so there the request's
  // values stay.
  TEST_F(Creation, IdentityKeysOfARequestLeaveTheFactorysIdentity)
  {
    RTC::RTObject_impl* comp = manager().createComponent(
      "TestComp?implementation_id=Other&type_name=Other&version=9&vendor=V&category=C"
      "&language=L&description=settable&instance_name=Named");
    ASSERT_NE(comp, nullptr);
    const plinth::Properties& prop = comp->getProperties();
    const std::map<std::string, std::string> expected = {
      {"implementation_id", "TestComp"},
      {"type_name", "TestComp"},
      {"version", "1.0"},
      {"vendor", "Vela"},
      {"category", "example"},
      {"language", "C++"},
      {"description", "settable"},
      {"instance_name", "Named"},
    };
    for (const auto& kv : expected)
      {
        EXPECT_EQ(prop.getProperty(kv.first), kv.second) << kv.first;
      }
    // Found again by the factory that made it: destroyed, and its module
    // can go.
    manager().deleteComponent("Named");
    EXPECT_TRUE(testkit::waitFor([] { return live() == 0; }));
  }

  // Deleting takes the component out of the registry, but the reference keeps the servant.
  // Unloading the module now would remove code that the servant still needs, so it has to be
  // refused.
  TEST_F(Creation, HeldComponentStaysLiveAndKeepsItsModuleLoaded)
  {
    RTC::ComponentRef held = manager().createHeldComponent("TestComp");
    ASSERT_TRUE(held);
    manager().deleteComponent(held.get());
    EXPECT_TRUE(manager().getComponents().empty());
    // Deleted, but its servant is still held: still live, its code mapped
    // and its name taken.
    EXPECT_EQ(live(), 1);
    EXPECT_THROW(manager().unload(kModulePath.c_str()), RTC::ModuleManager::InvalidOperation);
    // Number 0 still belongs to the held component, so the new one gets 1 and two instances are
    // live.
    EXPECT_EQ(name(manager().createComponent("TestComp")), "TestComp1");
    // An exited component answers as one.
    EXPECT_EQ(held->exit(), RTC::RTC_OK);
    // Giving up the last reference destroys the first component on the spot, so the count can be
    // read without waiting: it falls from two to one, and TestComp1 is left for TearDown.
    held = RTC::ComponentRef();
    EXPECT_EQ(live(), 1);
  }

  TEST_F(Creation, DeletingAComponentOutsideTheRegistryDestroysIt)
  {
    RTC::RTObject_impl* comp = manager().createComponent("TestComp");
    ASSERT_NE(comp, nullptr);
    // Keeps the object in memory across both deletions below; without it the second call would be
    // given a dangling pointer. It goes out of scope at the end of the test, before TearDown waits
    // for the count to reach 0.
    const RTC::ComponentRef held(comp);
    EXPECT_TRUE(manager().unregisterComponent(comp));
    EXPECT_TRUE(manager().getComponents().empty());
    manager().deleteComponent(comp);
    // Destroyed once, however often it is deleted.
    manager().deleteComponent(comp);
    // Still counted because of the reference above, not because the deletion failed.
    EXPECT_EQ(live(), 1);
    EXPECT_NE(log().find(" was destroyed already."), std::string::npos) << log();
  }

  // ---- factories ----------------------------------------------------------------------------

  class LocalComp : public RTC::DataFlowComponentBase
  {
  public:
    using RTC::DataFlowComponentBase::DataFlowComponentBase;
  };

  // Stands for a create function that reports failure by returning null, as opposed to the next
  // one, which throws.
  RTC::RTObject_impl* createNothing(RTC::Manager*)
  {
    return nullptr;
  }

  // The exception must not leave the factory: the test below expects create() to return null for
  // this function as well.
  RTC::RTObject_impl* createFailing(RTC::Manager*)
  {
    throw std::runtime_error("creation failed");
  }

  // Builds the properties from a map, so a case table can spell out just the keys that matter to
  // it and leave the rest unset.
  plinth::Properties profile(const std::map<std::string, std::string>& keys)
  {
    plinth::Properties prop;
    for (const auto& kv : keys)
      {
        prop.setProperty(kv.first, kv.second);
      }
    return prop;
  }

  // Gives back a component made by a factory outside the manager: out of
  // the POA first, as the manager's deletion does through exit.
  void deactivate(RTC::RTObject_impl* comp)
  {
    // The object id is obtained from the component's reference, so this has to happen while the
    // component still exists, that is before the factory destroys it.
    PortableServer::POA_ptr poa = manager().getPOA();
    PortableServer::ObjectId_var oid = poa->reference_to_id(comp->getObjRef());
    poa->deactivate_object(oid);
  }

  // The factories here are local objects and are not registered, so the manager does not delete
  // what they make; the test has to do it. number() is one less than the count of live instances:
  // -1 for none, 0 for one.
  TEST(Factory, CountsLiveInstancesAndDestroysOnlyItsOwn)
  {
    const plinth::Properties local =
      profile({{"type_name", "Local"}, {"implementation_id", "Local"}});
    RTC::FactoryCXX factory(local, RTC::Create<LocalComp>, RTC::Delete<LocalComp>,
                            new DefaultNumberingPolicy());
    RTC::FactoryCXX other(profile({{"type_name", "Other"}, {"implementation_id", "Other"}}),
                          RTC::Create<LocalComp>, RTC::Delete<LocalComp>,
                          new DefaultNumberingPolicy());
    EXPECT_EQ(factory.number(), -1);

    RTC::RTObject_impl* comp = factory.create(&manager());
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(name(comp), "Local0");
    EXPECT_EQ(factory.number(), 0);

    // Made by a second factory with the same create and delete functions, so the functions cannot
    // tell the two components apart. The first factory has to know which instances are its own.
    RTC::RTObject_impl* stranger = other.create(&manager());
    ASSERT_NE(stranger, nullptr);
    factory.destroy(stranger); // not made by this factory: left alone
    EXPECT_EQ(factory.number(), 0);
    EXPECT_EQ(name(stranger), "Other0");

    // Both are taken out of the POA before their factories destroy them.
    for (RTC::RTObject_impl* c : {comp, stranger})
      {
        deactivate(c);
      }
    factory.destroy(comp);
    other.destroy(stranger);
    EXPECT_EQ(factory.number(), -1);
    EXPECT_EQ(other.number(), -1);
  }

  // A null result and an exception look the same to the caller, and neither counts as an instance,
  // so number() stays at -1. A factory without a numbering policy cannot be built at all: its
  // constructor throws std::bad_alloc.
  TEST(Factory, CreateFunctionThatFailsYieldsNothing)
  {
    for (RTC::RtcNewFunc create : {&createNothing, &createFailing})
      {
        RTC::FactoryCXX factory(profile({{"type_name", "Broken"}}), create, RTC::Delete<LocalComp>,
                                new DefaultNumberingPolicy());
        EXPECT_EQ(factory.create(&manager()), nullptr);
        EXPECT_EQ(factory.number(), -1);
      }
    EXPECT_THROW(
      {
        RTC::FactoryCXX factory(profile({}), RTC::Create<LocalComp>, RTC::Delete<LocalComp>,
                                nullptr);
      },
      std::bad_alloc);
  }

  // The order of the cases matters, as the later ones are judged against what the earlier ones
  // registered. The fourth differs from the first in its vendor, which is enough to be accepted;
  // its own type_name gives the instance name FactoryTestW0 further down.
  TEST(Factory, RegistrationRefusesAnIdentityAlreadyServed)
  {
    const struct
    {
      std::map<std::string, std::string> keys;
      bool registered;
    } cases[] = {
      {{{"implementation_id", "FactoryTest"}, {"vendor", "V"}, {"category", "C"}, {"version", "1"}},
       true},
      {{{"implementation_id", "FactoryTest"}, {"vendor", "V"}, {"category", "C"}, {"version", "1"}},
       false},
      // No vendor matches every vendor.
      {{{"implementation_id", "FactoryTest"}, {"category", "C"}, {"version", "1"}}, false},
      {{{"implementation_id", "FactoryTest"},
        {"vendor", "W"},
        {"category", "C"},
        {"version", "1"},
        {"type_name", "FactoryTestW"}},
       true},
      // Registered, but no request ever finds it.
      {{{"implementation_id", ""}, {"type_name", "Anonymous"}}, true},
    };
    // Counted relative to the start, because TestComp's factory is there already and other tests
    // may have changed the list.
    const std::size_t before = manager().getFactoryProfiles().size();
    std::size_t added = 0;
    for (const auto& c : cases)
      {
        plinth::Properties prop = profile(c.keys);
        EXPECT_EQ(manager().registerFactory(prop, RTC::Create<LocalComp>, RTC::Delete<LocalComp>),
                  c.registered)
          << prop;
        if (c.registered)
          {
            const std::vector<plinth::Properties> profiles = manager().getFactoryProfiles();
            ASSERT_EQ(profiles.size(), before + ++added);
            // A new factory is added at the end of the list, so the last profile must be the one
            // just registered.
            EXPECT_EQ(profiles.back().getProperty("type_name"), prop.getProperty("type_name"));
          }
      }
    plinth::Properties unusable = profile({{"implementation_id", "NoFunctions"}});
    EXPECT_FALSE(manager().registerFactory(unusable, nullptr, RTC::Delete<LocalComp>));

    const std::vector<std::string> ids = manager().getModulesFactories();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "TestComp"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "FactoryTest"), ids.end());

    // The vendor picks the factory; an empty implementation id finds none.
    RTC::RTObject_impl* comp = manager().createComponent("RTC:W::FactoryTest:");
    ASSERT_EQ(name(comp), "FactoryTestW0");
    EXPECT_EQ(comp->getProperties().getProperty("vendor"), "W");
    manager().deleteComponent(comp);
    EXPECT_EQ(manager().createComponent("RTC::::"), nullptr);
    EXPECT_TRUE(manager().getComponents().empty());
  }

  // A field the identity leaves out is not compared: the first case is accepted although the
  // module has a category and the identity none. A field that is given has to be equal, as the
  // cases with vendor W and id Y show.
  TEST(Factory, ModulePredicateMatchesTheFieldsTheIdentityGives)
  {
    plinth::Properties identity = profile({{"implementation_id", "X"}, {"vendor", "V"}});
    plinth::Properties noId = profile({{"vendor", "V"}});
    const struct
    {
      plinth::Properties* identity;
      std::map<std::string, std::string> module;
      bool accepted;
    } cases[] = {
      {&identity, {{"implementation_id", "X"}, {"vendor", "V"}, {"category", "C"}}, true},
      {&identity, {{"implementation_id", "X"}, {"vendor", "W"}}, false},
      {&identity, {{"implementation_id", "Y"}, {"vendor", "V"}}, false},
      // Unlike a factory lookup, an empty id matches a module without one.
      {&noId, {{"vendor", "V"}}, true},
    };
    for (const auto& c : cases)
      {
        plinth::Properties module = profile(c.module);
        EXPECT_EQ(RTC::Manager::ModulePredicate(*c.identity)(module), c.accepted) << module;
      }
  }

  // ---- modules ---------------------------------------------------------------------------------

  TEST_F(Creation, LoadFailuresAreLoggedAndLoadingAgainKeepsTheFirstFactory)
  {
    const std::vector<std::pair<const char*, const char*>> failing = {
      {"NoSuchModule.so", ""},
      {"TestComp.so", "NoSuchInit"},
    };
    for (const auto& f : failing)
      {
        SCOPED_TRACE(f.first);
        // Both cases log the same text, so the start is moved to keep the second from being
        // satisfied by the record of the first.
        m_logStart = testkit::readFile(CreationEnvironment::logPath()).size();
        manager().load(f.first, f.second);
        EXPECT_NE(log().find("module load error.\n"), std::string::npos) << log();
      }

    // The second load runs the module's initialisation again, which the registration record
    // proves, but its identity is already served, so the number of factories does not change. The
    // list of modules does not grow either.
    const std::size_t factories = manager().getFactoryProfiles().size();
    manager().load("TestComp.so", "TestCompInit");
    EXPECT_NE(log().find("Manager::registerFactory(TestComp)"), std::string::npos) << log();
    EXPECT_EQ(manager().getFactoryProfiles().size(), factories);
    EXPECT_EQ(name(manager().createComponent("TestComp")), "TestComp0");

    const std::vector<plinth::Properties> modules = manager().getLoadedModules();
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].getProperty("file_path"), kModulePath);
  }

  // The module holds the code of its components, so it may go only after the last of them.
  // unload() reports a module in use by throwing, whereas unloadAll() passes over it and returns
  // normally.
  TEST_F(Creation, ModuleStaysWhileItsComponentsLiveAndLeavesWithItsFactory)
  {
    RTC::RTObject_impl* comp = manager().createComponent("TestComp");
    ASSERT_NE(comp, nullptr);
    EXPECT_THROW(manager().unload(kModulePath.c_str()), RTC::ModuleManager::InvalidOperation);
    manager().unloadAll();
    ASSERT_EQ(manager().getLoadedModules().size(), 1u);
    EXPECT_EQ(name(comp), "TestComp0");

    manager().deleteComponent(comp);
    // Needed before unloading: an instance that is still being destroyed would keep the module in
    // use, and the call below would throw.
    ASSERT_TRUE(testkit::waitFor([] { return live() == 0; }));
    manager().unload(kModulePath.c_str());
    EXPECT_TRUE(manager().getLoadedModules().empty());
    EXPECT_EQ(live(), -1); // unmapped
    const std::vector<std::string> ids = manager().getModulesFactories();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "TestComp"), ids.end());
    // The factory has to go together with the module, because its functions point into the
    // unmapped code; a request for the type now simply finds none.
    EXPECT_EQ(manager().createComponent("TestComp"), nullptr);
    EXPECT_THROW(manager().unload(kModulePath.c_str()), RTC::ModuleManager::NotFound);

    // Loaded again, the type is back, numbered afresh.
    manager().load("TestComp.so", "");
    EXPECT_EQ(name(manager().createComponent("TestComp")), "TestComp0");
  }
}
