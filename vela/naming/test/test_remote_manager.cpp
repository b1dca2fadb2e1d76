// The manager daemon and its remote manager, driven from this program as a
// tool would: compd runs each manager in a process of its own, reachable
// at its corbaloc address, through its reference file and in the name
// server.

#include "CompdRun.h"

#include <testkit/ManagerOptions.h>
#include <testkit/NameLookup.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{
  using naming_test::CompdRun;
  using naming_test::hostName;
  using naming_test::valueOf;
  using testkit::namingOptions;
  using testkit::resolve;

  // What Debian's nameclt lists in the context, or "" when it fails.
  std::string nameclt(const testkit::NameServer& ns, const std::string& context)
  {
    // Runs the external tool against this server's address, so the listing comes from a separate
    // program and not through this program's own ORB.
    testkit::ChildProcess tool({"nameclt", "-ORBInitRef", "NameService=" + ns.corbaloc(),
                                "list", context});
    const std::optional<int> status = tool.wait();
    // The order of the tests matters: the optional is read only once it is known to hold a status,
    // and an exit code has a meaning only for a process that exited normally. A missing status,
    // death by a signal and a nonzero code all end in "", in which a caller's search finds
    // nothing.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
      {
        return "";
      }
    return tool.output();
  }

  TEST(RemoteManager, MasterIsFoundByAddressReferenceFileAndName)
  {
    // Declared before the daemon's run, so it is destroyed after it: the name server is still
    // there while the manager unbinds its names.
    testkit::NameServer ns;
    ASSERT_TRUE(ns.start()) << ns.log();
    CompdRun compd(true, namingOptions({&ns}));
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();

    Vela::Manager_var manager = compd.manager();
    // Fatal on nil, because the calls that follow go through this reference.
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();
    EXPECT_TRUE(manager->is_master());

    // The reference file holds this manager's reference and nothing else.
    const std::string ior = compd.refFile();
    // rfind with position 0 tries a match only at the start, so it works as a prefix test: 0 when
    // the text begins with "IOR:", npos otherwise.
    EXPECT_EQ(ior.rfind("IOR:", 0), 0u) << ior;
    // A trailing line end would count as well: the whole content is handed to string_to_object as
    // it stands.
    EXPECT_EQ(ior.find_first_of("\r\n"), std::string::npos) << ior;
    CORBA::Object_var fromFile = testkit::orb()->string_to_object(ior.c_str());
    EXPECT_TRUE(fromFile->_is_equivalent(manager.in()));

    // Bound under "%h.host_cxt/%n.mgr", as a tool lists it.
    const std::string context = hostName() + ".host_cxt";
    EXPECT_NE(nameclt(ns, context).find("manager.mgr"), std::string::npos);
    CORBA::Object_var bound = resolve(ns, context + "/manager.mgr");
    ASSERT_FALSE(CORBA::is_nil(bound));
    EXPECT_TRUE(bound->_is_equivalent(manager.in()));

    // Shut down from here: the process ends and takes its names along.
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    // Waiting for the process to end comes before the lookup; a lookup made earlier could still
    // meet the name while the manager is shutting down.
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
    CORBA::Object_var after = resolve(ns, context + "/manager.mgr");
    EXPECT_TRUE(CORBA::is_nil(after));
  }

  TEST(RemoteManager, NameServerThatComesUpLateGetsTheManagersName)
  {
    testkit::NameServer up;
    testkit::NameServer late;
    ASSERT_TRUE(up.start()) << up.log();
    // The server that is still down stands first in the list, so the manager has to get past it to
    // bind its name at the second. The options are built before late.start(), so the address of
    // late must be fixed by then.
    std::vector<std::string> options = namingOptions({&late, &up});
    // Nothing in this test asks the manager to bind again, so it has to retry by itself; a small
    // interval keeps the wait for that short.
    options.insert(options.end(), {"-o", "naming.update.interval:0.2"});
    CompdRun compd(true, options);
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    const std::string name = hostName() + ".host_cxt/manager.mgr";
    CORBA::Object_var bound = resolve(up, name);
    ASSERT_FALSE(CORBA::is_nil(bound));
    EXPECT_TRUE(bound->_is_equivalent(manager.in()));

    // Started only after the name was seen at the other server, when the manager has been through
    // its first round of binding without this one.
    ASSERT_TRUE(late.start()) << late.log();
    // Polled, since the moment of the retry is not known here. The nil test comes first because
    // _is_equivalent may not be called on a nil reference.
    EXPECT_TRUE(testkit::waitFor([&] {
        CORBA::Object_var obj = resolve(late, name);
        return !CORBA::is_nil(obj) && obj->_is_equivalent(manager.in());
      })) << compd.log();

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
    // Looks at the late server on purpose: a name bound long after startup must be taken away at
    // shutdown too.
    CORBA::Object_var left = resolve(late, name);
    EXPECT_TRUE(CORBA::is_nil(left));
  }

  TEST(RemoteManager, ActivationPreloadsModulesAndGoesOnPastFailures)
  {
    // The adjacent literals join into one preload list. In turn it holds a file with its default
    // init function, a file that does not exist, a name without suffix plus an init function, a
    // known file with an unknown symbol, and an init function that fails; the trailing comma adds
    // an empty entry. The preconnect entry names components that nobody created. With naming off,
    // no name server is needed.
    CompdRun compd(true, {"-o", "naming.enable:NO",
                          "-o", "manager.modules.load_path:" TEST_MODULE_DIR,
                          "-o", "manager.modules.abs_path_allowed:NO",
                          "-o", "manager.modules.preload:"
                                "mm_alpha.so, missing.so, mm_beta(mm_betaInit),"
                                "mm_alpha.so(NoSuchInit), mm_beta.so(mm_betaFailingInit),",
                          "-o", "manager.components.preconnect:a.out:b.in(dataflow_type=pull)"});
    // Becoming ready is itself part of the check: none of the bad entries may stop the startup.
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // Each init function ran once: by its name after the file, and by the
    // name given with a file that got the module suffix.
    SDOPackage::NVList_var config = manager->get_configuration();
    // The count stays at 1 although mm_alpha.so is listed twice, as the second entry asks for
    // NoSuchInit. Comparing with an optional makes a missing key fail just like a wrong number.
    EXPECT_EQ(valueOf(config.in(), "module_test.mm_alpha.calls"), std::optional<std::string>("1"));
    EXPECT_EQ(valueOf(config.in(), "module_test.mm_beta.calls"), std::optional<std::string>("1"));

    const std::string log = compd.log();
    for (const char* text : {"Module load error: ", "Symbol not found: NoSuchInit",
                             "Unknown Exception",
                             "a not found."})
      {
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
      }

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // True when at least one profile has the key with a value that accept agrees to; profiles
  // without the key are passed over, and an empty list gives false. A predicate is taken instead
  // of a value because a file path, for one, is known only by its ending.
  bool hasEntry(const Vela::ModuleProfileList& list, const std::string& key,
                const std::function<bool(const std::string&)>& accept)
  {
    for (CORBA::ULong i = 0; i < list.length(); ++i)
      {
        const std::optional<std::string> value = valueOf(list[i].properties, key);
        if (value && accept(*value))
          {
            return true;
          }
      }
    return false;
  }

  TEST(RemoteManager, ModulesAndComponentsThroughTheRemoteManager)
  {
    testkit::NameServer ns;
    ASSERT_TRUE(ns.start()) << ns.log();
    std::vector<std::string> options = namingOptions({&ns});
    options.insert(options.end(), {"-o", "manager.modules.load_path:" TEST_COMP_DIR});
    CompdRun compd(true, options);
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // Modules: failures come back as codes, not exceptions.
    EXPECT_EQ(manager->load_module("TestComp.so", ""), RTC::RTC_OK);
    EXPECT_NE(manager->load_module("missing.so", ""), RTC::RTC_OK);
    EXPECT_NE(manager->unload_module("missing.so"), RTC::RTC_OK);
    Vela::ModuleProfileList_var loaded = manager->get_loaded_modules();
    EXPECT_TRUE(hasEntry(loaded.in(), "file_path", [](const std::string& path) {
        // 11 is the length of "TestComp.so". The size test must come first, since the unsigned
        // subtraction would wrap for a shorter path. For "/lib/TestComp.so", 16 characters, the
        // comparison starts at 5.
        return path.size() >= 11 && path.compare(path.size() - 11, 11, "TestComp.so") == 0;
      }));
    Vela::ModuleProfileList_var factories = manager->get_factory_profiles();
    EXPECT_TRUE(hasEntry(factories.in(), "implementation_id",
                         [](const std::string& id) { return id == "TestComp"; }));

    // A component: created, listed and bound under "%h.host_cxt/%n.rtc".
    RTC::RTObject_var comp = manager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(comp)) << compd.log();
    RTC::ComponentProfile_var profile = comp->get_component_profile();
    EXPECT_STREQ(profile->instance_name.in(), "TestComp0");
    const std::string name = hostName() + ".host_cxt/TestComp0.rtc";
    // Looked up without polling: the name has to be bound by the time create_component returns.
    CORBA::Object_var bound = resolve(ns, name);
    ASSERT_FALSE(CORBA::is_nil(bound));
    EXPECT_TRUE(bound->_is_equivalent(comp.in()));
    RTC::RTCList_var comps = manager->get_components();
    ASSERT_EQ(comps->length(), 1u);
    EXPECT_TRUE(comps[0]->_is_equivalent(comp.in()));
    RTC::ComponentProfileList_var profiles = manager->get_component_profiles();
    ASSERT_EQ(profiles->length(), 1u);
    EXPECT_STREQ(profiles[0].instance_name.in(), "TestComp0");

    // Not created: no such type, or another manager named.
    RTC::RTObject_var none = manager->create_component("NoSuchType");
    EXPECT_TRUE(CORBA::is_nil(none));
    // The type is loaded and was created before, so only the manager named after the "?" can be
    // the reason for nil.
    RTC::RTObject_var elsewhere = manager->create_component("TestComp?manager=127.0.0.1:1");
    EXPECT_TRUE(CORBA::is_nil(elsewhere));

    // Deleted: gone from the list and from the name server.
    EXPECT_EQ(manager->delete_component("TestComp0"), RTC::RTC_OK);
    // The same call again: the name is no longer known, and that too is reported as a code.
    EXPECT_EQ(manager->delete_component("TestComp0"), RTC::BAD_PARAMETER);
    CORBA::Object_var afterDelete = resolve(ns, name);
    EXPECT_TRUE(CORBA::is_nil(afterDelete));
    RTC::RTCList_var left = manager->get_components();
    EXPECT_EQ(left->length(), 0u);

    // Shut down with a component alive: no name is left behind.
    RTC::RTObject_var again = manager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(again)) << compd.log();
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
    for (const std::string& leftName : {name, hostName() + ".host_cxt/manager.mgr"})
      {
        CORBA::Object_var obj = resolve(ns, leftName);
        EXPECT_TRUE(CORBA::is_nil(obj)) << leftName;
      }
  }

  TEST(RemoteManager, ActivationCreatesAndActivatesListedComponents)
  {
    // The unknown names stand between good ones, so TestComp1 can exist and become active only if
    // both lists are worked through past a failure. Three precreate entries, one of them unknown,
    // leave two components.
    CompdRun compd(true, {"-o", "naming.enable:NO",
                          "-o", "manager.modules.load_path:" TEST_COMP_DIR,
                          "-o", "manager.modules.preload:TestComp.so",
                          "-o", "manager.components.precreate:TestComp, NoSuchType, TestComp",
                          "-o", "manager.components.preactivation:TestComp0, Nobody, TestComp1"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    RTC::RTCList_var comps = manager->get_components();
    ASSERT_EQ(comps->length(), 2u) << compd.log();
    for (CORBA::ULong i = 0; i < comps->length(); ++i)
      {
        RTC::ExecutionContextList_var contexts = comps[i]->get_owned_contexts();
        ASSERT_GT(contexts->length(), 0u);
        // The sequence keeps ownership of its elements, while a _var releases what it holds.
        // Without _duplicate the same reference would be released twice.
        RTC::ExecutionContext_var context = RTC::ExecutionContext::_duplicate(contexts[0]);
        RTC::RTObject_var comp = RTC::RTObject::_duplicate(comps[i]);
        // Polled, because the component may not have reached the active state yet when the manager
        // first answers.
        EXPECT_TRUE(testkit::waitFor([&] {
            return context->get_component_state(comp.in()) == RTC::ACTIVE_STATE;
          })) << i;
      }
    EXPECT_NE(compd.log().find("Nobody not found."), std::string::npos) << compd.log();

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  TEST(RemoteManager, ServantByRole)
  {
    struct Case
    {
      const char* what;
      bool master;
      std::vector<std::string> options;
      // Whether compd.manager() gives a reference; the reference file is expected to hold one in
      // just the same cases.
      bool reachable;
      // Whether the manager's name is found in the name server.
      bool bound;
    };
    const std::vector<Case> cases = {
      {"a manager that is no master answers but is not bound", false, {}, true, false},
      {"no servant with -a", true, {"-a"}, false, false},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        // A new server for each case, so that no name from the case before can be found.
        testkit::NameServer ns;
        ASSERT_TRUE(ns.start()) << ns.log();
        std::vector<std::string> options = namingOptions({&ns});
        options.insert(options.end(), c.options.begin(), c.options.end());
        CompdRun compd(c.master, options);
        ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();

        Vela::Manager_var manager = compd.manager();
        // Nil is a valid outcome here, so both directions are compared and the calls on the
        // manager stay behind a test.
        EXPECT_EQ(!CORBA::is_nil(manager), c.reachable) << compd.log();
        if (!CORBA::is_nil(manager))
          {
            EXPECT_FALSE(manager->is_master());
          }
        // The file holds this manager's reference or, without a servant,
        // is left alone.
        EXPECT_EQ(compd.refFile().rfind("IOR:", 0) == 0, c.reachable) << compd.refFile();
        CORBA::Object_var bound = resolve(ns, hostName() + ".host_cxt/manager.mgr");
        EXPECT_EQ(!CORBA::is_nil(bound), c.bound);

        // Ended by a signal and not by shutdown(), since the case without a servant has no
        // reference to call through.
        compd.child().signal(SIGINT);
        EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
      }
  }

  TEST(RemoteManager, ConfigurationProfileAndTheRest)
  {
    CompdRun compd(true, {"-o", "naming.enable:NO"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // The "manager" node, its keys relative to it.
    Vela::ManagerProfile_var profile = manager->get_profile();
    EXPECT_EQ(valueOf(profile->properties, "name"), std::optional<std::string>("manager"));
    EXPECT_EQ(valueOf(profile->properties, "is_master"), std::optional<std::string>("YES"));
    for (CORBA::ULong i = 0; i < profile->properties.length(); ++i)
      {
        // "name" passes, as the prefix is not found at position 0; "manager.name" would give 0 and
        // fail.
        EXPECT_NE(std::string(profile->properties[i].name.in()).rfind("manager.", 0), 0u)
          << profile->properties[i].name.in();
      }

    // Changed and new keys read back through the whole configuration.
    EXPECT_EQ(manager->set_configuration("naming.update.interval", "5.5"), RTC::RTC_OK);
    EXPECT_EQ(manager->set_configuration("tool.added.key", "value"), RTC::RTC_OK);
    // Fetched after both changes, because the list is a copy made at the time of the call.
    SDOPackage::NVList_var config = manager->get_configuration();
    EXPECT_EQ(valueOf(config.in(), "naming.update.interval"), std::optional<std::string>("5.5"));
    EXPECT_EQ(valueOf(config.in(), "tool.added.key"), std::optional<std::string>("value"));
    EXPECT_EQ(valueOf(config.in(), "manager.is_master"), std::optional<std::string>("YES"));

    // The calls after these two use the same reference, so the manager must still be running and
    // answering once fork and restart have returned.
    EXPECT_EQ(manager->fork(), RTC::RTC_OK);
    EXPECT_EQ(manager->restart(), RTC::RTC_OK);
    CORBA::Object_var service = manager->get_service("anything");
    EXPECT_TRUE(CORBA::is_nil(service));

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  TEST(RemoteManager, MasterAndSlaveLists)
  {
    CompdRun compd(true, {"-o", "naming.enable:NO"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // Three distinct references per list (a manager is never both master
    // and slave of another); only their text is compared, nothing is
    // called on them.
    auto references = [](const std::string& prefix) {
        std::vector<Vela::Manager_var> refs;
        for (const char* key : {"a", "b", "c"})
          {
            // For the prefix "masters" this gives the keys "mastersa", "mastersb" and "mastersc".
            const std::string loc = "corbaloc::127.0.0.1:1/" + prefix + key;
            CORBA::Object_var obj = testkit::orb()->string_to_object(loc.c_str());
            // Narrowed without a check, since _narrow may have to ask the object for its type, and
            // no object is expected to answer at this address.
            refs.push_back(Vela::Manager::_unchecked_narrow(obj.in()));
          }
        return refs;
      };

    // The operations of one list, so that a single loop can put both through the same steps. The
    // caller owns what get returns.
    struct List
    {
      const char* what;
      std::function<RTC::ReturnCode_t(Vela::Manager_ptr)> add;
      std::function<RTC::ReturnCode_t(Vela::Manager_ptr)> remove;
      std::function<Vela::ManagerList*()> get;
    };
    // The lambdas hold manager by reference and must not be used after it is gone.
    const std::vector<List> lists = {
      {"masters", [&](Vela::Manager_ptr m) { return manager->add_master_manager(m); },
       [&](Vela::Manager_ptr m) { return manager->remove_master_manager(m); },
       [&] { return manager->get_master_managers(); }},
      {"slaves", [&](Vela::Manager_ptr m) { return manager->add_slave_manager(m); },
       [&](Vela::Manager_ptr m) { return manager->remove_slave_manager(m); },
       [&] { return manager->get_slave_managers(); }},
    };
    for (const List& list : lists)
      {
        SCOPED_TRACE(list.what);
        const std::vector<Vela::Manager_var> refs = references(list.what);
        for (const Vela::Manager_var& ref : refs)
          {
            EXPECT_EQ(list.add(ref.in()), RTC::RTC_OK);
          }
        // A reference already in the list and a nil one are both refused, and neither may change
        // the list: its length is checked below.
        EXPECT_EQ(list.add(refs[1].in()), RTC::BAD_PARAMETER);
        EXPECT_EQ(list.add(Vela::Manager::_nil()), RTC::BAD_PARAMETER);
        EXPECT_EQ(list.remove(refs[1].in()), RTC::RTC_OK);
        EXPECT_EQ(list.remove(refs[1].in()), RTC::BAD_PARAMETER);

        // The middle one gone, the others in their order.
        Vela::ManagerList_var left = list.get();
        // Fatal, as both elements are read next. Out of a, b and c, with b removed, a and c
        // remain.
        ASSERT_EQ(left->length(), 2u);
        EXPECT_TRUE(left[0]->_is_equivalent(refs[0].in()));
        EXPECT_TRUE(left[1]->_is_equivalent(refs[2].in()));
      }
    EXPECT_NE(compd.log().find("Already exists."), std::string::npos);
    EXPECT_NE(compd.log().find("Not found."), std::string::npos);

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }
}
