// How a master manager's answers grow with its slaves, across test hosts:
// one master and up to 16 slave compd processes on 4 hosts (network
// namespaces made by testkit::Hosts, so root only), 10 components each,
// every component published in one name server on host a. This program
// looks from inside host a, as a tool there would. Rows:
//
//   get_components/N  the master's get_components with N slaves (N/4 on
//                     each host): its own answer and every slave's, one
//                     slave after the other;
//   naming_list/N     listing every binding of the name server (the root
//                     and each host's context) with N slaves publishing;
//   frozen_slave/16   get_components with one of 16 slaves stopped
//                     (SIGSTOP): the master waits out its call time-out on
//                     it and drops it; it is listed again before each
//                     iteration. The counter "over_ms" is what the frozen
//                     slave added to the unfrozen median, next to the call
//                     time-out "timeout_ms".
//
// Slaves are added as the rows ask for more, and stay. The summary line at
// the end says whether the frozen slave cost no more than the call
// time-out.

#include <vela/idl/Manager.hh>
#include <vela/idl/RTC.hh>

#include <testkit/ChildProcess.h>
#include <testkit/Hosts.h>
#include <testkit/ManagerOptions.h>
#include <testkit/NameServer.h>
#include <testkit/TempDir.h>
#include <testkit/WaitFor.h>

#include <omniORB4/Naming.hh>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;

  constexpr int kHosts = 4;
  constexpr int kMaxSlaves = 16;
  constexpr int kComponentsPerSlave = 10;
  constexpr int kMasterPort = 2810;
  // The master's call time-out: what one frozen slave may cost it.
  constexpr auto kCallTimeout = 1000ms;
  // What the summary allows on top of it.
  constexpr auto kScheduling = 100ms;

  CORBA::ORB_var g_orb;

  // compd inside a host at the host's address, its files in a temporary
  // directory, logging at INFO.
  class Compd
  {
  public:
    Compd(const testkit::Hosts& hosts, const testkit::Host& host, int port,
          const std::vector<std::string>& options)
      : m_address(host.address + ":" + std::to_string(port))
    {
      testkit::ManagerOptions manager;
      manager.callTimeoutMs = static_cast<int>(kCallTimeout.count());
      manager.naming = true;
      manager.logLevel = "INFO";
      std::vector<std::string> argv = {COMPD_PATH, "-p", std::to_string(port)};
      const std::vector<std::string> common = testkit::managerOptions(m_dir.path(), manager);
      argv.insert(argv.end(), common.begin(), common.end());
      argv.insert(argv.end(),
                  {"-o", "corba.endpoints:" + m_address, "-o",
                   "manager.modules.load_path:" TEST_COMP_DIR, "-o",
                   "manager.modules.preload:TestComp.so", "-o", "exec_cxt.periodic.rate:10"});
      argv.insert(argv.end(), options.begin(), options.end());
      m_child = hosts.start(host, argv);
    }

    // The manager at its address; its reference is made without a call,
    // so that a stopped manager can be named too.
    Vela::Manager_ptr manager() const
    {
      CORBA::Object_var obj =
        g_orb->string_to_object(("corbaloc::" + m_address + "/manager").c_str());
      return Vela::Manager::_unchecked_narrow(obj.in());
    }

    const std::string& address() const { return m_address; }
    testkit::ChildProcess& child() { return *m_child; }
    std::string report() const
    {
      return m_child->output() + testkit::readFile(m_dir.file("rtc.log"));
    }

  private:
    std::string m_address;
    testkit::TempDir m_dir;
    std::unique_ptr<testkit::ChildProcess> m_child;
  };

  // The hosts, the name server and the master, and the slaves added so far.
  class Cluster
  {
  public:
    Cluster()
      : m_hosts(kHosts),
        m_ns(m_hosts, m_hosts[0]),
        m_nsUp(m_ns.start()),
        m_master(m_hosts, m_hosts[0], kMasterPort,
                 withNaming({"-d", "-o",
                             "corba.master_manager:" + m_hosts[0].address + ":" +
                               std::to_string(kMasterPort)})),
        m_inside(m_hosts[0])
    {
      if (!m_nsUp)
        {
          throw std::runtime_error("name server: " + m_ns.log());
        }
      m_masterRef = m_master.manager();
      if (!testkit::waitFor([this] { return answers(m_masterRef.in()); }, 20s))
        {
          throw std::runtime_error("master: " + m_master.report());
        }
    }

    // Starts slaves until there are count, spread over the hosts, and
    // waits until the master answers for all their components.
    void grow(int count)
    {
      const auto first = static_cast<int>(m_slaves.size());
      for (int k = first; k < count; ++k)
        {
          const testkit::Host& host = m_hosts[static_cast<std::size_t>(k % kHosts)];
          const int port = kMasterPort + 1 + k / kHosts;
          const std::string names = "%h.host_cxt/" + std::to_string(port) + "_%n.rtc";
          std::string precreate = "TestComp";
          for (int i = 1; i < kComponentsPerSlave; ++i)
            {
              precreate += ",TestComp";
            }
          m_slaves.push_back(
            std::make_unique<Compd>(m_hosts, host, port,
                                    withNaming({"-o", "corba.master_manager:" + m_master.address(),
                                                "-o", "naming.formats:" + names, "-o",
                                                "manager.components.precreate:" + precreate})));
        }
      const auto expected = static_cast<CORBA::ULong>(count * kComponentsPerSlave);
      if (!testkit::waitFor([&] { return components() == expected; }, 60s, 50ms))
        {
          throw std::runtime_error("the master answers for " + std::to_string(components()) +
                                   " components, not " + std::to_string(expected));
        }
    }

    Vela::Manager_ptr master() const { return m_masterRef.in(); }
    Compd& slave(int k) { return *m_slaves.at(static_cast<std::size_t>(k)); }
    int slaves() const { return static_cast<int>(m_slaves.size()); }
    std::string nameServer() const { return m_ns.corbaloc(); }

    CORBA::ULong components()
    {
      try
        {
          RTC::RTCList_var all = m_masterRef->get_components();
          return all->length();
        }
      catch (const CORBA::SystemException&)
        {
          return 0;
        }
    }

  private:
    static bool answers(Vela::Manager_ptr manager)
    {
      try
        {
          return !manager->_non_existent();
        }
      catch (const CORBA::SystemException&)
        {
          return false;
        }
    }

    std::vector<std::string> withNaming(std::vector<std::string> options) const
    {
      const std::vector<std::string> naming = testkit::namingOptions({&m_ns});
      options.insert(options.end(), naming.begin(), naming.end());
      return options;
    }

    testkit::Hosts m_hosts;
    testkit::NameServer m_ns;
    bool m_nsUp;
    Compd m_master;
    testkit::InsideHost m_inside;
    Vela::Manager_var m_masterRef;
    std::vector<std::unique_ptr<Compd>> m_slaves;
  };

  std::unique_ptr<Cluster> g_cluster;

  Cluster& cluster()
  {
    if (!g_cluster)
      {
        g_cluster = std::make_unique<Cluster>();
      }
    return *g_cluster;
  }

  // Every object binding under ctx, contexts walked depth first.
  int listBindings(CosNaming::NamingContext_ptr ctx)
  {
    CosNaming::BindingList_var list;
    CosNaming::BindingIterator_var rest;
    ctx->list(1000, list.out(), rest.out());
    int objects = 0;
    for (;;)
      {
        for (CORBA::ULong i = 0; i < list->length(); ++i)
          {
            if (list[i].binding_type == CosNaming::ncontext)
              {
                CORBA::Object_var obj = ctx->resolve(list[i].binding_name);
                CosNaming::NamingContext_var sub = CosNaming::NamingContext::_narrow(obj.in());
                objects += listBindings(sub.in());
              }
            else
              {
                ++objects;
              }
          }
        if (CORBA::is_nil(rest) || !rest->next_n(1000, list.out()))
          {
            break;
          }
      }
    if (!CORBA::is_nil(rest))
      {
        rest->destroy();
      }
    return objects;
  }

  double g_unfrozenMs = 0;

  void getComponents(benchmark::State& state)
  {
    const int slaves = static_cast<int>(state.range(0));
    cluster().grow(slaves);
    Vela::Manager_ptr master = cluster().master();
    CORBA::ULong length = 0;
    std::vector<double> times;
    for (auto _ : state)
      {
        const auto t0 = Clock::now();
        RTC::RTCList_var all = master->get_components();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        length = all->length();
      }
    state.counters["components"] = length;
    if (slaves == kMaxSlaves && !times.empty())
      {
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        g_unfrozenMs = times[times.size() / 2];
      }
  }

  void namingList(benchmark::State& state)
  {
    cluster().grow(static_cast<int>(state.range(0)));
    CORBA::Object_var obj = g_orb->string_to_object(cluster().nameServer().c_str());
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj.in());
    int bindings = 0;
    for (auto _ : state)
      {
        bindings = listBindings(root.in());
      }
    state.counters["bindings"] = bindings;
  }

  double g_frozenMs = 0;

  void frozenSlave(benchmark::State& state)
  {
    cluster().grow(kMaxSlaves);
    Vela::Manager_ptr master = cluster().master();
    Compd& frozen = cluster().slave(kMaxSlaves - 1);
    Vela::Manager_var frozenRef = frozen.manager();
    frozen.child().signal(SIGSTOP);
    CORBA::ULong length = 0;
    std::vector<double> times;
    for (auto _ : state)
      {
        // Dropped by the collection before: listed again (a local step
        // of the master's, no call to the stopped slave).
        master->add_slave_manager(frozenRef.in());
        const auto t0 = Clock::now();
        RTC::RTCList_var all = master->get_components();
        const std::chrono::duration<double> took = Clock::now() - t0;
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1000);
        length = all->length();
      }
    frozen.child().signal(SIGCONT);
    master->add_slave_manager(frozenRef.in());
    std::sort(times.begin(), times.end());
    g_frozenMs = times.empty() ? 0 : times.back();
    state.counters["components"] = length;
    state.counters["timeout_ms"] = static_cast<double>(kCallTimeout.count());
    state.counters["over_ms"] = g_frozenMs - g_unfrozenMs;
  }
}

int main(int argc, char** argv)
{
  const std::string whyNot = testkit::Hosts::unavailable();
  if (!whyNot.empty())
    {
      std::printf("test hosts (network namespaces) cannot be made here: %s\n", whyNot.c_str());
      return 0;
    }
  const char* orbArgs[] = {"bench_master_scale", "-ORBendPoint",
                           "giop:tcp:127.0.0.1:", "-ORBclientCallTimeOutPeriod", "30000"};
  int orbArgc = sizeof orbArgs / sizeof orbArgs[0];
  g_orb = CORBA::ORB_init(orbArgc, const_cast<char**>(orbArgs));

  benchmark::Initialize(&argc, argv);
  for (int slaves = kHosts; slaves <= kMaxSlaves; slaves += kHosts)
    {
      benchmark::RegisterBenchmark("get_components", getComponents)
        ->Arg(slaves)
        ->Iterations(50)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("naming_list", namingList)
        ->Arg(slaves)
        ->Iterations(20)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    }
  benchmark::RegisterBenchmark("frozen_slave", frozenSlave)
    ->Arg(kMaxSlaves)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
  int status = 0;
  try
    {
      benchmark::RunSpecifiedBenchmarks();
      if (g_frozenMs > 0)
        {
          const double over = g_frozenMs - g_unfrozenMs;
          // The ORB ends a call once the time-out has passed; what comes on
          // top is the scheduling of a loaded machine.
          const bool within = over <= static_cast<double>((kCallTimeout + kScheduling).count());
          std::printf("One frozen slave of %d: get_components took at most %.0f ms, %.0f ms over "
                      "the %.1f ms median without it; call time-out %lld ms (+%lld ms for "
                      "scheduling): %s\n",
                      kMaxSlaves, g_frozenMs, over, g_unfrozenMs,
                      static_cast<long long>(kCallTimeout.count()),
                      static_cast<long long>(kScheduling.count()), within ? "within" : "OVER");
        }
    }
  catch (const std::exception& e)
    {
      std::fprintf(stderr, "%s\n", e.what());
      status = 1;
    }
  g_cluster.reset();
  g_orb->destroy();
  return status;
}
