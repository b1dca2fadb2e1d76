// The push data path over "corba_cdr", with the receiver in another process
// (this program started again with kReceiverRole) on 127.0.0.1. Each row
// sends one datum of a given size per iteration, twoway, back to back:
//
//   bare       Corbel::InPortCdr::put of the octets to a servant that only
//              returns: the floor of the design (the ORB's round trip);
//   consumer   the "corba_cdr" consumer's put to the provider, which stores
//              the datum in its connector's ring buffer;
//   connector  the output push connector's write ("flush" publisher, its
//              listeners, the consumer) into the same provider.
//
// Further paths (the typed ports) are rows of the same table: add a Path
// and register it in main.
//
// Per row: median and p99 of one send, sends per second, and allocations
// per datum in the writing process once warm (operator new is replaced to
// count them, on every thread of the process), with the bytes they take.
// After the run a summary puts every path beside the bare put of the same
// size: the ratio of the medians and of the throughputs.

#include <vela/ConnectorListener.h>
#include <vela/InPortConsumer.h>
#include <vela/InPortProvider.h>
#include <vela/InPortPushConnector.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/OutPortPushConnector.h>
#include <vela/idl/DataPort.hh>

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace
{
  std::atomic<std::size_t> g_allocations{0};
  std::atomic<std::size_t> g_allocatedBytes{0};
}

// The replacement pair below allocates with malloc and frees with free; the
// compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size))
    {
      return p;
    }
  throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
  return operator new(size);
}

void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete[](void* p) noexcept
{
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}

namespace
{
  const char* const kReceiverRole = "--receiver";
  const std::size_t kSizes[] = {8, 1024, 16384, 262144, 921600, 6220800};

  RTC::Manager* g_manager = nullptr;

  // A manager for this process: loopback, no log, no naming, no timer.
  RTC::Manager& startManager(const char* name, const testkit::TempDir& dir)
  {
    std::vector<std::string> args = {
      name,
      "-o", "corba.endpoints:127.0.0.1:",
      "-o", "logger.enable:NO",
      "-o", "naming.enable:NO",
      "-o", "manager.shutdown_auto:NO",
      "-o", "timer.enable:NO",
      "-o", "manager.refstring_path:" + dir.file("manager.ref"),
    };
    std::vector<char*> argv;
    for (std::string& a : args)
      {
        argv.push_back(&a[0]);
      }
    argv.push_back(nullptr);
    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(argv.size() - 1), argv.data());
    manager->getPOAManager()->activate();
    g_manager = manager;
    return *manager;
  }

  // ---- the receiving process -------------------------------------------------

  class Bare : public POA_Corbel::InPortCdr
  {
  public:
    Corbel::PortStatus put(const Corbel::CdrData&) override { return Corbel::PORT_OK; }
  };

  // Serves a bare servant and a provider behind an input push connector
  // with the default ring buffer (its overwrite policy keeps it storing
  // while nobody reads), until the interrupt ends the manager.
  int serveReceiver()
  {
    testkit::TempDir dir;
    RTC::Manager& manager = startManager("bench_cdr_receiver", dir);
    manager.runManager(true);

    auto* bare = new Bare;
    PortableServer::ObjectId_var id = manager.getPOA()->activate_object(bare);
    bare->_remove_ref();
    CORBA::Object_var bareRef = manager.getPOA()->id_to_reference(id.in());

    RTC::ConnectorListeners listeners;
    RTC::InPortProvider* provider = RTC::InPortProviderFactory::instance().createObject("corba_cdr");
    SDOPackage::NVList profile;
    profile.length(1);
    profile[0] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
    if (provider == nullptr || !provider->publishInterface(profile))
      {
        return 1;
      }
    plinth::Properties prop;
    auto connector = std::make_unique<RTC::InPortPushConnector>(
      RTC::ConnectorInfo("bench", "bench-id", {}, prop), provider, listeners);
    provider->setConnector(connector.get());

    const char* ior = nullptr;
    profile[NVUtil::find_index(profile, "dataport.corba_cdr.inport_ior")].value >>= ior;
    CORBA::String_var bareIor = manager.getORB()->object_to_string(bareRef.in());
    std::printf("bare %s\nprovider %s\nready\n", bareIor.in(), ior);
    std::fflush(stdout);
    manager.join();
    return 0;
  }

  // ---- the writing process ---------------------------------------------------

  struct Receiver
  {
    std::unique_ptr<testkit::ChildProcess> process;
    std::string bareIor;
    std::string providerIor;
  };

  Receiver g_receiver;

  bool startReceiver()
  {
    g_receiver.process = std::make_unique<testkit::ChildProcess>(
      std::vector<std::string>{testkit::selfExe(), kReceiverRole});
    if (!g_receiver.process->waitForOutput("ready\n"))
      {
        std::fprintf(stderr, "the receiver did not start:\n%s\n",
                     g_receiver.process->output().c_str());
        return false;
      }
    std::istringstream lines(g_receiver.process->output());
    std::string name, ior;
    while (lines >> name >> ior)
      {
        (name == "bare" ? g_receiver.bareIor : g_receiver.providerIor) = ior;
      }
    return !g_receiver.bareIor.empty() && !g_receiver.providerIor.empty();
  }

  // One way of sending a prepared datum to the receiving process.
  class Path
  {
  public:
    virtual ~Path() = default;
    //! Sends the datum once; true when the receiver took it.
    virtual bool send(const cdrMemoryStream& datum) = 0;
  };

  class BarePath : public Path
  {
  public:
    BarePath()
    {
      CORBA::Object_var obj = g_manager->getORB()->string_to_object(g_receiver.bareIor.c_str());
      m_ref = Corbel::InPortCdr::_narrow(obj.in());
    }
    bool send(const cdrMemoryStream& datum) override
    {
      // The same borrowed sequence the consumer sends.
      const CORBA::ULong size = datum.bufSize();
      Corbel::CdrData data(size, size, static_cast<CORBA::Octet*>(datum.bufPtr()), false);
      return m_ref->put(data) == Corbel::PORT_OK;
    }

  private:
    Corbel::InPortCdr_var m_ref;
  };

  SDOPackage::NVList providerProfile()
  {
    SDOPackage::NVList profile;
    profile.length(1);
    profile[0] = NVUtil::newNV("dataport.corba_cdr.inport_ior", g_receiver.providerIor.c_str());
    return profile;
  }

  RTC::InPortConsumer* subscribedConsumer()
  {
    RTC::InPortConsumer* consumer = RTC::InPortConsumerFactory::instance().createObject("corba_cdr");
    plinth::Properties none;
    consumer->init(none);
    consumer->subscribeInterface(providerProfile());
    return consumer;
  }

  class ConsumerPath : public Path
  {
  public:
    ConsumerPath() : m_consumer(subscribedConsumer()) {}
    ~ConsumerPath() override { RTC::InPortConsumerFactory::instance().deleteObject(m_consumer); }
    bool send(const cdrMemoryStream& datum) override
    {
      return m_consumer->put(datum) == RTC::DataPortStatus::PORT_OK;
    }

  private:
    RTC::InPortConsumer* m_consumer;
  };

  class ConnectorPath : public Path
  {
  public:
    ConnectorPath()
      : m_connector(RTC::ConnectorInfo("bench", "bench-id", {}, plinth::Properties()),
                    subscribedConsumer(), m_listeners, nullptr)
    {
    }
    bool send(const cdrMemoryStream& datum) override
    {
      return m_connector.write(datum) == RTC::DataPortStatus::PORT_OK;
    }

  private:
    RTC::ConnectorListeners m_listeners;
    RTC::OutPortPushConnector m_connector;
  };

  struct Result
  {
    double median = 0;  //!< microseconds
    double p99 = 0;     //!< microseconds
    double perSecond = 0;
  };

  //! Results by path name and size; the last run of a row stands.
  std::map<std::string, std::map<std::size_t, Result>> g_results;
  std::vector<std::string> g_pathNames;

  double percentile(std::vector<double>& values, double p)
  {
    const std::size_t at = std::min(values.size() - 1,
                                    static_cast<std::size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
  }

  void measure(benchmark::State& state, Path& path, std::size_t size, const std::string& name)
  {
    // A datum as a connector holds it: marshalled once into a stream that
    // is reused.
    cdrMemoryStream datum;
    std::vector<CORBA::Octet> octets(size);
    for (std::size_t i = 0; i < size; ++i)
      {
        octets[i] = static_cast<CORBA::Octet>(i * 7);
      }
    datum.put_octet_array(octets.data(), static_cast<int>(size));

    // Warm: connection, the receiver's buffer elements, the stream.
    for (int i = 0; i < 20; ++i)
      {
        if (!path.send(datum))
          {
            state.SkipWithError("the receiver refused a datum");
            return;
          }
      }
    std::vector<double> samples;
    samples.reserve(1 << 20);
    const std::size_t allocations = g_allocations.load();
    const std::size_t bytes = g_allocatedBytes.load();
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
      {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = path.send(datum);
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok)
          {
            state.SkipWithError("the receiver refused a datum");
            break;
          }
        if (samples.size() < samples.capacity())
          {
            samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
          }
      }
    const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double n = static_cast<double>(state.iterations());
    if (samples.empty())
      {
        return;
      }
    Result result;
    result.median = percentile(samples, 0.5);
    result.p99 = percentile(samples, 0.99);
    result.perSecond = n / elapsed;
    g_results[name][size] = result;
    state.counters["median_us"] = result.median;
    state.counters["p99_us"] = result.p99;
    state.counters["allocs_per_datum"] = static_cast<double>(g_allocations.load() - allocations) / n;
    state.counters["alloc_bytes_per_datum"] =
      static_cast<double>(g_allocatedBytes.load() - bytes) / n;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.SetItemsProcessed(state.iterations());
  }

  //! The paths in the order of the table, each with how to make it.
  std::vector<std::pair<std::string, std::function<std::unique_ptr<Path>()>>> g_paths;

  template <class P>
  void addPath(const std::string& name)
  {
    g_pathNames.push_back(name);
    g_paths.emplace_back(name, [] { return std::unique_ptr<Path>(new P); });
  }

  //! One row per size and path, the paths of one size one after the
  //! other, so that each is measured beside the bare put of its size.
  void registerRows()
  {
    for (std::size_t size : kSizes)
      {
        for (const auto& [name, make] : g_paths)
          {
            benchmark::RegisterBenchmark((name + "/" + std::to_string(size)).c_str(),
                                         [name = name, make = make, size](benchmark::State& state) {
                                           std::unique_ptr<Path> path = make();
                                           measure(state, *path, size, name);
                                         })
              ->UseRealTime()
              ->Unit(benchmark::kMicrosecond);
          }
      }
  }

  void printSummary()
  {
    const auto& bare = g_results["bare"];
    std::printf("\n%-10s %9s %10s %10s %12s %12s\n", "path", "bytes", "median_us", "p99_us",
                "median/bare", "rate/bare");
    for (const std::string& name : g_pathNames)
      {
        for (const auto& [size, r] : g_results[name])
          {
            const auto b = bare.find(size);
            const bool hasBare = b != bare.end() && b->second.median > 0;
            std::printf("%-10s %9zu %10.1f %10.1f %12.2f %12.2f\n", name.c_str(), size, r.median,
                        r.p99, hasBare ? r.median / b->second.median : 0.0,
                        hasBare ? r.perSecond / b->second.perSecond : 0.0);
          }
      }
  }
}

int main(int argc, char** argv)
{
  if (argc > 1 && std::string(argv[1]) == kReceiverRole)
    {
      return serveReceiver();
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
      return 1;
    }
  testkit::TempDir dir;
  startManager("bench_cdr_transport", dir);
  if (!startReceiver())
    {
      return 1;
    }
  addPath<BarePath>("bare");
  addPath<ConsumerPath>("consumer");
  addPath<ConnectorPath>("connector");
  registerRows();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  g_receiver.process->kill();
  g_manager->shutdown();
  return 0;
}
