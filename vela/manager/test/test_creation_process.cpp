// Manager processes with components of the test module: deleting the last
// component shuts the process down unless the configuration says
// otherwise, on the thread that deletes it or on the timer thread after the
// component was exited through its reference, and the shutdown exits and
// deletes every component still registered. Each process ends with status
// 0 (under the address sanitizer, with nothing leaked).

#include <vela/idl/RTC.hh>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testkit/TestOrb.h>

#include "probe_run.h"

namespace
{
  const std::string kModuleDir = TEST_MODULE_DIR;

  // The options of every run: where the test module is.
  std::vector<std::string> withModules(std::vector<std::string> options)
  {
    options.insert(options.end(), {"-o", "manager.modules.load_path:" + kModuleDir});
    return options;
  }

  // Where the record of one logger (name) with that message begins; npos
  // when there is none. A record is "<header>name: <reset>message".
  std::string::size_type record(const std::string& log, const std::string& name,
                                const std::string& message)
  {
    return log.find(name + ": \x1b[0m" + message + "\n");
  }

  TEST(CreationProcess, DeletingTheLastComponentShutsDownUnlessConfiguredNot)
  {
    const struct
    {
      const char* name;
      const char* scenario;
      std::vector<std::string> options;
      bool shutsDown;
    } cases[] = {
      {"defaults", "delete-last", {}, true},
      {"switch reads neither word",
       "delete-last",
       {"-o", "manager.shutdown_on_nortcs:maybe"},
       true},
      {"switch off", "delete-last", {"-o", "manager.shutdown_on_nortcs:NO"}, false},
      {"master", "delete-last-master", {}, false},
    };
    for (const auto& c : cases)
      {
        SCOPED_TRACE(c.name);
        probe::ProbeRun run(c.scenario, withModules(c.options));
        ASSERT_TRUE(run.child().waitForOutput("probe: deleted")) << run.child().output();
        EXPECT_NE(run.child().output().find("created: TestComp0"), std::string::npos);
        EXPECT_NE(run.child().output().find("live: 0"), std::string::npos) << run.child().output();
        // On the thread that made the manager, a shutdown started by the
        // deletion is over when the deletion returns.
        const std::string atDeletion = run.log();
        ASSERT_NE(atDeletion.find("deleteComponent(TestComp0)"), std::string::npos) << atDeletion;
        if (c.shutsDown)
          {
            EXPECT_GT(atDeletion.find("Manager::shutdown()"),
                      atDeletion.find("deleteComponent(TestComp0)"))
              << atDeletion;
          }
        else
          {
            EXPECT_EQ(atDeletion.find("Manager::shutdown()"), std::string::npos) << atDeletion;
            EXPECT_TRUE(run.child().running());
            run.child().signal(SIGINT);
          }
        ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
        EXPECT_EQ(probe::occurrences(run.log(), "Manager::shutdown()"), 1) << run.log();
      }
  }

  TEST(CreationProcess, ComponentExitedThroughItsReferenceIsDeletedByTheTimer)
  {
    probe::ProbeRun run("exit-last", withModules({}));
    ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << run.child().output();
    const std::string output = run.child().output();
    const std::string::size_type at = output.find("ior: ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string ior = output.substr(at + 5, output.find('\n', at) - at - 5);

    // The exit arrives on one of the manager's ORB threads; the component
    // reports itself there and the timer deletes it.
    CORBA::Object_var obj = testkit::orb()->string_to_object(ior.c_str());
    RTC::RTObject_var comp = RTC::RTObject::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(comp));
    EXPECT_EQ(comp->exit(), RTC::RTC_OK);

    // The last component gone, the process shuts itself down.
    ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
    const std::string log = run.log();
    const std::vector<std::string> order = {
      "Manager::notifyFinalized()",
      "deleteComponent(RTObject*)",
      "Manager::shutdown()",
      "Manager::shutdownLogger()",
    };
    std::string::size_type last = 0;
    for (const std::string& step : order)
      {
        const std::string::size_type pos = log.find(step, last);
        ASSERT_NE(pos, std::string::npos) << step << "\n" << log;
        last = pos;
      }
  }

  TEST(CreationProcess, ShutdownExitsAndDeletesEveryComponent)
  {
    probe::ProbeRun run("shutdown-all", withModules({}));
    ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << run.child().output();
    run.child().signal(SIGINT);
    ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
    EXPECT_NE(run.child().output().find("live: 0"), std::string::npos) << run.child().output();

    const std::string log = run.log();
    const std::string::size_type begin = log.find("Manager::shutdownComponents()");
    const std::string::size_type end = log.find("Manager::shutdownORB()");
    ASSERT_NE(begin, std::string::npos) << log;
    for (const char* name : {"TestComp0", "TestComp1", "TestComp2"})
      {
        SCOPED_TRACE(name);
        const std::string::size_type exited = record(log, name, "exit()");
        EXPECT_GT(exited, begin) << log;
        EXPECT_LT(exited, end) << log;
        EXPECT_LT(record(log, name, "on_finalize()"), end) << log;
      }
  }

  TEST(CreationProcess, CreationAndLoadingAreRefusedOnceShutdownHasBegun)
  {
    probe::ProbeRun run("create-in-shutdown", withModules({}));
    ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
    const std::string output = run.child().output();
    EXPECT_NE(output.find("created during shutdown: no"), std::string::npos) << output;
    EXPECT_NE(output.find("loaded during shutdown: no"), std::string::npos) << output;
    EXPECT_NE(output.find("live: 0"), std::string::npos) << output;
    EXPECT_NE(run.log().find("Refused after shutdown began: TestComp"), std::string::npos)
      << run.log();
  }
}
