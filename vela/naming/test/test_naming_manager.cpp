// The manager's naming: components bound through its naming manager on
// every configured name server, kept in step while servers come, go and
// come back, and unbound at shutdown. Each manager runs in a process of its
// own (naming_probe); this program looks at the name servers as a tool
// would.

#include "NamingProbeRun.h"

#include <vela/detail/CORBA_IORUtil.h>

#include <testkit/ManagerOptions.h>
#include <testkit/NameLookup.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  using naming_test::NamingProbeRun;
  using naming_test::occurrences;
  using testkit::resolve;

  // Whether the server has the reference ior under name.
  bool boundTo(const testkit::NameServer& ns, const std::string& name, const std::string& ior)
  {
    CORBA::Object_var bound = resolve(ns, name);
    if (CORBA::is_nil(bound) || ior.empty())
      {
        return false;
      }
    CORBA::Object_var expected = testkit::orb()->string_to_object(ior.c_str());
    return bound->_is_equivalent(expected.in());
  }

  bool unbound(const testkit::NameServer& ns, const std::string& name)
  {
    CORBA::Object_var bound = resolve(ns, name);
    return CORBA::is_nil(bound);
  }

  // The object-key line of a readable reference description.
  std::string objectKey(const std::string& info)
  {
    const std::string::size_type at = info.find("Object Key:");
    return at == std::string::npos ? "" : info.substr(at, info.find('\n', at) - at);
  }

  TEST(NamingManager, FollowsNameServersThatComeGoAndComeBack)
  {
    const std::string c0 = "lab.host_cxt/c0.rtc";
    const std::string c1 = "lab.host_cxt/c1.rtc";
    testkit::NameServer first;
    testkit::NameServer second;
    ASSERT_TRUE(first.start()) << first.log();

    // The second server is down when the manager starts.
    std::vector<std::string> options = testkit::namingOptions({&first, &second});
    options.insert(options.end(), {"-o", "naming.update.interval:0.2"});
    NamingProbeRun probe(options);
    ASSERT_TRUE(probe.ready()) << probe.output();
    ASSERT_TRUE(probe.command("bind " + c0)) << probe.output();
    EXPECT_TRUE(boundTo(first, c0, probe.ior(c0)));

    // Up: it gets the names at the next update.
    ASSERT_TRUE(second.start()) << second.log();
    EXPECT_TRUE(testkit::waitFor([&] { return boundTo(second, c0, probe.ior(c0)); }))
      << probe.log();

    // The first one killed: noticed once, and retried at every later
    // update, while the manager goes on binding and unbinding on the other.
    const int port = first.port();
    first.stop();
    const std::string gone = "Name server: " + first.address() + " (corba) disappeared.";
    const std::string retried = "Name service: corba/" + first.address() + " still not available.";
    ASSERT_TRUE(testkit::waitFor([&] { return occurrences(probe.log(), retried) >= 3; }))
      << probe.log();
    EXPECT_EQ(occurrences(probe.log(), gone), 1) << probe.log();
    ASSERT_TRUE(probe.command("bind " + c1)) << probe.output();
    ASSERT_TRUE(probe.command("unbind " + c0)) << probe.output();
    EXPECT_TRUE(boundTo(second, c1, probe.ior(c1)));
    EXPECT_TRUE(unbound(second, c0));

    // Back on the same port with nothing in it: the names the manager
    // still holds are bound there again.
    testkit::NameServer restarted(port);
    ASSERT_TRUE(restarted.start()) << restarted.log();
    EXPECT_TRUE(testkit::waitFor([&] { return boundTo(restarted, c1, probe.ior(c1)); }))
      << probe.log();
    EXPECT_TRUE(unbound(restarted, c0));

    // Shutdown leaves no name behind.
    ASSERT_TRUE(probe.command("stop")) << probe.output();
    EXPECT_TRUE(probe.exitsCleanly()) << probe.output();
    EXPECT_TRUE(unbound(second, c1));
    EXPECT_TRUE(unbound(restarted, c1));
  }

  // What the name server holds for one component, by configuration.
  TEST(NamingManager, BindsAsConfigured)
  {
    struct Case
    {
      const char* what;
      std::vector<std::string> options;
      bool bound;
      const char* boundHost; // the host in the bound reference, or null
    };
    const std::vector<Case> cases = {
      {"naming disabled", {"-o", "naming.enable:NO"}, false, nullptr},
      {"method other than corba",
       {"-o", "naming.type:ldap", "-o", "ldap.nameservers:x"},
       false,
       nullptr},
      {"reference as published", {"-o", "corba.endpoints:127.0.0.2:"}, true, "127.0.0.2"},
      {"address toward the name server",
       {"-o", "corba.endpoints:127.0.0.2:", "-o", "corba.nameservice.replace_endpoint:YES"},
       true,
       "127.0.0.1"},
    };
    const std::string name = "lab.host_cxt/comp0.rtc";
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        testkit::NameServer ns;
        ASSERT_TRUE(ns.start()) << ns.log();
        std::vector<std::string> options = testkit::namingOptions({&ns});
        options.insert(options.end(), c.options.begin(), c.options.end());
        NamingProbeRun probe(options);
        ASSERT_TRUE(probe.ready()) << probe.output();
        ASSERT_TRUE(probe.command("bind " + name)) << probe.output();

        CORBA::Object_var bound = resolve(ns, name);
        EXPECT_EQ(!CORBA::is_nil(bound), c.bound) << probe.log();
        if (c.boundHost != nullptr && !CORBA::is_nil(bound))
          {
            CORBA::String_var ior = testkit::orb()->object_to_string(bound);
            const std::string info = CORBA_IORUtil::formatIORinfo(ior.in());
            EXPECT_NE(info.find(std::string(" ") + c.boundHost + " "), std::string::npos) << info;
            // Still the component: its object key, whatever the address.
            const std::string own = CORBA_IORUtil::formatIORinfo(probe.ior(name).c_str());
            EXPECT_EQ(objectKey(info), objectKey(own));
            EXPECT_FALSE(objectKey(own).empty()) << own;
          }
        ASSERT_TRUE(probe.command("stop")) << probe.output();
        EXPECT_TRUE(probe.exitsCleanly()) << probe.output();
      }
  }
}
