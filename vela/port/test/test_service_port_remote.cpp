// Service ports between two processes (service_probe): a tool connects the
// port "svc" of comp0, which provides an Echo, to the port "svc2" of comp1,
// which requires one; comp1 calls it from onExecute. What comp1's calls
// give, and what the test's own calls to the published reference give, as
// the connection and the components come and go.

#include "EchoServant.h"

#include <vela/CORBA_SeqUtil.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include <testkit/WaitFor.h>

#include "PortProbeClient.h"

namespace
{
  using porttest::connection;
  using porttest::Probe;
  using porttest::property;

  const char* const RATE = "&exec_cxt.periodic.rate=200";

  //! What comp1 printed last about its required interface echo0.
  std::string lastState(const Probe& probe)
  {
    const std::string out = probe.output();
    const std::string marker = "state comp1 echo0: ";
    const auto at = out.rfind(marker);
    if (at == std::string::npos)
      {
        return "";
      }
    const auto start = at + marker.size();
    return out.substr(start, out.find('\n', start) - start);
  }

  //! Waits until comp1's calls give this.
  ::testing::AssertionResult reaches(const Probe& probe, const std::string& state)
  {
    if (testkit::waitFor([&] { return lastState(probe) == state; }))
      {
        return ::testing::AssertionSuccess();
      }
    return ::testing::AssertionFailure()
           << "last state \"" << lastState(probe) << "\", not \"" << state << "\"\n"
           << probe.output();
  }

  //! The test's own call of reply("direct") on the reference.
  std::string callDirect(const std::string& ior)
  {
    try
      {
        CORBA::Object_var obj = testkit::orb()->string_to_object(ior.c_str());
        ServicePortTest::Echo_var echo = ServicePortTest::Echo::_narrow(obj);
        CORBA::String_var answer = echo->reply("direct");
        return answer.in();
      }
    catch (const CORBA::SystemException& e)
      {
        return std::string("failed ") + e._name();
      }
  }

  RTC::ExecutionContext_var context(RTC::RTObject_ptr comp)
  {
    RTC::ExecutionContextList_var ecs = comp->get_owned_contexts();
    return RTC::ExecutionContext::_duplicate(ecs[0]);
  }

  TEST(ServicePortRemote, ComponentCallsTheInterfaceAnotherComponentProvides)
  {
    Probe provider("comp", std::string("test.provides=echo0:Echo") + RATE);
    Probe user("comp", std::string("test.instance=comp1&test.requires=echo0:Echo") + RATE);
    RTC::RTObject_var comp0 = provider.component();
    RTC::RTObject_var comp1 = user.component();
    RTC::PortService_var svc = provider.port("comp0.svc");
    RTC::PortService_var svc2 = user.port("comp1.svc2");
    ASSERT_FALSE(CORBA::is_nil(svc));
    ASSERT_FALSE(CORBA::is_nil(svc2));
    RTC::ExecutionContext_var ec0 = context(comp0);
    RTC::ExecutionContext_var ec1 = context(comp1);
    ASSERT_EQ(ec0->activate_component(comp0), RTC::RTC_OK);
    ASSERT_EQ(ec1->activate_component(comp1), RTC::RTC_OK);

    // Unbound, the call fails cleanly.
    ASSERT_TRUE(reaches(user, "failed INV_OBJREF"));

    // The tool names the provider for the consumer through the new key.
    RTC::ConnectorProfile prof = connection({svc, svc2});
    CORBA_SeqUtil::push_back(prof.properties, NVUtil::newNV("comp1.port.svc2.required.Echo.echo0",
                                                            "comp0.port.svc.provided.Echo.echo0"));
    ASSERT_EQ(svc->connect(prof), RTC::RTC_OK) << provider.log() << user.log();
    const std::string ior = property(prof, "comp0.port.svc.provided.Echo.echo0");
    EXPECT_EQ(ior.compare(0, 4, "IOR:"), 0) << ior;
    EXPECT_EQ(property(prof, "port.Echo.echo0"), ior);
    EXPECT_TRUE(reaches(user, "answer echo0:ping"));
    EXPECT_EQ(testkit::occurrences(
                user.log(),
                "interface matched with new descriptor: comp1.port.svc2.required.Echo.echo0"),
              1);

    // Disconnecting releases the consumer.
    EXPECT_EQ(svc2->disconnect(prof.connector_id), RTC::RTC_OK);
    EXPECT_TRUE(reaches(user, "failed INV_OBJREF"));
    EXPECT_EQ(testkit::occurrences(user.log(), "Consumer Echo.echo0 released."), 1);

    // Without the new key the consumer binds through the old one.
    RTC::ConnectorProfile again = connection({svc2, svc});
    ASSERT_EQ(svc2->connect(again), RTC::RTC_OK);
    EXPECT_TRUE(reaches(user, "answer echo0:ping"));
    EXPECT_EQ(testkit::occurrences(user.log(),
                                   "interface matched with old descriptor: port.Echo.echo0"),
              1);
    EXPECT_EQ(callDirect(ior), "echo0:direct");

    // The servant is unreachable while comp0 is inactive, and answers under
    // the same reference once it is active again.
    ASSERT_EQ(ec0->deactivate_component(comp0), RTC::RTC_OK);
    EXPECT_EQ(callDirect(ior), "failed OBJECT_NOT_EXIST");
    EXPECT_TRUE(reaches(user, "failed OBJECT_NOT_EXIST"));
    ASSERT_EQ(ec0->activate_component(comp0), RTC::RTC_OK);
    EXPECT_TRUE(testkit::waitFor([&] { return callDirect(ior) == "echo0:direct"; }));
    EXPECT_TRUE(reaches(user, "answer echo0:ping"));
    EXPECT_EQ(svc->disconnect(again.connector_id), RTC::RTC_OK);
    RTC::ConnectorProfile third = connection({svc, svc2});
    ASSERT_EQ(svc->connect(third), RTC::RTC_OK);
    EXPECT_EQ(property(third, "port.Echo.echo0"), ior);

    // The provider's process goes: comp1's calls fail cleanly, and both
    // processes end cleanly.
    provider.child().signal(SIGINT);
    EXPECT_TRUE(provider.exitsCleanly()) << provider.output();
    EXPECT_TRUE(testkit::waitFor([&] { return lastState(user).rfind("failed ", 0) == 0; }))
      << user.output();
    user.child().signal(SIGINT);
    EXPECT_TRUE(user.exitsCleanly()) << user.output();
  }
}
