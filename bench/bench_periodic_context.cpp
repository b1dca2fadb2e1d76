// How evenly a periodic execution context runs its passes: one participant
// notes the time of each on_execute; the intervals between them are
// compared with the period. Reported per rate (Hz):
//   error_median_us, error_p99_us    |interval - period|
//   jitter_median_us, jitter_p99_us  |interval - previous interval|
//   period_mean_us                   the mean interval
//   rate_ratio                       passes made / passes the set rate asks
//                                    for over the same span (1 when none
//                                    is lost)
// The unconnected rows run, alternately with the context and for as many
// passes, a bare loop on a thread of its own that sleeps with
// clock_nanosleep until the deadlines of the same grid (a late pass skips
// the deadlines it missed): what this host gives at best at that moment.
// Its p99 error (bare_error_p99_us), mean interval (bare_period_mean_us)
// and the context's p99 over its own (p99_vs_bare) are reported, and
// summed up at the end.
//
// The rows "SlowReader" run the participant at 1 kHz writing one TimedLong
// per pass through an OutPort connected to the input port of a reader in
// another process (this program started again with kReaderRole) that
// takes 100 ms over each datum it receives: through a "new" publisher the
// writer should keep its period; through "flush" every write waits for the
// reader (that row takes a few passes only). A summary after the run sets
// the p99 period error of each beside the unconnected one at 1 kHz.

#include "BenchManager.h"

#include <vela/ConnectorListener.h>
#include <vela/InPort.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>
#include <vela/PeriodicExecutionContext.h>
#include <vela/detail/ECFactory.h>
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

#include <cerrno>
#include <ctime>

#include <benchmark/benchmark.h>

#include "PeriodGrid.h"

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
      : m_out(out),
        m_value(value)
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
    std::mutex m_mutex;             //!< guards m_times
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
      RTC::Manager* made = &bench::startManager("bench_periodic_context", scratch);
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

  //! The time of each pass of a bare loop on a thread of its own, until
  //! there are samples of them: it sleeps with clock_nanosleep until the
  //! deadlines of the context's own grid (a late pass skips the deadlines
  //! it missed), with nothing else of the context around it.
  std::vector<Clock::time_point> bareTimes(double rate, size_t samples)
  {
    std::vector<Clock::time_point> times;
    times.reserve(samples);
    std::thread loop([&] {
      const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
      Clock::time_point deadline = Clock::now();
      while (times.size() < samples)
        {
          times.push_back(Clock::now());
          deadline = RTC::nextDeadline(deadline, period, Clock::now());
          const auto since = deadline.time_since_epoch();
          const auto sec = std::chrono::duration_cast<std::chrono::seconds>(since);
          timespec until{};
          until.tv_sec = static_cast<time_t>(sec.count());
          until.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - sec).count());
          while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
            {
            }
        }
    });
    loop.join();
    return times;
  }

  //! The intervals of one or more runs of passes, measured against the
  //! period.
  class Intervals
  {
  public:
    explicit Intervals(double rate) : m_periodUs(1e6 / rate) {}

    //! Adds the intervals between the times of one run.
    void add(const std::vector<Clock::time_point>& times)
    {
      double previous = -1.0;
      for (size_t i = 1; i < times.size(); ++i)
        {
          const double interval =
            std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count();
          m_errors.push_back(std::fabs(interval - m_periodUs));
          if (previous >= 0.0)
            {
              m_jitters.push_back(std::fabs(interval - previous));
            }
          previous = interval;
          m_sum += interval;
        }
    }

    double errorPercentile(double p) const { return percentile(m_errors, p); }
    double jitterPercentile(double p) const { return percentile(m_jitters, p); }
    double meanUs() const { return m_sum / static_cast<double>(m_errors.size()); }
    //! Passes made over passes asked for in the same time.
    double rateRatio() const { return m_periodUs / meanUs(); }

  private:
    double m_periodUs;
    std::vector<double> m_errors;
    std::vector<double> m_jitters;
    double m_sum = 0.0;
  };

  //! p99 period error (us) by row name, for the summary.
  std::map<std::string, double> g_p99;

  //! One line of the summary of the unconnected rows.
  struct RateSummary
  {
    double p99Us;
    double bareP99Us;
    double meanUs;
    double bareMeanUs;
    double rateRatio;
  };
  std::map<int, RateSummary> g_rates;

  //! Reports the period error and jitter of the intervals as counters.
  void report(benchmark::State& state, const Intervals& passes, const std::string& row)
  {
    state.counters["error_median_us"] = passes.errorPercentile(0.5);
    state.counters["error_p99_us"] = passes.errorPercentile(0.99);
    state.counters["jitter_median_us"] = passes.jitterPercentile(0.5);
    state.counters["jitter_p99_us"] = passes.jitterPercentile(0.99);
    state.counters["period_mean_us"] = passes.meanUs();
    state.counters["rate_ratio"] = passes.rateRatio();
    g_p99[row] = passes.errorPercentile(0.99);
  }

  void BM_PeriodicContextTiming(benchmark::State& state)
  {
    const double rate = static_cast<double>(state.range(0));
    // Four rounds of half a second each, the context's and the bare
    // loop's in turn, so that both meet the same load.
    const int rounds = 4;
    const size_t samples = static_cast<size_t>(0.5 * rate) + 1;
    manager();
    Intervals context(rate);
    Intervals bare(rate);
    for (auto _ : state)
      {
        for (int round = 0; round < rounds; ++round)
          {
            context.add(passTimes(rate, samples));
            bare.add(bareTimes(rate, samples));
          }
      }
    report(state, context, "unconnected " + std::to_string(state.range(0)) + " Hz");
    const double bareP99 = bare.errorPercentile(0.99);
    state.counters["bare_error_p99_us"] = bareP99;
    state.counters["p99_vs_bare"] = bareP99 > 0 ? context.errorPercentile(0.99) / bareP99 : 0.0;
    state.counters["bare_period_mean_us"] = bare.meanUs();
    g_rates[static_cast<int>(state.range(0))] =
      RateSummary{context.errorPercentile(0.99), bareP99, context.meanUs(), bare.meanUs(),
                  context.rateRatio()};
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
    Intervals passes(rate);
    passes.add(times);
    report(state, passes, std::string("slow reader, \"") + publisher + "\"");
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
    std::printf("\n%-10s %13s %12s %12s %15s %15s %11s\n", "rate (Hz)", "error_p99_us",
                "bare_p99_us", "p99_vs_bare", "period_mean_us", "bare_mean_us", "rate_ratio");
    for (const auto& [rate, line] : g_rates)
      {
        std::printf("%-10d %13.1f %12.1f %11.2fx %15.2f %15.2f %11.5f\n", rate, line.p99Us,
                    line.bareP99Us, line.bareP99Us > 0 ? line.p99Us / line.bareP99Us : 0.0,
                    line.meanUs, line.bareMeanUs, line.rateRatio);
      }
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
