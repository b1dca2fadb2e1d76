// How evenly a periodic execution context runs its passes: one participant
// notes the time of each on_execute; the intervals between them are
// compared with the period. Reported per rate (Hz):
//   error_median_us, error_p99_us    |interval - period|
//   jitter_median_us, jitter_p99_us  |interval - previous interval|
//   period_mean_us                   the mean interval
//
// The rows "SlowReader" run the participant at 1 kHz writing one TimedLong
// per pass through an OutPort connected to the input port of a reader in
// another process (this program started again with kReaderRole) that
// takes 100 ms over each datum it receives: through a "new" publisher the
// writer should keep its period; through "flush" every write waits for the
// reader (that row takes a few passes only). A summary after the run sets
// the p99 period error of each beside the unconnected one at 1 kHz.

#include <vela/ConnectorListener.h>
#include <vela/ECFactory.h>
#include <vela/InPort.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>
#include <vela/PeriodicExecutionContext.h>
#include <vela/idl/Corbel.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <testkit/ChildProcess.h>
#include <testkit/StubComponent.h>
#include <testkit/TempDir.h>

namespace
{
  typedef std::chrono::steady_clock Clock;

  // A component that notes when its on_execute runs until it has enough;
  // everything else it answers as testkit's stub does.
  class TimingComponent : public testkit::StubComponent<>
  {
  public:
    //! out: written once per pass after the time is noted, when given.
    TimingComponent(size_t samples, RTC::OutPort<RTC::TimedLong>* out, RTC::TimedLong* value)
      : m_out(out), m_value(value)
    {
      m_times.reserve(samples);
      m_wanted = samples;
    }

    //! The times of the first on_execute calls, once there are enough.
    std::vector<Clock::time_point> wait()
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_full.wait(lock, [this] { return m_times.size() >= m_wanted; });
      return m_times;
    }

    RTC::ReturnCode_t on_execute(RTC::ExecutionContextHandle_t) override
    {
      const Clock::time_point now = Clock::now();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_times.size() < m_wanted)
          {
            m_times.push_back(now);
            if (m_times.size() == m_wanted)
              {
                m_full.notify_all();
              }
          }
      }
      if (m_out != nullptr)
        {
          ++m_value->data;
          m_out->write();
        }
      return RTC::RTC_OK;
    }

  private:
    RTC::OutPort<RTC::TimedLong>* m_out;
    RTC::TimedLong* m_value;
    std::mutex m_mutex; //!< guards m_times
    std::condition_variable m_full; //!< told when m_times is full
    std::vector<Clock::time_point> m_times;
    size_t m_wanted;
  };

  //! Set once the benchmarks have made the manager.
  RTC::Manager* g_manager = nullptr;

  const char* const kReaderRole = "--slow-reader";

  //! The manager of this process, with its reference file in a directory
  //! of its own (removed at exit): the manager writes a file there and
  //! renames it into place, which must never touch a shared path.
  RTC::Manager& manager()
  {
    static testkit::TempDir scratch;
    static RTC::Manager* m = [] {
      std::vector<std::string> args = {
        "bench_periodic_context",
        "-o", "corba.endpoints:127.0.0.1:",
        "-o", "logger.enable:NO",
        "-o", "naming.enable:NO",
        "-o", "manager.shutdown_auto:NO",
        "-o", "timer.enable:NO",
        "-o", "manager.refstring_path:" + scratch.file("manager.ref"),
      };
      std::vector<char*> argv;
      for (std::string& a : args)
        {
          argv.push_back(&a[0]);
        }
      argv.push_back(nullptr);
      RTC::Manager* made = RTC::Manager::init(static_cast<int>(argv.size() - 1), argv.data());
      made->getPOAManager()->activate();
      g_manager = made;
      return made;
    }();
    return *m;
  }

  double percentile(std::vector<double> values, double p)
  {
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
  }

  void deactivate(PortableServer::Servant servant)
  {
    PortableServer::POA_ptr poa = manager().getPOA();
    PortableServer::ObjectId_var id = poa->servant_to_id(servant);
    poa->deactivate_object(id);
  }

  //! The time of each pass of a context at the rate, until there are
  //! samples of them; each pass writes to out when given.
  std::vector<Clock::time_point> passTimes(double rate, size_t samples,
                                           RTC::OutPort<RTC::TimedLong>* out = nullptr,
                                           RTC::TimedLong* value = nullptr)
  {
    TimingComponent* comp = new TimingComponent(samples, out, value);
    Corbel::DataFlowComponent_var compRef = comp->_this();
    RTC::ExecutionContextBase* ec = RTC::ECCreate<RTC::PeriodicExecutionContext>();
    ec->set_rate(rate);
    ec->add_component(compRef);
    ec->activate_component(compRef);
    ec->start();
    const std::vector<Clock::time_point> times = comp->wait();
    ec->stop();
    deactivate(ec);
    RTC::ECDelete<RTC::PeriodicExecutionContext>(ec);
    deactivate(comp);
    comp->_remove_ref();
    return times;
  }

  //! p99 period error (us) by row name, for the summary.
  std::map<std::string, double> g_p99;

  //! Reports the period error and jitter of the pass times as counters.
  void report(benchmark::State& state, const std::vector<Clock::time_point>& times, double rate,
              const std::string& row)
  {
    const double periodUs = 1e6 / rate;
    std::vector<double> errors;
    std::vector<double> jitters;
    double previous = -1.0;
    double sum = 0.0;
    for (size_t i = 1; i < times.size(); ++i)
      {
        const double interval =
          std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count();
        errors.push_back(std::fabs(interval - periodUs));
        if (previous >= 0.0)
          {
            jitters.push_back(std::fabs(interval - previous));
          }
        previous = interval;
        sum += interval;
      }
    state.counters["error_median_us"] = percentile(errors, 0.5);
    state.counters["error_p99_us"] = percentile(errors, 0.99);
    state.counters["jitter_median_us"] = percentile(jitters, 0.5);
    state.counters["jitter_p99_us"] = percentile(jitters, 0.99);
    state.counters["period_mean_us"] = sum / static_cast<double>(times.size() - 1);
    g_p99[row] = percentile(errors, 0.99);
  }

  void BM_PeriodicContextTiming(benchmark::State& state)
  {
    const double rate = static_cast<double>(state.range(0));
    // About two seconds of passes.
    const size_t samples = static_cast<size_t>(2.0 * rate) + 1;
    manager();
    std::vector<Clock::time_point> times;
    for (auto _ : state)
      {
        times = passTimes(rate, samples);
      }
    report(state, times, rate, "unconnected " + std::to_string(state.range(0)) + " Hz");
  }

  BENCHMARK(BM_PeriodicContextTiming)
    ->ArgName("rate_hz")
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

  // ---- the slow reader -----------------------------------------------------

  //! Takes 100 ms over each datum, on the thread that delivers it.
  class SlowListener : public RTC::ConnectorDataListener
  {
  public:
    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };

  //! The reader's process: an input port with the slow listener, until the
  //! interrupt ends the manager.
  int serveReader()
  {
    RTC::Manager& m = manager();
    m.runManager(true);
    RTC::TimedLong value{};
    RTC::InPort<RTC::TimedLong> in("slow_in", value);
    plinth::Properties prop;
    in.init(prop);
    SlowListener slow;
    in.addConnectorDataListener(RTC::ON_RECEIVED, &slow, false);
    RTC::PortService_var ref = in.getPortRef();
    CORBA::String_var ior = m.getORB()->object_to_string(ref.in());
    std::printf("inport %s\nready\n", ior.in());
    std::fflush(stdout);
    m.join();
    in.removeConnectorDataListener(RTC::ON_RECEIVED, &slow);
    return 0;
  }

  std::unique_ptr<testkit::ChildProcess> g_reader;

  //! The reader's input port; started on first use.
  RTC::PortService_var readerPort()
  {
    if (!g_reader)
      {
        g_reader = std::make_unique<testkit::ChildProcess>(
          std::vector<std::string>{testkit::selfExe(), kReaderRole});
        if (!g_reader->waitForOutput("ready\n"))
          {
            return RTC::PortService::_nil();
          }
      }
    std::istringstream lines(g_reader->output());
    std::string tag;
    std::string ior;
    lines >> tag >> ior;
    CORBA::Object_var obj = manager().getORB()->string_to_object(ior.c_str());
    return RTC::PortService::_narrow(obj.in());
  }

  //! A 1 kHz writer connected to the slow reader by the publisher the
  //! row's argument names.
  void BM_PeriodicContextWithSlowReader(benchmark::State& state, const char* publisher)
  {
    const double rate = 1000.0;
    // Two seconds of passes; with "flush" each takes the reader's 100 ms.
    const size_t samples = std::string(publisher) == "flush" ? 21 : 2001;
    manager();
    RTC::PortService_var in = readerPort();
    if (CORBA::is_nil(in))
      {
        state.SkipWithError("the reader did not start");
        return;
      }
    RTC::TimedLong value{};
    RTC::OutPort<RTC::TimedLong> out("bench_out", value);
    plinth::Properties none;
    out.init(none);
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("bench");
    prof.connector_id = CORBA::string_dup("");
    prof.ports.length(2);
    prof.ports[0] = out.getPortRef()._retn();
    prof.ports[1] = RTC::PortService::_duplicate(in.in());
    prof.properties.length(4);
    prof.properties[0] = NVUtil::newNV("dataport.dataflow_type", "push");
    prof.properties[1] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
    prof.properties[2] = NVUtil::newNV("dataport.subscription_type", publisher);
    prof.properties[3] = NVUtil::newNV("dataport.publisher.push_policy", "new");
    if (out.connect(prof) != RTC::RTC_OK)
      {
        state.SkipWithError("the connection failed");
        return;
      }
    out.activateInterfaces();
    std::vector<Clock::time_point> times;
    for (auto _ : state)
      {
        times = passTimes(rate, samples, &out, &value);
      }
    out.disconnect_all();
    report(state, times, rate, std::string("slow reader, \"") + publisher + "\"");
  }

  BENCHMARK_CAPTURE(BM_PeriodicContextWithSlowReader, new, "new")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
  BENCHMARK_CAPTURE(BM_PeriodicContextWithSlowReader, flush, "flush")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

  void printSummary()
  {
    const auto unconnected = g_p99.find("unconnected 1000 Hz");
    std::printf("\n%-26s %14s %16s\n", "1 kHz writer", "error_p99_us", "vs unconnected");
    for (const auto& [row, p99] : g_p99)
      {
        if (row.rfind("unconnected", 0) == 0 && row != "unconnected 1000 Hz")
          {
            continue;
          }
        if (unconnected != g_p99.end() && unconnected->second > 0)
          {
            std::printf("%-26s %14.1f %15.2fx\n", row.c_str(), p99, p99 / unconnected->second);
          }
        else
          {
            std::printf("%-26s %14.1f\n", row.c_str(), p99);
          }
      }
  }
}

int main(int argc, char** argv)
{
  if (argc > 1 && std::string(argv[1]) == kReaderRole)
    {
      return serveReader();
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
      return 1;
    }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  if (g_reader)
    {
      g_reader->kill();
    }
  if (g_manager != nullptr)
    {
      g_manager->shutdown();
    }
  return 0;
}
