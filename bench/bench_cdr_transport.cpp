// The push data path over "corba_cdr", with the receiver in another process
// (this program started again with kReceiverRole) on 127.0.0.1. Each row
// sends one datum of a given size per iteration, twoway, back to back:
//
//   bare       Corbel::InPortCdr::put of the octets to a servant that only
//              returns: the floor of the design (the ORB's round trip);
//   consumer   the "corba_cdr" consumer's put to the provider, which stores
//              the datum in its connector's ring buffer;
//   connector  the output push connector's write ("flush" publisher, its
//              listeners, the consumer) into the same provider;
//   new        the same connector with a "new" publisher: the write stores
//              the datum in the connector's buffer and wakes the
//              publisher's thread, which sends the newest datum to the same
//              provider meanwhile (the row times what a write costs the
//              writer; the sends of that thread share the machine and the
//              connection with the bare puts);
//   pull       one read of an input pull connector: the "corba_cdr"
//              consumer's get from a provider in the receiver whose buffer
//              holds one datum of the size and reads it back each time;
//   typed      OutPort<TimedOctetSeq>::write of the same octets, the port
//              a component's (TypedWriter, made through this process's
//              manager, one per size, active in its context), over a
//              "flush" push connection made through the port interface to
//              the InPort<TimedOctetSeq> of a component of the receiver
//              (TypedReader, made through the receiver's manager; the value is
//              marshalled per write, as a component's write does: once
//              into the connector's stream for the datum's length, its
//              octets from 16 KiB on only counted, then again straight
//              into the request, the ORB sending those octets from the
//              value, so the writer copies no payload and the row's cost
//              over the bare put is the marshalling of the small parts).
//   lagging    the typed write into a reader slower than the writer: a
//              second reading component of the receiver (LaggingReader)
//              whose context runs at the manager's default rate, connected
//              with "buffer.length" 64; each of its passes drains the
//              buffer, which the back-to-back writes fill meanwhile (the
//              receiver's buffer then fills and empties all the time).
//              The connector, consumer and typed rows all send what a bare
//              put sends: the same request octets.
//
// The typed writes come from the benchmark's thread, not from the writing
// component's onExecute: each is timed alone and they alternate with bare
// puts on one thread, which a context's passes could not do without adding
// their own cost and wake-ups to the timed span. The writing component's
// context runs slowly (10 passes per second), and the allocations of its
// thread are not counted once it has run onExecute (a path waits for that
// before its first send): its passes allocate (each action is a collocated
// call, and the ORB makes a record of a thread it did not start for each
// such call), which is not the write's cost.
//
// The reading component reads in its onExecute, driven by its own periodic
// context asked for 20,000 passes per second, as a user's component reads:
// every datum waiting is read in the pass. This keeps the receiver's side what
// a user runs, the context's passes included: a datum waits in the buffer until
// the next pass (at most a period), and the receiver's allocations per datum
// hold those of the passes between two data. To tell them apart, the receiver
// also counts, on the context's thread alone, what a pass that read nothing
// allocated, and prints that and the passes per second it reached. The receiver
// times each datum one way, from the write (the time stamp the writer puts into
// the value, on the monotonic clock the processes share) to its read, and
// prints those times, its allocations and minor faults per datum (put, read and
// the passes between) when it is stopped; they follow the summary.
//
// With VELA_BENCH_LOCAL_SOCKET=1 both processes listen on a unix socket
// beside TCP ("corba.local_socket") and the data go through it: compare
// the rows of a run with and one without.
//
// Further paths are rows of the same table: add a Path and register it in
// main.
//
// Per row: median and p99 of one send, allocations per datum in the writing
// process once warm (operator new is replaced to count them, on every thread of
// the process but the typed writers' contexts), with the bytes they take, and
// minor page faults per datum of the writing process (getrusage, counted
// outside the timed span), for the row's sends and for the bare puts between
// them; the receiver prints its own minor faults per typed datum (the put and
// the read; the later half of the data, since the buffer makes an element the
// first time its reader falls that far behind) beside its allocations. The
// "typed" rows are a user's path: a component's port written in one process,
// read by a component's onExecute in another, both with the plain heap; run
// them alone with --benchmark_filter='typed/'. The sizes include the mid sizes
// (64 KiB to 512 KiB), where a tail would show first.
//
// Both processes run with the heap as a plain process has it (no mallopt),
// as a user's do. Knobs for looking for a tail's source:
// VELA_BENCH_TUNED_HEAP=1 has the receiver keep the memory it frees (below),
// which spares the bare put's new sequence per datum its fresh pages;
// VELA_BENCH_WARM=n
// sends n data of a row before timing (20 by default). A row other than
// "bare" runs its sends in blocks that alternate with blocks of bare puts
// of the same datum (the first send of each block, which follows the other
// kind, is not timed), so that the row's ratios to the bare put (medians,
// p99s, back-to-back sends per second) come from one run under one machine
// load, and the bare put is never timed right after a framework send. A
// summary table follows the run.

#include <vela/ComponentRef.h>
#include <vela/ConnectorListener.h>
#include <vela/DataFlowComponentBase.h>
#include <vela/Factory.h>
#include <vela/InPort.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/InPortProvider.h>
#include <vela/detail/InPortPullConnector.h>
#include <vela/detail/InPortPushConnector.h>
#include <vela/detail/OutPortConsumer.h>
#include <vela/detail/OutPortProvider.h>
#include <vela/detail/OutPortPullConnector.h>
#include <vela/detail/OutPortPushConnector.h>
#include <vela/idl/DataPort.hh>

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include "BenchManager.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
  std::atomic<std::size_t> g_allocations{0};
  //! Bare puts the receiver has served, so that its allocation count per
  //! typed datum leaves them out.
  std::atomic<std::size_t> g_barePuts{0};
  std::atomic<std::size_t> g_allocatedBytes{0};
  //! Allocations of the calling thread, so that the reading component's
  //! context passes can be told from the data's allocations.
  thread_local std::size_t t_allocations = 0;
  //! Set on the writing components' context threads: their passes are not
  //! a datum's, and stay out of g_allocations.
  thread_local bool t_uncounted = false;

  double laterHalfMean(const std::vector<long>& values)
  {
    const std::size_t from = values.size() / 2;
    double sum = 0;
    for (std::size_t i = from; i < values.size(); ++i)
      {
        sum += static_cast<double>(values[i]);
      }
    return sum / static_cast<double>(values.size() - from);
  }

  //! Minor page faults the process has taken so far (fresh pages it
  //! touched), on every thread.
  long processFaults()
  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  }
}

// The replacement pair below allocates with malloc and frees with free; the
// compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
  if (!t_uncounted)
    {
      g_allocations.fetch_add(1, std::memory_order_relaxed);
      g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    }
  ++t_allocations;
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
  const std::size_t kSizes[] = {8, 1024, 16384, 65536, 131072, 262144, 524288, 921600, 6220800};

  RTC::Manager* g_manager = nullptr;

  RTC::Manager& startManager(const char* name, const testkit::TempDir& dir)
  {
    // VELA_BENCH_LOCAL_SOCKET=1 (inherited by the receiver): both managers
    // add a unix socket beside TCP, which the writer then connects through.
    std::vector<std::string> more;
    const char* local = std::getenv("VELA_BENCH_LOCAL_SOCKET");
    if (local != nullptr && std::string(local) == "1")
      {
        more.push_back("corba.local_socket:YES");
      }
    g_manager = &bench::startManager(name, dir, more);
    return *g_manager;
  }

  // ---- the receiving process -------------------------------------------------

  class Bare : public POA_Corbel::InPortCdr
  {
  public:
    Corbel::PortStatus put(const Corbel::CdrData&) override
    {
      g_barePuts.fetch_add(1, std::memory_order_relaxed);
      return Corbel::PORT_OK;
    }
  };

  /*!
   * Registers a component type with the manager, as a module's init
   * function does; up to 16 instances (one writer per size).
   */
  void registerType(RTC::Manager& manager, const char* type, RTC::RtcNewFunc create,
                    RTC::RtcDeleteFunc destroy)
  {
    const char* const spec[] = {
      "implementation_id",
      type,
      "type_name",
      type,
      "description",
      "Component of the transport benchmark",
      "version",
      "1.0",
      "vendor",
      "Vela",
      "category",
      "bench",
      "activity_type",
      "PERIODIC",
      "max_instance",
      "16",
      "language",
      "C++",
      "lang_type",
      "compile",
      "",
      "",
    };
    plinth::Properties profile(spec);
    manager.registerFactory(profile, create, destroy);
  }

  //! Activates the component in the first context it owns.
  bool activate(RTC::RTObject_impl& comp)
  {
    RTC::RTObject_ptr ref = comp.getObjRef(); // borrowed
    RTC::ExecutionContextList_var contexts = ref->get_owned_contexts();
    return contexts->length() > 0 && contexts[0]->activate_component(ref) == RTC::RTC_OK;
  }

  /*!
   * What the typed reader saw: times each datum from the write (the time
   * stamp the writer puts into the value, on the monotonic clock the
   * processes share) to its read, and counts the process's allocations
   * and minor faults between two reads of one size with no bare put
   * between or just after, per datum. Used by the reading component's
   * context thread only while it runs, and by print once the manager has
   * stopped that context (its exit at the shutdown).
   */
  class Recorder
  {
  public:
    //! "<tag> <octets> <median us> <p99 us> <count> <allocations>
    //! <minor faults>" per size, without the warm-up data of each size,
    //! then "<tag>-passes <passes> <idle passes> <their allocations>
    //! <seconds>".
    void print(const char* tag)
    {
      for (auto& [size, times] : m_samples)
        {
          if (times.size() <= 20)
            {
              continue;
            }
          std::vector<double> t(times.begin() + 20, times.end());
          std::sort(t.begin(), t.end());
          const Allocations& a = m_allocations[size];
          std::printf("%s %u %.1f %.1f %zu %.3f %.3f\n", tag, static_cast<unsigned>(size),
                      t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 99 / 100)], t.size(),
                      a.intervals > 0
                        ? static_cast<double>(a.total) / static_cast<double>(a.intervals)
                        : -1.0,
                      a.faults.size() > 1 ? laterHalfMean(a.faults) : -1.0);
        }
      std::printf("%s-passes %zu %zu %zu %.3f\n", tag, m_passes, m_idlePasses, m_idleAllocations,
                  std::chrono::duration<double>(m_lastPass - m_firstPass).count());
      std::fflush(stdout);
    }

    /*!
     * Called at the start of every onExecute, with whether the pass before
     * read a datum: the allocations of the context's thread from one start
     * to the next after a pass that read none are what a pass itself
     * costs.
     */
    void pass(bool lastRead)
    {
      const std::size_t now = t_allocations;
      m_lastPass = std::chrono::steady_clock::now();
      if (m_passes == 0)
        {
          m_firstPass = m_lastPass;
        }
      if (m_passes > 0 && !lastRead)
        {
          ++m_idlePasses;
          m_idleAllocations += now - m_passStart;
        }
      ++m_passes;
      m_passStart = t_allocations;
    }

    void record(const RTC::TimedOctetSeq& value)
    {
      const double now = std::chrono::duration<double, std::micro>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
      const std::size_t allocations = g_allocations.load();
      const long faults = processFaults();
      const std::size_t barePuts = g_barePuts.load();
      const CORBA::ULong size = value.data.length();
      const double sent =
        static_cast<double>(value.tm.sec) * 1e6 + static_cast<double>(value.tm.nsec) / 1e3;
      std::vector<double>& times = m_samples[size];
      if (times.size() < times.capacity() || times.empty())
        {
          if (times.empty())
            {
              times.reserve(1 << 16);
            }
          times.push_back(now - sent);
        }
      // An interval counts once the next read shows no bare put either: a
      // bare put allocates before the servant counts it, and may have begun
      // before this read.
      Allocations& a = m_allocations[size];
      const bool quiet = a.seen > 20 && barePuts == a.barePuts;
      if (quiet && a.pendingValid)
        {
          a.total += a.pending;
          if (a.faults.size() < a.faults.capacity() || a.faults.empty())
            {
              a.faults.reserve(1 << 16);
              a.faults.push_back(a.pendingFaults);
            }
          ++a.intervals;
        }
      a.pending = allocations - a.last;
      a.pendingFaults = faults - a.lastFaults;
      a.pendingValid = quiet;
      ++a.seen;
      // Taken again: what this bookkeeping allocated is not the data path's.
      a.last = g_allocations.load();
      a.lastFaults = processFaults();
      a.barePuts = barePuts;
    }

  private:
    struct Allocations
    {
      std::size_t seen = 0;
      std::size_t last = 0;
      std::size_t barePuts = 0;
      std::size_t total = 0;
      std::size_t intervals = 0;
      std::size_t pending = 0; //!< the interval before the last read
      bool pendingValid = false;
      long lastFaults = 0; //!< minor page faults of the process, the same way
      long pendingFaults = 0;
      //! Per quiet interval, in order: the buffer makes an element the
      //! first time the reader falls that far behind, which the later half
      //! (printed) leaves out.
      std::vector<long> faults;
    };

    std::map<CORBA::ULong, std::vector<double>> m_samples;
    std::map<CORBA::ULong, Allocations> m_allocations;
    std::size_t m_passes = 0;
    std::size_t m_idlePasses = 0;      //!< passes after one that read nothing
    std::size_t m_idleAllocations = 0; //!< the context's thread's, over those
    std::size_t m_passStart = 0;
    std::chrono::steady_clock::time_point m_firstPass;
    std::chrono::steady_clock::time_point m_lastPass;
  };

  Recorder g_recorder;
  //! The lagging reader's (LaggingReader).
  Recorder g_laggingRecorder;

  /*!
   * The typed path's reading component: an InPort<TimedOctetSeq> "in" with
   * its default buffer, read in onExecute, as a user's component reads,
   * driven by its own periodic context at kReaderRate; every datum waiting
   * is read in the pass and recorded.
   */
  class TypedReader : public RTC::DataFlowComponentBase
  {
  public:
    explicit TypedReader(RTC::Manager* manager, Recorder& recorder = g_recorder)
      : RTC::DataFlowComponentBase(manager),
        m_recorder(recorder),
        m_in("in", m_value)
    {
    }

    RTC::InPort<RTC::TimedOctetSeq>& port() { return m_in; }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addInPort("in", m_in);
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      m_recorder.pass(m_read);
      m_read = false;
      while (m_in.isNew())
        {
          if (m_in.read())
            {
              m_recorder.record(m_value);
              m_read = true;
            }
        }
      return RTC::RTC_OK;
    }

  private:
    Recorder& m_recorder;
    RTC::TimedOctetSeq m_value;
    RTC::InPort<RTC::TimedOctetSeq> m_in;
    bool m_read = false; //!< the last pass read a datum
  };

  /*!
   * A reading component slower than the writer: its context runs at the
   * manager's default rate (exec_cxt.periodic.rate, 1,000 passes per
   * second) and each pass drains the buffer (64 deep: the "lagging" rows
   * connect with "buffer.length" 64), so the writer's back-to-back data
   * fill it and the pass empties it, again and again.
   */
  class LaggingReader : public TypedReader
  {
  public:
    explicit LaggingReader(RTC::Manager* manager) : TypedReader(manager, g_laggingRecorder) {}
  };

  //! The "lagging" rows' input buffer length.
  const char* const kLaggingLength = "64";

  //! Passes per second of the reading component's context: a period of
  //! 50 microseconds, what a datum may wait in the buffer before its read.
  const char* const kReaderRate = "20000";

  //! The octets of a datum of the size, as every row sends them.
  cdrMemoryStream octetsOf(std::size_t size)
  {
    cdrMemoryStream datum;
    std::vector<CORBA::Octet> octets(size);
    for (std::size_t i = 0; i < size; ++i)
      {
        octets[i] = static_cast<CORBA::Octet>(i * 7);
      }
    datum.put_octet_array(octets.data(), static_cast<int>(size));
    return datum;
  }

  // Serves a bare servant, a provider behind an input push connector
  // with the default ring buffer (its overwrite policy keeps it storing
  // while nobody reads) and, per size, a pull provider behind an output
  // pull connector that holds one datum of that size, until the interrupt
  // ends the manager.
  int serveReceiver()
  {
    // The heap as a user has it. The bare servant gets a new sequence from
    // the ORB for every put; VELA_BENCH_TUNED_HEAP=1 tells the heap to keep
    // freed memory (no trimming, no mapping of its own per large block),
    // so that those sequences reuse warm memory instead of faulting in
    // fresh pages: a lower floor, which shows what the bare put pays for
    // its fresh pages.
    if (std::getenv("VELA_BENCH_TUNED_HEAP") != nullptr)
      {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
      }
    testkit::TempDir dir;
    RTC::Manager& manager = startManager("bench_cdr_receiver", dir);
    manager.runManager(true);

    auto* bare = new Bare;
    PortableServer::ObjectId_var id = manager.getPOA()->activate_object(bare);
    bare->_remove_ref();
    CORBA::Object_var bareRef = manager.getPOA()->id_to_reference(id.in());

    RTC::ConnectorListeners listeners;
    RTC::InPortProvider* provider =
      RTC::InPortProviderFactory::instance().createObject("corba_cdr");
    SDOPackage::NVList profile;
    profile.length(1);
    profile[0] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
    if (provider == nullptr || !provider->publishInterface(profile))
      {
        return 1;
      }
    plinth::Properties prop;
    auto connector =
      std::make_unique<RTC::InPortPushConnector>(RTC::ConnectorInfo("bench", "bench-id", {}, prop),
                                                 provider, listeners);
    provider->setConnector(connector.get());

    const char* ior = nullptr;
    profile[NVUtil::find_index(profile, "dataport.corba_cdr.inport_ior")].value >>= ior;

    // Every get reads the one datum back (the buffer's default empty
    // policy).
    std::vector<std::unique_ptr<RTC::OutPortPullConnector>> pulls;
    std::string pullIors;
    for (std::size_t size : kSizes)
      {
        RTC::OutPortProvider* out =
          RTC::OutPortProviderFactory::instance().createObject("corba_cdr");
        SDOPackage::NVList outProfile;
        outProfile.length(2);
        outProfile[0] = NVUtil::newNV("dataport.dataflow_type", "pull");
        outProfile[1] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
        if (out == nullptr || !out->publishInterface(outProfile))
          {
            std::fprintf(stderr, "no pull provider\n");
            return 1;
          }
        pulls.push_back(std::make_unique<RTC::OutPortPullConnector>(
          RTC::ConnectorInfo("bench", "bench-pull", {}, prop), out, listeners, nullptr));
        pulls.back()->write(octetsOf(size));
        const char* outIor = nullptr;
        outProfile[NVUtil::find_index(outProfile, "dataport.corba_cdr.outport_ior")].value >>=
          outIor;
        pullIors += "pull" + std::to_string(size) + " " + outIor + "\n";
      }
    CORBA::String_var bareIor = manager.getORB()->object_to_string(bareRef.in());
    // The typed path's reading component, made through its factory and
    // active in its own periodic context.
    registerType(manager, "TypedReader", RTC::Create<TypedReader>, RTC::Delete<TypedReader>);
    registerType(manager, "LaggingReader", RTC::Create<LaggingReader>, RTC::Delete<LaggingReader>);
    std::string inportIor;
    std::string laggingIor;
    {
      RTC::ComponentRef comp = manager.createHeldComponent(
        (std::string("TypedReader?exec_cxt.periodic.rate=") + kReaderRate).c_str());
      auto* reader = dynamic_cast<TypedReader*>(comp.get());
      if (reader == nullptr || !activate(*reader))
        {
          std::fprintf(stderr, "the reading component did not start\n");
          return 1;
        }
      RTC::PortService_var inportRef = reader->port().getPortRef();
      CORBA::String_var text = manager.getORB()->object_to_string(inportRef.in());
      inportIor = text.in();
      // The lagging reader: its context at the default rate.
      RTC::ComponentRef lagging = manager.createHeldComponent("LaggingReader");
      auto* slow = dynamic_cast<LaggingReader*>(lagging.get());
      if (slow == nullptr || !activate(*slow))
        {
          std::fprintf(stderr, "the lagging reading component did not start\n");
          return 1;
        }
      RTC::PortService_var laggingRef = slow->port().getPortRef();
      CORBA::String_var laggingText = manager.getORB()->object_to_string(laggingRef.in());
      laggingIor = laggingText.in();
    }
    std::printf("bare %s\nprovider %s\ninport %s\nlagging %s\n%sready\n", bareIor.in(), ior,
                inportIor.c_str(), laggingIor.c_str(), pullIors.c_str());
    std::fflush(stdout);
    // The shutdown exits the component, which stops its context: the
    // recorder is this thread's alone from then on.
    manager.join();
    g_recorder.print("oneway");
    g_laggingRecorder.print("lagging");
    return 0;
  }

  // ---- the writing process ---------------------------------------------------

  struct Receiver
  {
    std::unique_ptr<testkit::ChildProcess> process;
    //! The receiver's references by name: "bare", "provider", "inport",
    //! "lagging",
    //! "pull<size>".
    std::map<std::string, std::string> iors;

    const char* ior(const std::string& name) { return iors[name].c_str(); }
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
        g_receiver.iors[name] = ior;
      }
    for (const char* name : {"bare", "provider", "inport", "lagging"})
      {
        if (g_receiver.iors[name].empty())
          {
            return false;
          }
      }
    return true;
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
      CORBA::Object_var obj = g_manager->getORB()->string_to_object(g_receiver.ior("bare"));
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
    profile[0] = NVUtil::newNV("dataport.corba_cdr.inport_ior", g_receiver.ior("provider"));
    return profile;
  }

  RTC::InPortConsumer* subscribedConsumer()
  {
    RTC::InPortConsumer* consumer =
      RTC::InPortConsumerFactory::instance().createObject("corba_cdr");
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

  plinth::Properties withPublisher(const char* subscription)
  {
    plinth::Properties prop;
    prop.setProperty("subscription_type", subscription);
    return prop;
  }

  class ConnectorPath : public Path
  {
  public:
    explicit ConnectorPath(const char* subscription = "flush")
      : m_connector(RTC::ConnectorInfo("bench", "bench-id", {}, withPublisher(subscription)),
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

  class NewPublisherPath : public ConnectorPath
  {
  public:
    NewPublisherPath() : ConnectorPath("new") {}
  };

  //! Reads through an input pull connector from the receiver's provider
  //! of the datum's size (subscribed at the first read: a path is made
  //! before it knows the size).
  class PullPath : public Path
  {
  public:
    bool send(const cdrMemoryStream& datum) override
    {
      const std::size_t size = datum.bufSize();
      if (!m_connector && !subscribe(size))
        {
          return false;
        }
      return m_connector->read(m_pulled) == RTC::DataPortStatus::PORT_OK &&
             static_cast<std::size_t>(m_pulled.bufSize()) == size;
    }

  private:
    bool subscribe(std::size_t size)
    {
      const std::string ior = g_receiver.ior("pull" + std::to_string(size));
      if (ior.empty())
        {
          return false;
        }
      SDOPackage::NVList profile;
      profile.length(1);
      profile[0] = NVUtil::newNV("dataport.corba_cdr.outport_ior", ior.c_str());
      RTC::OutPortConsumer* consumer =
        RTC::OutPortConsumerFactory::instance().createObject("corba_cdr");
      plinth::Properties none;
      consumer->init(none);
      if (!consumer->subscribeInterface(profile))
        {
          RTC::OutPortConsumerFactory::instance().deleteObject(consumer);
          return false;
        }
      m_connector = std::make_unique<RTC::InPortPullConnector>(
        RTC::ConnectorInfo("bench", "bench-pull", {}, none), consumer, m_listeners);
      return true;
    }

    RTC::ConnectorListeners m_listeners;
    std::unique_ptr<RTC::InPortPullConnector> m_connector;
    cdrMemoryStream m_pulled; //!< rewound and refilled by every read
  };

  /*!
   * The typed path's writing component: an OutPort<TimedOctetSeq> "out".
   * Its writes come from the benchmark's thread (send), which times each
   * one and alternates them with bare puts; its onExecute has nothing to
   * do.
   */
  class TypedWriter : public RTC::DataFlowComponentBase
  {
  public:
    explicit TypedWriter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_out("out", m_value)
    {
    }

    RTC::OutPort<RTC::TimedOctetSeq>& port() { return m_out; }

    //! Whether the context has run onExecute (so its thread's allocations
    //! are no longer counted).
    bool executed() const { return m_executed.load(); }

    //! Writes the octets, stamped with the monotonic clock's now.
    bool send(const cdrMemoryStream& datum)
    {
      const CORBA::ULong size = datum.bufSize();
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
      m_value.tm.sec = static_cast<CORBA::ULong>(ns / 1000000000);
      m_value.tm.nsec = static_cast<CORBA::ULong>(ns % 1000000000);
      if (m_value.data.length() != size)
        {
          m_value.data.length(size);
          std::memcpy(m_value.data.get_buffer(), datum.bufPtr(), size);
        }
      return m_out.write();
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addOutPort("out", m_out);
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      t_uncounted = true;
      m_executed.store(true);
      return RTC::RTC_OK;
    }

  private:
    std::atomic<bool> m_executed{false};
    RTC::TimedOctetSeq m_value;
    RTC::OutPort<RTC::TimedOctetSeq> m_out;
  };

  //! A writing component of its own per size (made at the row's first
  //! run), active in its context, its port connected to the receiver's
  //! reading component.
  class TypedPath : public Path
  {
  public:
    //! Connected to the receiver's input port of that name ("inport",
    //! "lagging"), with that buffer length (null: the default).
    explicit TypedPath(const char* inport = "inport", const char* bufferLength = nullptr)
      : m_comp(g_manager->createHeldComponent("TypedWriter?exec_cxt.periodic.rate=10")),
        m_writer(dynamic_cast<TypedWriter*>(m_comp.get()))
    {
      if (m_writer == nullptr || !activate(*m_writer))
        {
          return;
        }
      // Active, and its context's allocations left out from now on.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!m_writer->executed() && std::chrono::steady_clock::now() < deadline)
        {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      if (!m_writer->executed())
        {
          return;
        }
      CORBA::Object_var obj = g_manager->getORB()->string_to_object(g_receiver.ior(inport));
      RTC::PortService_var in = RTC::PortService::_narrow(obj.in());
      RTC::ConnectorProfile prof;
      prof.name = CORBA::string_dup("bench");
      prof.connector_id = CORBA::string_dup("");
      prof.ports.length(2);
      prof.ports[0] = m_writer->port().getPortRef()._retn();
      prof.ports[1] = RTC::PortService::_duplicate(in.in());
      prof.properties.length(bufferLength != nullptr ? 4 : 3);
      prof.properties[0] = NVUtil::newNV("dataport.dataflow_type", "push");
      prof.properties[1] = NVUtil::newNV("dataport.interface_type", "corba_cdr");
      prof.properties[2] = NVUtil::newNV("dataport.subscription_type", "flush");
      if (bufferLength != nullptr)
        {
          prof.properties[3] = NVUtil::newNV("dataport.buffer.length", bufferLength);
        }
      m_connected = prof.ports[0]->connect(prof) == RTC::RTC_OK;
    }
    ~TypedPath() override
    {
      if (m_writer != nullptr)
        {
          m_writer->port().disconnect_all();
        }
    }
    bool send(const cdrMemoryStream& datum) override
    {
      return m_connected && m_writer->send(datum);
    }

  private:
    RTC::ComponentRef m_comp; //!< held while the path is
    TypedWriter* m_writer;    //!< the component, null when it was not made
    bool m_connected = false;
  };

  //! The typed path into the lagging reader (LaggingReader): the same
  //! writes, read by a component slower than the writer.
  class LaggingPath : public TypedPath
  {
  public:
    LaggingPath() : TypedPath("lagging", kLaggingLength) {}
  };

  //! Times of one kind of send, in microseconds.
  struct Samples
  {
    std::vector<double> times;
    double total = 0;

    Samples() { times.reserve(1 << 20); }
    void add(double us)
    {
      total += us;
      if (times.size() < times.capacity())
        {
          times.push_back(us);
        }
    }
    double percentile(double p)
    {
      const std::size_t at =
        std::min(times.size() - 1, static_cast<std::size_t>(p * static_cast<double>(times.size())));
      std::nth_element(times.begin(), times.begin() + static_cast<long>(at), times.end());
      return times[at];
    }
  };

  struct Result
  {
    double median = 0;     //!< microseconds
    double p99 = 0;        //!< microseconds
    double bareMedian = 0; //!< the bare put's, in the blocks between
    double bareP99 = 0;
    double rate = 0;        //!< back-to-back sends per second against bare puts
    double allocations = 0; //!< per datum, writing process
    double faults = 0;      //!< minor page faults per datum, the writing process
    double bareFaults = 0;  //!< the same for the bare puts between
  };

  //! Results by path name and size; the last run of a row stands.
  std::map<std::string, std::map<std::size_t, Result>> g_results;

  double sinceUs(std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to)
  {
    return std::chrono::duration<double, std::micro>(to - from).count();
  }

  //! Sends of one kind in a row before the other kind takes over.
  constexpr long kBlock = 16;

  /*!
   * Sends the datum through the path once per iteration. For a path other
   * than the bare put, blocks of kBlock sends alternate with blocks of bare
   * puts of the same datum, so both are measured under the same conditions
   * (a busy machine changes both alike) and their ratio is that of one run.
   * The first send of a block is not timed: it may still meet the other
   * kind's work in the receiver.
   */
  void measure(benchmark::State& state, Path& path, BarePath* bare, std::size_t size,
               const std::string& name)
  {
    // A datum as a connector holds it: marshalled once into a stream that
    // is reused.
    const cdrMemoryStream datum = octetsOf(size);

    // Warm: connection, the receiver's buffer elements, the stream.
    const char* warmText = std::getenv("VELA_BENCH_WARM");
    const int warm = warmText != nullptr ? std::atoi(warmText) : 20;
    for (int i = 0; i < warm; ++i)
      {
        if (!path.send(datum) || (bare != nullptr && !bare->send(datum)))
          {
            state.SkipWithError("the receiver refused a datum");
            return;
          }
      }
    Samples own;
    Samples floor;
    std::size_t pathSends = 0;
    long pathFaults = 0;
    long bareFaults = 0;
    long sent = 0;
    const std::size_t allocations = g_allocations.load();
    const std::size_t bytes = g_allocatedBytes.load();
    for (auto _ : state)
      {
        const bool bareTurn = bare != nullptr && (sent / kBlock) % 2 == 1;
        const bool timed = bare == nullptr || sent % kBlock != 0;
        ++sent;
        // Faults are counted outside the timed span.
        const long faultsBefore = processFaults();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = bareTurn ? bare->send(datum) : path.send(datum);
        const double us = sinceUs(t0, std::chrono::steady_clock::now());
        (bareTurn ? bareFaults : pathFaults) += processFaults() - faultsBefore;
        pathSends += bareTurn ? 0 : 1;
        if (timed)
          {
            (bareTurn ? floor : own).add(us);
          }
        if (!ok)
          {
            state.SkipWithError("the receiver refused a datum");
            break;
          }
      }
    const std::size_t allocated = g_allocations.load() - allocations;
    const std::size_t allocatedBytes = g_allocatedBytes.load() - bytes;
    if (own.times.empty() || (bare != nullptr && floor.times.empty()))
      {
        return;
      }
    // Bare puts allocate nothing in this process: what was allocated is
    // the path's.
    const double n = static_cast<double>(pathSends);
    Result result;
    result.median = own.percentile(0.5);
    result.p99 = own.percentile(0.99);
    result.allocations = static_cast<double>(allocated) / n;
    result.faults = static_cast<double>(pathFaults) / n;
    state.counters["faults_per_datum"] = result.faults;
    state.counters["median_us"] = result.median;
    state.counters["p99_us"] = result.p99;
    if (bare != nullptr)
      {
        result.bareMedian = floor.percentile(0.5);
        result.bareP99 = floor.percentile(0.99);
        result.bareFaults =
          static_cast<double>(bareFaults) /
          static_cast<double>(std::max<long>(1, sent - static_cast<long>(pathSends)));
        result.rate = (floor.total / static_cast<double>(floor.times.size())) /
                      (own.total / static_cast<double>(own.times.size()));
        state.counters["bare_median_us"] = result.bareMedian;
        state.counters["bare_p99_us"] = result.bareP99;
        state.counters["median_ratio"] = result.median / result.bareMedian;
        state.counters["p99_ratio"] = result.p99 / result.bareP99;
        state.counters["rate_vs_bare"] = result.rate;
      }
    state.counters["allocs_per_datum"] = result.allocations;
    state.counters["alloc_bytes_per_datum"] = static_cast<double>(allocatedBytes) / n;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.SetItemsProcessed(state.iterations());
    g_results[name][size] = result;
  }

  //! The paths in the order of the table, each with how to make it.
  std::vector<std::pair<std::string, std::function<std::unique_ptr<Path>()>>> g_paths;

  template <class P>
  void addPath(const std::string& name)
  {
    g_paths.emplace_back(name, [] { return std::unique_ptr<Path>(new P); });
  }

  /*!
   * The paths of the rows by name and size, made at a row's first run and
   * kept until the end: the benchmark library runs a row more than once
   * (to choose its number of iterations), and a user's connection stays,
   * so the later runs meet the receiver's buffer as a steady stream of
   * data leaves it, not a new connection's.
   */
  std::map<std::string, std::unique_ptr<Path>> g_heldPaths;

  Path& heldPath(const std::string& name, std::size_t size,
                 const std::function<std::unique_ptr<Path>()>& make)
  {
    std::unique_ptr<Path>& path = g_heldPaths[name + "/" + std::to_string(size)];
    if (!path)
      {
        path = make();
      }
    return *path;
  }

  //! One row per size and path, the sizes in turn.
  void registerRows()
  {
    for (std::size_t size : kSizes)
      {
        for (const auto& [name, make] : g_paths)
          {
            const bool isBare = name == "bare";
            benchmark::RegisterBenchmark((name + "/" + std::to_string(size)).c_str(),
                                         [name = name, make = make, size,
                                          isBare](benchmark::State& state) {
                                           Path& path = heldPath(name, size, make);
                                           BarePath* bare = nullptr;
                                           if (!isBare)
                                             {
                                               bare = static_cast<BarePath*>(
                                                 &heldPath("bare-beside-" + name, size, [] {
                                                   return std::unique_ptr<Path>(new BarePath);
                                                 }));
                                             }
                                           measure(state, path, bare, size, name);
                                         })
              ->UseRealTime()
              ->Unit(benchmark::kMicrosecond);
          }
      }
  }

  void printSummary()
  {
    std::printf("\n%-10s %9s %10s %10s %10s %10s %12s %9s %10s %8s %7s %7s\n", "path", "bytes",
                "median_us", "p99_us", "bare_us", "bare_p99", "median/bare", "p99/bare",
                "rate/bare", "allocs", "faults", "bare_f");
    for (const auto& [name, make] : g_paths)
      {
        for (const auto& [size, r] : g_results[name])
          {
            if (r.bareMedian > 0)
              {
                std::printf(
                  "%-10s %9zu %10.1f %10.1f %10.1f %10.1f %12.2f %9.2f %10.2f %8.3f %7.2f %7.2f\n",
                  name.c_str(), size, r.median, r.p99, r.bareMedian, r.bareP99,
                  r.median / r.bareMedian, r.p99 / r.bareP99, r.rate, r.allocations, r.faults,
                  r.bareFaults);
              }
            else
              {
                std::printf("%-10s %9zu %10.1f %10.1f %10s %10s %12s %9s %10s %8.3f %7.2f\n",
                            name.c_str(), size, r.median, r.p99, "", "", "", "", "", r.allocations,
                            r.faults);
              }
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
  startManager("bench_cdr_transport", dir).runManager(true);
  registerType(*g_manager, "TypedWriter", RTC::Create<TypedWriter>, RTC::Delete<TypedWriter>);
  if (!startReceiver())
    {
      return 1;
    }
  addPath<BarePath>("bare");
  addPath<ConsumerPath>("consumer");
  addPath<ConnectorPath>("connector");
  addPath<NewPublisherPath>("new");
  addPath<PullPath>("pull");
  addPath<TypedPath>("typed");
  addPath<LaggingPath>("lagging");
  registerRows();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_heldPaths.clear();
  printSummary();
  // The receiver prints its one-way times once stopped.
  g_receiver.process->kill();
  std::printf("\n%-10s %9s %10s %10s %8s %8s %8s   (write to the receiver's read; the "
              "receiver's allocations and minor faults per datum: put, read and the reading "
              "context's passes between)\n",
              "one-way", "bytes", "median_us", "p99_us", "count", "allocs", "faults");
  std::istringstream lines(g_receiver.process->output());
  for (std::string line; std::getline(lines, line);)
    {
      std::istringstream fields(line);
      std::string tag;
      unsigned long size = 0, count = 0;
      double median = 0, p99 = 0, allocs = 0, faults = 0;
      if ((fields >> tag >> size >> median >> p99 >> count >> allocs >> faults) &&
          (tag == "oneway" || tag == "lagging"))
        {
          std::printf("%-10s %9lu %10.1f %10.1f %8lu %8.3f %8.2f\n",
                      tag == "oneway" ? "typed" : "lagging", size, median, p99, count, allocs,
                      faults);
        }
    }
  // The reading component's context passes, and what one that finds no
  // datum allocates on its thread (part of the allocations per datum above
  // for every pass between two data).
  std::istringstream more(g_receiver.process->output());
  for (std::string line; std::getline(more, line);)
    {
      std::istringstream fields(line);
      std::string tag;
      unsigned long passes = 0, idle = 0, idleAllocations = 0;
      double seconds = 0;
      if ((fields >> tag >> passes >> idle >> idleAllocations >> seconds) &&
          (tag == "oneway-passes" || tag == "lagging-passes") && idle > 0 && seconds > 0)
        {
          const bool lagging = tag == "lagging-passes";
          std::printf("%s context: %lu passes, %.0f per second (asked %s); "
                      "%.3f allocations per pass that read nothing\n",
                      lagging ? "lagging reader's" : "reading component's", passes,
                      static_cast<double>(passes) / seconds, lagging ? "the default" : kReaderRate,
                      static_cast<double>(idleAllocations) / static_cast<double>(idle));
        }
    }
  g_manager->shutdown();
  return 0;
}
