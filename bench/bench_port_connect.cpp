// What connect and disconnect of two data ports of one process cost as the
// connector profile carries more properties, up to the 1,024 a caller may
// send: the time per connect and disconnect should grow in proportion to
// the number of properties (compare the rows), not with its square.
//
// Rows: ConnectDisconnect/<properties>, each one connect through the output
// port and one disconnect_all.
//
// ManyAtOnce/<0: flush, 1: new>: 16 threads make 1,000 connections at once
// on the output port, then one disconnect_all; each iteration is such a
// round. It prints the process's resident memory and the heap's memory in
// use after the first and the last round. What the connections held is
// given back (heap_in_use stays where it was); the resident size grows over
// the first rounds and then stays: the allocator keeps what the 16
// threads' arenas (and, for "new", the 1,000 sending threads') freed, for
// the next round to reuse.

#include <vela/InPort.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>
#include <vela/idl/BasicDataType.hh>

#include <plinth/Properties.h>

#include <benchmark/benchmark.h>
#include <testkit/Memory.h>
#include <testkit/TempDir.h>
#include <testkit/Threads.h>
#include <testkit/WaitFor.h>

#include <malloc.h>

#include "BenchManager.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

  double megabytes(long long bytes)
  {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
  }

  void ManyAtOnce(benchmark::State& state)
  {
    const int threadsAtOnce = 16;
    const int connections = 1000;
    const char* subscription = state.range(0) == 0 ? "flush" : "new";
    const int threadsBefore = testkit::threadCount();
    double firstResident = 0;
    double firstInUse = 0;
    int made = 0;
    int round = 0;
    for (auto _ : state)
      {
        std::atomic<int> ok{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < threadsAtOnce; ++t)
          {
            const int share =
              connections / threadsAtOnce + (t < connections % threadsAtOnce ? 1 : 0);
            threads.emplace_back([share, subscription, &ok] {
              for (int i = 0; i < share; ++i)
                {
                  RTC::ConnectorProfile prof;
                  prof.name = CORBA::string_dup("many");
                  prof.connector_id = CORBA::string_dup("");
                  prof.ports.length(2);
                  prof.ports[0] = g_ports->out.getPortRef()._retn();
                  prof.ports[1] = g_ports->in.getPortRef()._retn();
                  prof.properties.length(3);
                  prof.properties[0] = NVUtil::newNV("dataport.dataflow_type", "push");
                  prof.properties[1] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
                  prof.properties[2] = NVUtil::newNV("dataport.subscription_type", subscription);
                  ok += g_ports->out.connect(prof) == RTC::RTC_OK ? 1 : 0;
                }
            });
          }
        for (std::thread& thread : threads)
          {
            thread.join();
          }
        made += ok.load();
        g_ports->out.disconnect_all();
        // A "new" connection's sending thread ends on the port's teardown
        // thread, shortly after.
        state.PauseTiming();
        testkit::waitFor([&] { return testkit::threadCount() <= threadsBefore; },
                         std::chrono::seconds(60));
        if (round++ == 0)
          {
            firstResident = megabytes(testkit::residentBytes());
            firstInUse = megabytes(static_cast<long long>(mallinfo2().uordblks));
          }
        state.ResumeTiming();
      }
    state.counters["made"] = made;
    state.counters["resident_MB_first"] = firstResident;
    state.counters["resident_MB_last"] = megabytes(testkit::residentBytes());
    state.counters["heap_in_use_MB_first"] = firstInUse;
    state.counters["heap_in_use_MB_last"] = megabytes(static_cast<long long>(mallinfo2().uordblks));
  }
  BENCHMARK(ManyAtOnce)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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
