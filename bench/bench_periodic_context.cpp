// How evenly a periodic execution context runs its passes: one participant
// notes the time of each on_execute; the intervals between them are
// compared with the period. Reported per rate (Hz):
//   error_median_us, error_p99_us    |interval - period|
//   jitter_median_us, jitter_p99_us  |interval - previous interval|
//   period_mean_us                   the mean interval

#include <vela/ECFactory.h>
#include <vela/Manager.h>
#include <vela/PeriodicExecutionContext.h>
#include <vela/idl/Corbel.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <testkit/StubComponent.h>

namespace
{
  typedef std::chrono::steady_clock Clock;

  // A component that notes when its on_execute runs until it has enough;
  // everything else it answers as testkit's stub does.
  class TimingComponent : public testkit::StubComponent<>
  {
  public:
    explicit TimingComponent(size_t samples) { m_times.reserve(samples); m_wanted = samples; }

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
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_times.size() < m_wanted)
        {
          m_times.push_back(now);
          if (m_times.size() == m_wanted)
            {
              m_full.notify_all();
            }
        }
      return RTC::RTC_OK;
    }

  private:
    std::mutex m_mutex; //!< guards m_times
    std::condition_variable m_full; //!< told when m_times is full
    std::vector<Clock::time_point> m_times;
    size_t m_wanted;
  };

  //! Set once the benchmarks have made the manager.
  RTC::Manager* g_manager = nullptr;

  //! A directory of the benchmark's own for the manager's reference file:
  //! the manager writes a file there and renames it into place, which
  //! must never touch a shared path. Removed with its content at exit.
  class ScratchDir
  {
  public:
    ScratchDir()
    {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                            "/bench_periodic_context-XXXXXX";
      if (::mkdtemp(&pattern[0]) != nullptr)
        {
          m_path = pattern;
        }
    }
    ~ScratchDir()
    {
      if (!m_path.empty())
        {
          ::unlink(file().c_str());
          ::rmdir(m_path.c_str());
        }
    }
    std::string file() const { return m_path + "/manager.ref"; }

  private:
    std::string m_path;
  };

  ScratchDir g_scratch;

  RTC::Manager& manager()
  {
    static RTC::Manager* m = [] {
      std::vector<std::string> args = {
        "bench_periodic_context",
        "-o", "corba.endpoints:127.0.0.1:",
        "-o", "logger.enable:NO",
        "-o", "naming.enable:NO",
        "-o", "manager.shutdown_auto:NO",
        "-o", "timer.enable:NO",
        "-o", "manager.refstring_path:" + g_scratch.file(),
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

  void BM_PeriodicContextTiming(benchmark::State& state)
  {
    const double rate = static_cast<double>(state.range(0));
    const double periodUs = 1e6 / rate;
    // About two seconds of passes.
    const size_t samples = static_cast<size_t>(2.0 * rate) + 1;
    manager();

    std::vector<double> errors;
    std::vector<double> jitters;
    double meanUs = 0.0;
    for (auto _ : state)
      {
        TimingComponent* comp = new TimingComponent(samples);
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
        meanUs = sum / static_cast<double>(times.size() - 1);
      }
    state.counters["error_median_us"] = percentile(errors, 0.5);
    state.counters["error_p99_us"] = percentile(errors, 0.99);
    state.counters["jitter_median_us"] = percentile(jitters, 0.5);
    state.counters["jitter_p99_us"] = percentile(jitters, 0.99);
    state.counters["period_mean_us"] = meanUs;
  }

  BENCHMARK(BM_PeriodicContextTiming)
    ->ArgName("rate_hz")
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
      return 1;
    }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_manager != nullptr)
    {
      g_manager->shutdown();
    }
  return 0;
}
