// What connect and disconnect of two data ports of one process cost as the
// connector profile carries more properties, up to the 1,024 a caller may
// send: the time per connect and disconnect should grow in proportion to
// the number of properties (compare the rows), not with its square.
//
// Rows: ConnectDisconnect/<properties>, each one connect through the output
// port and one disconnect_all.

#include <vela/InPort.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>
#include <vela/idl/BasicDataType.hh>

#include <plinth/Properties.h>

#include <benchmark/benchmark.h>
#include <testkit/TempDir.h>

#include "BenchManager.h"

#include <string>
#include <vector>

namespace
{
  struct Ports
  {
    Ports() : out("bench_out", outValue), in("bench_in", inValue)
    {
      plinth::Properties none;
      out.init(none);
      in.init(none);
    }
    RTC::TimedLong outValue;
    RTC::TimedLong inValue;
    RTC::OutPort<RTC::TimedLong> out;
    RTC::InPort<RTC::TimedLong> in;
  };

  Ports* g_ports = nullptr;

  void ConnectDisconnect(benchmark::State& state)
  {
    const CORBA::ULong count = static_cast<CORBA::ULong>(state.range(0));
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("bench");
    prof.ports.length(2);
    prof.ports[0] = g_ports->out.getPortRef()._retn();
    prof.ports[1] = g_ports->in.getPortRef()._retn();
    prof.properties.length(count);
    prof.properties[0] = NVUtil::newNV("dataport.dataflow_type", "push");
    prof.properties[1] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
    prof.properties[2] = NVUtil::newNV("dataport.subscription_type", "flush");
    for (CORBA::ULong i = 3; i < count; ++i)
      {
        prof.properties[i] =
          NVUtil::newNV(("dataport.bench.key" + std::to_string(i)).c_str(), "value");
      }
    for (auto _ : state)
      {
        RTC::ConnectorProfile attempt(prof);
        attempt.connector_id = CORBA::string_dup("");
        if (g_ports->out.connect(attempt) != RTC::RTC_OK)
          {
            state.SkipWithError("connect failed");
            break;
          }
        g_ports->out.disconnect_all();
      }
    state.SetItemsProcessed(state.iterations() * count);
  }
  BENCHMARK(ConnectDisconnect)->Arg(4)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
}

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
      return 1;
    }
  testkit::TempDir dir;
  RTC::Manager& manager = bench::startManager("bench_port_connect", dir);
  {
    Ports ports;
    g_ports = &ports;
    benchmark::RunSpecifiedBenchmarks();
    g_ports = nullptr;
  }
  benchmark::Shutdown();
  manager.shutdown();
  return 0;
}
