// Master and slave managers, each a compd process on the loopback, driven
// from this program as a tool would: slaves register with their master,
// the master answers for their components and forgets those that leave,
// die or hang, and a component is created in the manager that a
// "manager=" parameter names, started here when none answers.

#include "CompdRun.h"

#include <testkit/ManagerProcess.h>
#include <testkit/ReferenceList.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
  using naming_test::CompdRun;
  using testkit::occurrences;

  // Each manager gets the test component from its start.
  const std::vector<std::string> kWithComponent = {
    "-o", "naming.enable:NO",
    "-o", "manager.modules.load_path:" TEST_COMP_DIR,
    "-o", "manager.modules.preload:TestComp.so",
    "-o", "manager.components.precreate:TestComp",
  };

  std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
  {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  Vela::Manager_ptr managerAt(const std::string& address)
  {
    CORBA::Object_var obj =
      testkit::orb()->string_to_object(("corbaloc::" + address + "/manager").c_str());
    return Vela::Manager::_unchecked_narrow(obj.in());
  }

  using testkit::holds;

  // The one component a manager has.
  RTC::RTObject_ptr onlyComponent(Vela::Manager_ptr manager)
  {
    RTC::RTCList_var comps = manager->get_components();
    EXPECT_EQ(comps->length(), 1u);
    return comps->length() > 0 ? RTC::RTObject::_duplicate(comps[0]) : RTC::RTObject::_nil();
  }

  TEST(MasterSlave, MasterAnswersForItsSlavesAndForgetsThoseThatLeaveOrDie)
  {
    CompdRun master(true, kWithComponent);
    ASSERT_TRUE(master.ready()) << master.child().output() << master.log();
    const std::vector<std::string> slaveOptions =
      kWithComponent + std::vector<std::string>{"-o", "corba.master_manager:" + master.address()};
    CompdRun killed(false, slaveOptions);
    CompdRun leaving(false, slaveOptions);
    ASSERT_TRUE(killed.ready()) << killed.log();
    ASSERT_TRUE(leaving.ready()) << leaving.log();
    Vela::Manager_var m = master.manager();
    Vela::Manager_var k = killed.manager();
    Vela::Manager_var l = leaving.manager();
    ASSERT_FALSE(CORBA::is_nil(m) || CORBA::is_nil(k) || CORBA::is_nil(l));

    // Registered: the master lists both slaves, each slave its master.
    Vela::ManagerList_var slaves = m->get_slave_managers();
    EXPECT_EQ(slaves->length(), 2u);
    EXPECT_TRUE(holds(slaves.in(), k.in()));
    EXPECT_TRUE(holds(slaves.in(), l.in()));
    Vela::ManagerList_var masters = k->get_master_managers();
    ASSERT_EQ(masters->length(), 1u);
    EXPECT_TRUE(masters[0]->_is_equivalent(m.in()));
    EXPECT_TRUE(m->is_master());
    EXPECT_FALSE(k->is_master());

    // The master's components: its own, then each slave's.
    RTC::RTObject_var ofKilled = onlyComponent(k);
    RTC::RTObject_var ofLeaving = onlyComponent(l);
    RTC::RTCList_var all = m->get_components();
    ASSERT_EQ(all->length(), 3u) << master.log();
    RTC::RTObject_var own = RTC::RTObject::_duplicate(all[0]);
    EXPECT_FALSE(own->_is_equivalent(ofKilled.in()) || own->_is_equivalent(ofLeaving.in()));
    EXPECT_TRUE(holds(all.in(), ofKilled.in()));
    EXPECT_TRUE(holds(all.in(), ofLeaving.in()));
    RTC::ComponentProfileList_var profiles = m->get_component_profiles();
    EXPECT_EQ(profiles->length(), 3u);

    // A slave that shuts down leaves the group itself.
    EXPECT_EQ(l->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(leaving.exitsCleanly()) << leaving.child().output();
    slaves = m->get_slave_managers();
    ASSERT_EQ(slaves->length(), 1u);
    EXPECT_TRUE(slaves[0]->_is_equivalent(k.in()));

    // A slave that dies is dropped at the next collection.
    killed.child().signal(SIGKILL);
    ASSERT_TRUE(killed.child().wait());
    all = m->get_components();
    ASSERT_EQ(all->length(), 1u);
    EXPECT_TRUE(all[0]->_is_equivalent(own.in()));
    EXPECT_EQ(occurrences(master.log(), "slave (0) has disappeared."), 1) << master.log();
    slaves = m->get_slave_managers();
    EXPECT_EQ(slaves->length(), 0u);

    // Asked to be its own slave: refused, and it answers on.
    EXPECT_EQ(m->add_slave_manager(m.in()), RTC::BAD_PARAMETER);
    profiles = m->get_component_profiles();
    EXPECT_EQ(profiles->length(), 1u);

    // A slave whose master dies answers on and still shuts down.
    CompdRun orphan(false, slaveOptions);
    ASSERT_TRUE(orphan.ready()) << orphan.log();
    slaves = m->get_slave_managers();
    EXPECT_EQ(slaves->length(), 1u);
    master.child().signal(SIGKILL);
    ASSERT_TRUE(master.child().wait());
    Vela::Manager_var o = orphan.manager();
    RTC::RTCList_var ofOrphan = o->get_components();
    EXPECT_EQ(ofOrphan->length(), 1u);
    EXPECT_EQ(o->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(orphan.exitsCleanly()) << orphan.child().output();

    // A slave started while its master is gone stays on its own.
    CompdRun late(false, slaveOptions);
    ASSERT_TRUE(late.ready()) << late.log();
    EXPECT_NE(late.log().find("Master manager not found"), std::string::npos) << late.log();
    Vela::Manager_var lt = late.manager();
    Vela::ManagerList_var noMaster = lt->get_master_managers();
    EXPECT_EQ(noMaster->length(), 0u);
    RTC::RTCList_var ofLate = lt->get_components();
    EXPECT_EQ(ofLate->length(), 1u);

    // A manager whose master address is its own does not register with
    // itself. ("manager.is_master" with neither YES nor NO in it makes no
    // master, here as everywhere.)
    CompdRun self(false, kWithComponent + std::vector<std::string>{"-o", "manager.is_master:1"});
    ASSERT_TRUE(self.ready()) << self.log();
    EXPECT_NE(self.log().find("is this manager itself"), std::string::npos) << self.log();
    Vela::Manager_var sf = self.manager();
    EXPECT_FALSE(sf->is_master());
    Vela::ManagerList_var selfMasters = sf->get_master_managers();
    Vela::ManagerList_var selfSlaves = sf->get_slave_managers();
    EXPECT_EQ(selfMasters->length() + selfSlaves->length(), 0u);
    RTC::RTCList_var ofSelf = sf->get_components();
    EXPECT_EQ(ofSelf->length(), 1u);

    for (Vela::Manager_var* mgr : {&lt, &sf})
      {
        EXPECT_EQ((*mgr)->shutdown(), RTC::RTC_OK);
      }
    EXPECT_TRUE(late.exitsCleanly());
    EXPECT_TRUE(self.exitsCleanly());
  }

  TEST(MasterSlave, LinksThatCloseARingAreRefusedAndARingAnswersOnce)
  {
    CompdRun a(true, kWithComponent);
    CompdRun b(true, kWithComponent);
    CompdRun c(true, kWithComponent);
    ASSERT_TRUE(a.ready() && b.ready() && c.ready()) << a.log() << b.log() << c.log();
    Vela::Manager_var ma = a.manager();
    Vela::Manager_var mb = b.manager();
    Vela::Manager_var mc = c.manager();
    ASSERT_FALSE(CORBA::is_nil(ma) || CORBA::is_nil(mb) || CORBA::is_nil(mc));

    // a -> b -> c; every link back closes a cycle, however long.
    ASSERT_EQ(ma->add_slave_manager(mb.in()), RTC::RTC_OK);
    ASSERT_EQ(mb->add_slave_manager(mc.in()), RTC::RTC_OK);
    struct Link
    {
      const char* what;
      std::function<RTC::ReturnCode_t()> add;
      CompdRun& refuser;
    };
    const std::vector<Link> refused = {
      {"c takes a as its slave", [&] { return mc->add_slave_manager(ma.in()); }, c},
      {"b takes a as its slave", [&] { return mb->add_slave_manager(ma.in()); }, b},
      {"c takes b as its slave", [&] { return mc->add_slave_manager(mb.in()); }, c},
      {"a takes c as its master", [&] { return ma->add_master_manager(mc.in()); }, a},
    };
    for (const Link& link : refused)
      {
        SCOPED_TRACE(link.what);
        EXPECT_EQ(link.add(), RTC::BAD_PARAMETER);
        EXPECT_NE(link.refuser.log().find("refused: it would close a cycle of managers"),
                  std::string::npos)
          << link.refuser.log();
      }
    Vela::ManagerList_var ofC = mc->get_slave_managers();
    Vela::ManagerList_var mastersOfA = ma->get_master_managers();
    EXPECT_EQ(ofC->length() + mastersOfA->length(), 0u);
    RTC::RTCList_var all = ma->get_components();
    EXPECT_EQ(all->length(), 3u) << a.log();

    // A ring made behind the managers' backs: while b is stopped, c
    // cannot see that a leads to it, and takes a.
    ASSERT_TRUE(b.child().stop());
    const RTC::ReturnCode_t closed = mc->add_slave_manager(ma.in());
    b.child().signal(SIGCONT);
    ASSERT_EQ(closed, RTC::RTC_OK) << c.log();

    // Each manager answers once, at once, for the three, and again.
    for (int round = 0; round < 5; ++round)
      {
        for (Vela::Manager_var* mgr : {&ma, &mb, &mc})
          {
            const auto start = std::chrono::steady_clock::now();
            RTC::RTCList_var ring = (*mgr)->get_components();
            EXPECT_EQ(ring->length(), 3u);
            RTC::ComponentProfileList_var profiles = (*mgr)->get_component_profiles();
            EXPECT_EQ(profiles->length(), 3u);
            // Well within one call time-out (3 s).
            EXPECT_LT(std::chrono::steady_clock::now() - start,
                      testkit::scaled(std::chrono::seconds(2)));
          }
      }
    EXPECT_NE(a.log().find("A collection came back to this manager through a ring of managers"),
              std::string::npos)
      << a.log();
    Vela::ManagerList_var ofA = ma->get_slave_managers();
    EXPECT_EQ(ofA->length(), 1u);

    for (Vela::Manager_var* mgr : {&ma, &mb, &mc})
      {
        EXPECT_EQ((*mgr)->shutdown(), RTC::RTC_OK);
      }
    EXPECT_TRUE(a.exitsCleanly()) << a.child().output();
    EXPECT_TRUE(b.exitsCleanly()) << b.child().output();
    EXPECT_TRUE(c.exitsCleanly()) << c.child().output();
  }

  TEST(MasterSlave, AStoppedSlaveDoesNotHoldItsMastersShutdown)
  {
    // No call time-out in "corba.args": the manager's own bounds decide.
    const std::vector<std::string> noTimeOut = {
      "-o",
      "naming.enable:NO",
      "-o",
      "corba.args:-ORBgiopMaxMsgSize 67108864",
    };
    CompdRun master(true, noTimeOut);
    ASSERT_TRUE(master.ready()) << master.log();
    CompdRun slave(false, noTimeOut + std::vector<std::string>{"-o", "corba.master_manager:" +
                                                                       master.address()});
    ASSERT_TRUE(slave.ready()) << slave.log();
    Vela::Manager_var m = master.manager();
    Vela::ManagerList_var slaves = m->get_slave_managers();
    ASSERT_EQ(slaves->length(), 1u) << master.log();

    // Stopped, the slave cannot hear that its master leaves: the master
    // ends all the same, on an interrupt as on a remote shutdown.
    ASSERT_TRUE(slave.child().stop());
    master.child().signal(SIGINT);
    EXPECT_TRUE(master.child().exitsCleanly(testkit::scaled(std::chrono::seconds(15))))
      << master.child().output() << master.log();
    EXPECT_NE(master.log().find("A slave did not learn that this manager left"), std::string::npos)
      << master.log();

    slave.child().signal(SIGCONT);
    Vela::Manager_var s = slave.manager();
    ASSERT_FALSE(CORBA::is_nil(s));
    EXPECT_EQ(s->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(slave.exitsCleanly()) << slave.child().output();
  }

  // A TCP port on the loopback that accepts connections (the system does,
  // into the backlog) and never answers a request.
  class HungPeer
  {
  public:
    HungPeer()
    {
      m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(m_fd, 16) != 0 ||
          ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
          throw std::runtime_error("no listening socket");
        }
      m_port = ntohs(address.sin_port);
    }
    ~HungPeer() { ::close(m_fd); }
    HungPeer(const HungPeer&) = delete;
    HungPeer& operator=(const HungPeer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

  private:
    int m_fd{-1};
    int m_port{0};
  };

  TEST(MasterSlave, HungPeersCostTheCallTimeOutOnly)
  {
    HungPeer hung;
    const std::vector<std::string> shortTimeOut = {
      "-o",
      "naming.enable:NO",
      "-o",
      "corba.args:-ORBclientCallTimeOutPeriod 1000",
    };

    // A slave whose master never answers: its start waits out one call.
    CompdRun slave(false, shortTimeOut + std::vector<std::string>{"-o", "corba.master_manager:" +
                                                                          hung.address()});
    ASSERT_TRUE(slave.ready()) << slave.log();
    EXPECT_NE(slave.log().find("Master manager not found"), std::string::npos) << slave.log();
    Vela::Manager_var s = slave.manager();
    ASSERT_FALSE(CORBA::is_nil(s));
    Vela::ManagerList_var masters = s->get_master_managers();
    EXPECT_EQ(masters->length(), 0u);

    // A master with a slave that never answers: the collection waits out
    // one call, drops it and answers for itself.
    CompdRun master(true, shortTimeOut);
    ASSERT_TRUE(master.ready()) << master.log();
    Vela::Manager_var m = master.manager();
    Vela::Manager_var hungManager = managerAt(hung.address());
    ASSERT_EQ(m->add_slave_manager(hungManager.in()), RTC::RTC_OK);
    ASSERT_EQ(m->add_slave_manager(s.in()), RTC::RTC_OK);
    const auto start = std::chrono::steady_clock::now();
    RTC::RTCList_var all = m->get_components();
    // Loose: one call time-out (1 s) and some, well below this program's
    // own call time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, testkit::scaled(std::chrono::seconds(8)));
    EXPECT_EQ(all->length(), 0u);
    EXPECT_EQ(occurrences(master.log(), "slave (0) has disappeared."), 1) << master.log();

    // The next calls: the answering slave stays, the hung one is gone.
    Vela::ManagerList_var slaves = m->get_slave_managers();
    ASSERT_EQ(slaves->length(), 1u);
    EXPECT_TRUE(slaves[0]->_is_equivalent(s.in()));
    RTC::ComponentProfileList_var profiles = m->get_component_profiles();
    EXPECT_EQ(profiles->length(), 0u);

    for (Vela::Manager_var* mgr : {&m, &s})
      {
        EXPECT_EQ((*mgr)->shutdown(), RTC::RTC_OK);
      }
    EXPECT_TRUE(master.exitsCleanly()) << master.child().output();
    EXPECT_TRUE(slave.exitsCleanly()) << slave.child().output();
  }

  TEST(MasterSlave, LongWorkAskedForDuringTheShutdownIsRefusedAtOnce)
  {
    // Two masters that never answer hold the shutdown in its leaving step
    // for its bound (5 s); a forwarded creation asked for then would
    // wait on a third port that never answers, past the shutdown's own
    // bound.
    HungPeer firstMaster;
    HungPeer secondMaster;
    HungPeer target;
    CompdRun manager(true, {"-o", "naming.enable:NO"});
    ASSERT_TRUE(manager.ready()) << manager.log();
    Vela::Manager_var m = manager.manager();
    for (const HungPeer* peer : {&firstMaster, &secondMaster})
      {
        Vela::Manager_var master = managerAt(peer->address());
        ASSERT_EQ(m->add_master_manager(master.in()), RTC::RTC_OK) << manager.log();
      }
    ASSERT_EQ(m->shutdown(), RTC::RTC_OK);
    ASSERT_TRUE(testkit::waitFor([&] {
      return manager.log().find("A master did not learn that this manager left") !=
             std::string::npos;
    }))
      << manager.log();

    RTC::RTObject_var created =
      m->create_component(("TestComp?manager=" + target.address()).c_str());
    EXPECT_TRUE(CORBA::is_nil(created));
    Vela::Manager_var peer = managerAt(target.address());
    EXPECT_EQ(m->add_slave_manager(peer.in()), RTC::PRECONDITION_NOT_MET);
    EXPECT_EQ(m->add_master_manager(peer.in()), RTC::PRECONDITION_NOT_MET);
    Vela::ModuleProfileList_var listed = m->get_loadable_modules();
    EXPECT_EQ(listed->length(), 0u);
    EXPECT_EQ(m->load_module("TestComp.so", "TestCompInit"), RTC::PRECONDITION_NOT_MET);

    EXPECT_TRUE(manager.exitsCleanly()) << manager.child().output() << manager.log();
    const std::string log = manager.log();
    for (const char* call : {"create_component() in another manager", "add_slave_manager()",
                             "add_master_manager()", "get_loadable_modules()", "load_module()"})
      {
        EXPECT_EQ(occurrences(log, std::string(call) + " refused: the manager is shutting down."),
                  1)
          << call;
      }
    EXPECT_EQ(occurrences(log, "Invoking command"), 0) << log;
  }

  TEST(MasterSlave, DaemonsForForwardedCreationsStartOneAtAPortAndFewAtOnce)
  {
    // The ports never answer, so a daemon started for one cannot listen
    // there and its start stays in flight until the creation's bound.
    HungPeer first;
    HungPeer second;
    HungPeer third;
    HungPeer fourth;
    CompdRun manager(true, {"-o", "naming.enable:NO"});
    ASSERT_TRUE(manager.ready()) << manager.log();
    std::vector<std::thread> requests;
    for (const HungPeer* port : {&first, &first, &second, &third, &fourth})
      {
        requests.emplace_back([&manager, port] {
          try
            {
              Vela::Manager_var m = manager.manager();
              RTC::RTObject_var comp =
                m->create_component(("TestComp?manager=" + port->address()).c_str());
            }
          catch (const CORBA::Exception&)
            {
              // This program's own call time-out, or the shutdown.
            }
        });
      }
    // Two are started, the rest refused.
    EXPECT_TRUE(testkit::waitFor([&] {
      return occurrences(manager.log(), "Invoking command") +
               occurrences(manager.log(), "No manager is started at") ==
             5;
    }))
      << manager.log();
    const std::string log = manager.log();
    EXPECT_EQ(occurrences(log, "Invoking command"), 2) << log;
    // "127.0.0.1:<port>"
    const std::string firstPort = first.address().substr(first.address().find(':') + 1);
    EXPECT_LE(occurrences(log, " -p " + firstPort + " -o "), 1) << log;
    EXPECT_GE(occurrences(log, ": managers are being started at other ports."), 2) << log;

    // The shutdown ends the waits for the daemons.
    Vela::Manager_var m = manager.manager();
    EXPECT_EQ(m->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(manager.exitsCleanly()) << manager.child().output() << manager.log();
    for (std::thread& request : requests)
      {
        request.join();
      }
  }

  // Shuts down the manager that answers at a port when the test ends, and
  // waits for its port to close.
  class ShutDownAtEnd
  {
  public:
    explicit ShutDownAtEnd(int port) : m_port(port) {}
    ~ShutDownAtEnd()
    {
      try
        {
          Vela::Manager_var manager = managerAt("127.0.0.1:" + std::to_string(m_port));
          manager->shutdown();
        }
      catch (const CORBA::Exception&)
        {
        }
      EXPECT_TRUE(testkit::waitFor([this] { return !testkit::portOpen(m_port); }));
    }
    ShutDownAtEnd(const ShutDownAtEnd&) = delete;
    ShutDownAtEnd& operator=(const ShutDownAtEnd&) = delete;

  private:
    int m_port;
  };

  std::string directoryOf(const std::string& path)
  {
    return path.substr(0, path.rfind('/'));
  }

  TEST(MasterSlave, CreatesInTheNamedManagerStartingOneWhenNoneAnswers)
  {
    // The environment of the master, which a manager it starts inherits:
    // compd and compprof on the PATH, and a configuration file for the
    // started manager (the master's own options override it).
    testkit::TempDir dir;
    const std::string config =
      dir.write("rtc.conf", "logger.file_name: " + dir.file("started.log") +
                              "\n"
                              "logger.log_level: TRACE\n"
                              "naming.enable: NO\n"
                              "manager.refstring_path: " +
                              dir.file("started.ref") +
                              "\n"
                              "manager.shutdown_auto: NO\n"
                              "corba.master_manager: 127.0.0.1:1\n"
                              "manager.supported_languages: C++\n"
                              "manager.modules.load_path: " TEST_COMP_DIR "\n"
                              "manager.modules.C++.load_paths: " TEST_COMP_DIR "\n");
    // (PATH is this program's own: the children inherit it.)
    const char* path = std::getenv("PATH");
    const std::string programs = directoryOf(COMPD_PATH) + ":" + directoryOf(COMPPROF_PATH) + ":" +
                                 (path != nullptr ? path : "/usr/bin:/bin");
    ASSERT_EQ(::setenv("PATH", programs.c_str(), 1), 0);
    const std::vector<std::string> env = {"RTC_MANAGER_CONFIG=" + config};
    CompdRun master(true,
                    {"-o", "naming.enable:NO", "-o", "corba.args:-ORBclientCallTimeOutPeriod 2000"},
                    env);
    CompdRun slave(false, kWithComponent);
    ASSERT_TRUE(master.ready()) << master.child().output() << master.log();
    ASSERT_TRUE(slave.ready()) << slave.log();
    Vela::Manager_var m = master.manager();
    Vela::Manager_var s = slave.manager();

    // In a manager that answers: the request reaches it without the
    // manager parameter.
    RTC::RTObject_var there = m->create_component(
      ("TestComp?manager=" + slave.address() + "&instance_name=remote").c_str());
    ASSERT_FALSE(CORBA::is_nil(there)) << master.log();
    RTC::ComponentProfile_var profile = there->get_component_profile();
    EXPECT_STREQ(profile->instance_name.in(), "remote");
    RTC::RTCList_var ofSlave = s->get_components();
    EXPECT_TRUE(holds(ofSlave.in(), there.in()));
    EXPECT_NE(slave.log().find("create_component(TestComp?instance_name=remote)"),
              std::string::npos)
      << slave.log();

    // No manager at a port of this host: one is started there.
    const int port = testkit::freePort();
    ShutDownAtEnd stopStarted(port);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    RTC::RTObject_var started = m->create_component(("TestComp?manager=" + address).c_str());
    ASSERT_FALSE(CORBA::is_nil(started))
      << master.log() << testkit::readFile(dir.file("started.log"));
    Vela::Manager_var d = managerAt(address);
    RTC::RTObject_var inStarted = onlyComponent(d);
    EXPECT_TRUE(inStarted->_is_equivalent(started.in()));
    // The compd beside the master's own program, not the first on PATH.
    const std::string invoked = std::string("Invoking command: ") + COMPD_PATH + " -p " +
                                std::to_string(port) + " -o corba.endpoints:" + address + ".";
    EXPECT_EQ(occurrences(master.log(), invoked), 1) << master.log();

    // Refused: nothing is looked for at a port no manager can have, and
    // nothing is started for another host.
    const int unused = testkit::freePort();
    struct Case
    {
      std::string request;
      const char* logged;
    };
    const std::vector<Case> cases = {
      {"TestComp?manager=127.0.0.1:2810x", "Invalid manager name: manager=127.0.0.1:2810x"},
      {"TestComp?manager=127.0.0.1:", "Invalid manager name: manager=127.0.0.1:"},
      {"TestComp?manager=127.0.0.1", "Invalid manager name: manager=127.0.0.1"},
      {"TestComp?manager=127.0.0.1:70000", "Invalid manager name: manager=127.0.0.1:70000"},
      {"TestComp?manager=127.0.0.1: 2810", "Invalid manager name: manager=127.0.0.1: 2810"},
      {"TestComp?manager=127.0.0.1:$(touch x)",
       "Invalid manager name: manager=127.0.0.1:$(touch x)"},
      {"TestComp?manager=192.0.2.1:" + std::to_string(unused), "Manager cannot be found."},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.request);
        RTC::RTObject_var none = m->create_component(c.request.c_str());
        EXPECT_TRUE(CORBA::is_nil(none));
        EXPECT_NE(master.log().find(c.logged), std::string::npos);
      }
    EXPECT_EQ(occurrences(master.log(), "Invoking command"), 1) << master.log();
    EXPECT_FALSE(testkit::portOpen(unused));

    for (Vela::Manager_var* mgr : {&m, &s})
      {
        EXPECT_EQ((*mgr)->shutdown(), RTC::RTC_OK);
      }
    EXPECT_TRUE(master.exitsCleanly()) << master.child().output();
    EXPECT_TRUE(slave.exitsCleanly()) << slave.child().output();
  }
}
