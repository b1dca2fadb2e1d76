#ifndef VELA_TEST_HOSTS_HOSTCOMPD_H
#define VELA_TEST_HOSTS_HOSTCOMPD_H

// compd run inside a test host at that host's address, and host a with its
// name server and master. The program defines COMPD_PATH and TEST_COMP_DIR
// (the test component module).

#include "AcrossHosts.h"

#include <testkit/ManagerOptions.h>
#include <testkit/TempDir.h>

#include <memory>

namespace hosts_test
{
  // compd inside a test host, at that host's address and the given port,
  // its files in a temporary directory, the test component module
  // preloaded. A master names itself as "corba.master_manager". Options
  // given come last and so win.
  class HostCompd
  {
  public:
    HostCompd(const Hosts& hosts, const Host& host, bool master,
              const std::vector<std::string>& options = {}, int port = kManagerPort)
      : m_address(host.address + ":" + std::to_string(port))
    {
      testkit::ManagerOptions manager;
      manager.callTimeoutMs = static_cast<int>(kCallTimeout.count());
      manager.naming = true;
      std::vector<std::string> argv = {COMPD_PATH};
      if (master)
        {
          argv.push_back("-d");
        }
      argv.insert(argv.end(), {"-p", std::to_string(port)});
      const std::vector<std::string> common = testkit::managerOptions(m_dir.path(), manager);
      argv.insert(argv.end(), common.begin(), common.end());
      argv.insert(argv.end(), {
                                "-o",
                                "corba.endpoints:" + m_address,
                                "-o",
                                "manager.modules.load_path:" TEST_COMP_DIR,
                                "-o",
                                "manager.modules.preload:TestComp.so",
                              });
      if (master)
        {
          argv.insert(argv.end(), {"-o", "corba.master_manager:" + m_address});
        }
      argv.insert(argv.end(), options.begin(), options.end());
      m_child = hosts.start(host, argv);
    }

    // Set up, activated, and about to run its ORB.
    bool ready()
    {
      return testkit::waitFor(
               [this] {
                 return log().find("Manager::runManager(): blocking mode") != std::string::npos ||
                        !m_child->running();
               },
               testkit::scaled(20s)) &&
             m_child->running();
    }

    // The manager through its reference file (call inside a host).
    Vela::Manager_ptr manager() const
    {
      CORBA::Object_var obj = testkit::orb()->string_to_object(refFile().c_str());
      return Vela::Manager::_narrow(obj.in());
    }

    // "<host address>:<port>"
    const std::string& address() const { return m_address; }
    std::string refFile() const { return testkit::readFile(m_dir.file("ref")); }
    std::string log() const { return testkit::readFile(m_dir.file("rtc.log")); }
    testkit::ChildProcess& child() { return *m_child; }
    std::string report() const { return m_child->output() + log(); }

  private:
    std::string m_address;
    testkit::TempDir m_dir;
    std::unique_ptr<testkit::ChildProcess> m_child;
  };

  // Host a with its name server and master, and the test thread inside a.
  struct HostA
  {
    const Hosts& hosts;
    const Host& host;
    testkit::NameServer ns;
    // The name server is up before the master starts.
    bool nsStarted;
    HostCompd master;
    InsideHost inside;

    explicit HostA(const Hosts& h, const std::vector<std::string>& options = {})
      : hosts(h),
        host(h[0]),
        ns(h, h[0]),
        nsStarted(ns.start()),
        master(h, h[0], true, withNaming(options)),
        inside(h[0])
    {
    }

    // Both up; the failure message otherwise.
    ::testing::AssertionResult up()
    {
      if (!nsStarted)
        {
          return ::testing::AssertionFailure() << "name server: " << ns.log();
        }
      if (!master.ready())
        {
          return ::testing::AssertionFailure() << "master: " << master.report();
        }
      return ::testing::AssertionSuccess();
    }

    // The options that make a manager publish in a's name server, then
    // options.
    std::vector<std::string> withNaming(std::vector<std::string> options) const
    {
      const std::vector<std::string> naming = testkit::namingOptions({&ns});
      options.insert(options.begin(), naming.begin(), naming.end());
      return options;
    }
  };

}

#endif
