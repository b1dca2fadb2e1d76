#ifndef VELA_TEST_HOSTS_ACROSSHOSTS_H
#define VELA_TEST_HOSTS_ACROSSHOSTS_H

// What the tests across hosts share: time-outs, names and small lookups
// through the test ORB. The test thread looks from inside host a, as a tool
// there would.

#include <vela/idl/Manager.hh>
#include <vela/idl/RTC.hh>

#include <testkit/ChildProcess.h>
#include <testkit/Hosts.h>
#include <testkit/NameLookup.h>
#include <testkit/NameServer.h>
#include <testkit/ReferenceList.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace hosts_test
{
  using namespace std::chrono_literals;
  using testkit::Host;
  using testkit::Hosts;
  using testkit::InsideHost;
  using Clock = std::chrono::steady_clock;

  // The ORB call time-out of every manager here: short, so that a cut link
  // shows within a test.
  constexpr auto kCallTimeout = 1000ms;
  // Room for scheduling on a loaded machine on top of a time-out.
  constexpr auto kSlack = testkit::scaled(3s);
  const int kManagerPort = 2810;

  // The hosts (host part) of every IIOP address a reference publishes, as
  // omniORB's catior decodes it.
  inline std::set<std::string> publishedHosts(const std::string& ior, std::string& decoded)
  {
    testkit::ChildProcess tool({"catior", ior});
    tool.wait();
    decoded = tool.output();
    std::set<std::string> hosts;
    static const std::regex address(R"((?:IIOP \d\.\d|TAG_ALTERNATE_IIOP_ADDRESS) (\S+) \d+)");
    for (std::sregex_iterator it(decoded.begin(), decoded.end(), address), end; it != end; ++it)
      {
        hosts.insert((*it)[1].str());
      }
    return hosts;
  }

  inline std::string iorOf(CORBA::Object_ptr obj)
  {
    CORBA::String_var text = testkit::orb()->object_to_string(obj);
    return text.in();
  }

  inline std::string componentName(const Host& host, const std::string& instance)
  {
    return host.hostName + ".host_cxt/" + instance + ".rtc";
  }

  inline std::string managerName(const Host& host)
  {
    return host.hostName + ".host_cxt/manager.mgr";
  }

  inline RTC::ExecutionContext_ptr ownedContext(RTC::RTObject_ptr comp)
  {
    RTC::ExecutionContextList_var contexts = comp->get_owned_contexts();
    return contexts->length() > 0 ? RTC::ExecutionContext::_duplicate(contexts[0])
                                  : RTC::ExecutionContext::_nil();
  }

  inline bool stateBecomes(RTC::ExecutionContext_ptr ec, RTC::RTObject_ptr comp,
                           RTC::LifeCycleState state,
                           std::chrono::milliseconds timeout = testkit::scaled(10s))
  {
    return testkit::waitFor(
      [&] {
        try
          {
            return ec->get_component_state(comp) == state;
          }
        catch (const CORBA::SystemException&)
          {
            return false;
          }
      },
      timeout);
  }

  using testkit::holds;
}

#endif
