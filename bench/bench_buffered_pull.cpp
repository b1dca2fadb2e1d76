// The buffered publishers and pull connections on the data path, for a
// camera frame (921,600 bytes) and for an 8-byte value:
//
// - Write/<publisher>: what a write costs the writer through a "flush"
//   publisher (the consumer called in the writer's thread) and a "new"
//   publisher (stored in the buffer and handed to the sending thread); the
//   consumer here takes the datum and does nothing else.
// - Pull: one datum written into an output pull connector and read by an
//   input pull connector through the "corba_cdr" provider and consumer in
//   this process.
//
// The manager of this process (the provider is a servant of its ORB) runs
// on the loopback, without naming, with its files in a temporary
// directory.

#include <vela/ConnectorListener.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/detail/FactoryInit.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/InPortPullConnector.h>
#include <vela/detail/OutPortConsumer.h>
#include <vela/detail/OutPortProvider.h>
#include <vela/detail/OutPortPullConnector.h>
#include <vela/detail/PublisherFlush.h>
#include <vela/detail/PublisherNew.h>
#include <vela/detail/RingBuffer.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace
{
  cdrMemoryStream datum(std::size_t size)
  {
    cdrMemoryStream s;
    std::vector<CORBA::Octet> bytes(size, 0x5a);
    s.put_octet_array(bytes.data(), static_cast<int>(size));
    return s;
  }

  // Takes every datum and does nothing with it.
  class Sink : public RTC::InPortConsumer
  {
  public:
    void init(plinth::Properties&) override {}
    Enum put(const cdrMemoryStream&) override
    {
      ++taken;
      return PORT_OK;
    }
    void publishInterfaceProfile(SDOPackage::NVList&) override {}
    bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
    void unsubscribeInterface(const SDOPackage::NVList&) override {}
    std::atomic<long> taken{0};
  };

  template <class Publisher>
  void BM_Write(benchmark::State& state)
  {
    const cdrMemoryStream data = datum(static_cast<std::size_t>(state.range(0)));
    RTC::RingBuffer<cdrMemoryStream> buffer;
    RTC::ConnectorListeners listeners;
    RTC::ConnectorInfo info("bench", "id", {}, plinth::Properties());
    Sink sink;
    Publisher publisher;
    plinth::Properties prop;
    publisher.init(prop);
    publisher.setConsumer(&sink);
    publisher.setBuffer(&buffer);
    publisher.setListener(info, &listeners);
    for (auto _ : state)
      {
        benchmark::DoNotOptimize(publisher.write(data, 0, 0));
      }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }

  void BM_Pull(benchmark::State& state)
  {
    const cdrMemoryStream data = datum(static_cast<std::size_t>(state.range(0)));
    SDOPackage::NVList profile;
    profile.length(1);
    profile[0] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
    RTC::ConnectorListeners outListeners;
    RTC::ConnectorListeners inListeners;
    RTC::ConnectorInfo info("bench", "id", {}, plinth::Properties());

    RTC::OutPortProvider* provider =
      RTC::OutPortProviderFactory::instance().createObject("corba_cdr");
    provider->publishInterface(profile);
    RTC::OutPortPullConnector out(info, provider, outListeners, nullptr);
    RTC::OutPortConsumer* consumer =
      RTC::OutPortConsumerFactory::instance().createObject("corba_cdr");
    consumer->subscribeInterface(profile);
    RTC::InPortPullConnector in(info, consumer, inListeners, nullptr);

    cdrMemoryStream pulled;
    for (auto _ : state)
      {
        out.write(data);
        pulled.rewindPtrs();
        if (in.read(pulled) != RTC::DataPortStatus::PORT_OK)
          {
            state.SkipWithError("pull failed");
            break;
          }
      }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
  }
}

BENCHMARK_TEMPLATE(BM_Write, RTC::PublisherFlush)->Arg(8)->Arg(921600);
BENCHMARK_TEMPLATE(BM_Write, RTC::PublisherNew)->Arg(8)->Arg(921600);
BENCHMARK(BM_Pull)->Arg(8)->Arg(921600);

int main(int argc, char** argv)
{
  char dir[] = "/tmp/bench_buffered_pull.XXXXXX";
  if (mkdtemp(dir) == nullptr)
    {
      return 1;
    }
  const std::string path(dir);
  std::vector<std::string> args = {
    "bench_buffered_pull",
    "-o",
    "corba.endpoints:127.0.0.1:",
    "-o",
    "naming.enable:NO",
    "-o",
    "timer.enable:NO",
    "-o",
    "logger.enable:NO",
    "-o",
    "manager.refstring_path:" + path + "/ref",
  };
  std::vector<char*> managerArgv;
  for (std::string& arg : args)
    {
      managerArgv.push_back(arg.data());
    }
  managerArgv.push_back(nullptr);
  RTC::Manager* manager =
    RTC::Manager::init(static_cast<int>(managerArgv.size() - 1), managerArgv.data());
  manager->activateManager();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  manager->shutdown();
  unlink((path + "/ref").c_str());
  rmdir(dir);
  return 0;
}
