// Camera frames from the capture component FrameTap (its module loaded into
// this process, on the test-pattern device asked for 1000 frames per second,
// its context at 1000 cycles per second) to a reader in another process
// (this program started again with kReaderRole: a plain typed input port on
// 127.0.0.1 that reads every frame), over a "flush" push connection.
//
// Rows: 640x480 and 1920x1080 YUY2 frames, three bytes per pixel on the
// wire (921,600 and 6,220,800 octets). Per row: the frames delivered per
// second, and the median and p99 of one frame's delivery, from the moment
// the port hands it to the transport to the moment the reader's process has
// stored it (the output connector's send and received events). The bare
// transport's figures for the same byte counts are the "bare" rows of
// bench_cdr_transport.

#include <vela/ConnectorListener.h>
#include <vela/InPort.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/OutPortBase.h>
#include <vela/idl/InterfaceDataTypes.hh>

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include "BenchManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using Clock = std::chrono::steady_clock;
  const char* const kReaderRole = "--reader";

  RTC::Manager& startManager(const char* name, const testkit::TempDir& dir)
  {
    RTC::Manager& manager =
      bench::startManager(name, dir,
                          {std::string("manager.modules.load_path:") + FRAMETAP_MODULE_DIR});
    manager.runManager(true);
    return manager;
  }

  // ---- the reading process ---------------------------------------------------

  volatile std::sig_atomic_t g_stop = 0;

  // Reads every frame that arrives until it is interrupted.
  int serveReader()
  {
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    testkit::TempDir dir;
    RTC::Manager& manager = startManager("bench_camera_reader", dir);
    RTC::CameraImage image;
    RTC::InPort<RTC::CameraImage> in("in", image);
    plinth::Properties prop;
    in.init(prop);
    CORBA::String_var ior = manager.getORB()->object_to_string(in.getPortRef());
    std::printf("port %s\nready\n", ior.in());
    std::fflush(stdout);
    while (g_stop == 0)
      {
        if (!(in.isNew() && in.read()))
          {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
      }
    manager.shutdown();
    return 0;
  }

  // ---- the writing process ---------------------------------------------------

  //! Delivery times of the frames of one size, from the output connector's
  //! send and received events (both on the context's thread).
  class Deliveries
  {
  public:
    class Sent : public RTC::ConnectorDataListener
    {
    public:
      explicit Sent(Deliveries& d) : m_d(d) {}
      void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override
      {
        m_d.m_sent = Clock::now();
      }

    private:
      Deliveries& m_d;
    };

    class Received : public RTC::ConnectorDataListener
    {
    public:
      explicit Received(Deliveries& d) : m_d(d) {}
      void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream& data) override
      {
        const double us =
          std::chrono::duration<double, std::micro>(Clock::now() - m_d.m_sent).count();
        std::lock_guard<std::mutex> lock(m_d.m_mutex);
        if (static_cast<std::size_t>(data.bufSize()) >= m_d.m_minBytes)
          {
            m_d.m_times.push_back(us);
          }
        m_d.m_changed.notify_all();
      }

    private:
      Deliveries& m_d;
    };

    //! Forgets what was measured; from now on only data of at least
    //! minBytes count.
    void restart(std::size_t minBytes)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_times.clear();
      m_minBytes = minBytes;
    }

    //! Waits until count deliveries were measured; false after the deadline.
    bool waitFor(std::size_t count, std::chrono::seconds timeout)
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      return m_changed.wait_for(lock, timeout, [&] { return m_times.size() >= count; });
    }

    std::vector<double> times()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_times;
    }

  private:
    Clock::time_point m_sent;
    std::mutex m_mutex; //!< guards what follows
    std::condition_variable m_changed;
    std::vector<double> m_times;
    std::size_t m_minBytes = 0;
  };

  struct Setup
  {
    RTC::Manager* manager = nullptr;
    std::unique_ptr<testkit::ChildProcess> reader;
    RTC::RTObject_var tap;
    Deliveries deliveries;
  };

  Setup g_setup;

  double percentile(std::vector<double> times, double p)
  {
    const std::size_t at =
      std::min(times.size() - 1, static_cast<std::size_t>(p * static_cast<double>(times.size())));
    std::nth_element(times.begin(), times.begin() + static_cast<long>(at), times.end());
    return times[at];
  }

  void setFormat(int vfmt)
  {
    SDOPackage::Configuration_var config = g_setup.tap->get_configuration();
    SDOPackage::ConfigurationSet set;
    set.id = CORBA::string_dup("default");
    set.configuration_data.length(1);
    set.configuration_data[0] = NVUtil::newNV("vfmt_id", std::to_string(vfmt).c_str());
    config->set_configuration_set_values(set);
    config->activate_configuration_set("default");
  }

  //! Frames of one size for about two seconds.
  void frames(benchmark::State& state, int vfmt, std::size_t bytes)
  {
    setFormat(vfmt);
    // Frames of the new size are flowing.
    g_setup.deliveries.restart(bytes);
    if (!g_setup.deliveries.waitFor(3, std::chrono::seconds(10)))
      {
        state.SkipWithError("no frames arrive");
        return;
      }
    for (auto _ : state)
      {
        g_setup.deliveries.restart(bytes);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::vector<double> times = g_setup.deliveries.times();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (times.empty())
          {
            state.SkipWithError("no frames arrive");
            return;
          }
        state.counters["fps"] = static_cast<double>(times.size()) / seconds;
        state.counters["median_us"] = percentile(times, 0.5);
        state.counters["p99_us"] = percentile(times, 0.99);
        state.counters["bytes"] = static_cast<double>(bytes);
      }
  }

  bool setUp(const testkit::TempDir& dir)
  {
    g_setup.reader = std::make_unique<testkit::ChildProcess>(
      std::vector<std::string>{testkit::selfExe(), kReaderRole});
    if (!g_setup.reader->waitForOutput("ready\n"))
      {
        std::fprintf(stderr, "the reader did not start:\n%s\n", g_setup.reader->output().c_str());
        return false;
      }
    const std::string out = g_setup.reader->output();
    const std::string::size_type at = out.find("port ");
    const std::string ior = out.substr(at + 5, out.find('\n', at) - at - 5);

    RTC::Manager& manager = startManager("bench_camera_frames", dir);
    g_setup.manager = &manager;
    if (!manager.load("FrameTap.so", "FrameTapInit"))
      {
        std::fprintf(stderr, "FrameTap.so did not load\n");
        return false;
      }
    RTC::ComponentRef comp = manager.createHeldComponent(
      "FrameTap?capture.source=synthetic&capture.fps=1000&exec_cxt.periodic.rate=1000");
    if (!comp)
      {
        std::fprintf(stderr, "FrameTap was not created\n");
        return false;
      }
    g_setup.tap = RTC::RTObject::_duplicate(comp->getObjRef());

    // The output port's servant, for its connector events.
    RTC::PortServiceList_var ports = g_setup.tap->get_ports();
    RTC::OutPortBase* out_port = nullptr;
    for (CORBA::ULong i = 0; i < ports->length() && out_port == nullptr; ++i)
      {
        PortableServer::ServantBase* servant = manager.getPOA()->reference_to_servant(ports[i]);
        out_port = dynamic_cast<RTC::OutPortBase*>(servant);
        servant->_remove_ref();
      }
    if (out_port == nullptr)
      {
        std::fprintf(stderr, "FrameTap has no output port\n");
        return false;
      }
    out_port->addConnectorDataListener(RTC::ON_SEND, new Deliveries::Sent(g_setup.deliveries));
    out_port->addConnectorDataListener(RTC::ON_RECEIVED,
                                       new Deliveries::Received(g_setup.deliveries));

    CORBA::Object_var obj = manager.getORB()->string_to_object(ior.c_str());
    RTC::PortService_var in = RTC::PortService::_narrow(obj);
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("bench");
    prof.connector_id = CORBA::string_dup("");
    prof.ports.length(2);
    prof.ports[0] = RTC::PortService::_duplicate(ports[0]);
    prof.ports[1] = RTC::PortService::_duplicate(in);
    prof.properties.length(4);
    prof.properties[0] = NVUtil::newNV("dataport.dataflow_type", "push");
    prof.properties[1] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
    prof.properties[2] = NVUtil::newNV("dataport.subscription_type", "flush");
    prof.properties[3] = NVUtil::newNV("dataport.inport.buffer.length", "8");
    if (ports[0]->connect(prof) != RTC::RTC_OK)
      {
        std::fprintf(stderr, "the ports did not connect\n");
        return false;
      }
    RTC::ExecutionContextList_var contexts = g_setup.tap->get_owned_contexts();
    return contexts->length() > 0 && contexts[0]->activate_component(g_setup.tap) == RTC::RTC_OK;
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
  testkit::TempDir dir;
  const bool ready = setUp(dir);
  if (ready)
    {
      // The test pattern's media types 1 and 3: YUY2 at 640x480 and 1920x1080.
      benchmark::RegisterBenchmark("camera/640x480", frames, 1, std::size_t{640 * 480 * 3})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("camera/1920x1080", frames, 3, std::size_t{1920 * 1080 * 3})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
      benchmark::RunSpecifiedBenchmarks();
    }
  benchmark::Shutdown();
  if (!CORBA::is_nil(g_setup.tap))
    {
      RTC::ExecutionContextList_var contexts = g_setup.tap->get_owned_contexts();
      if (contexts->length() > 0)
        {
          contexts[0]->deactivate_component(g_setup.tap);
        }
    }
  if (g_setup.reader)
    {
      g_setup.reader->kill();
    }
  if (g_setup.manager != nullptr)
    {
      g_setup.manager->shutdown();
    }
  return ready ? 0 : 1;
}
