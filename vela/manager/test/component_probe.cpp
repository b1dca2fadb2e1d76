// A component process for the tests: the manager is one per process, so the
// component that other processes drive lives in a program of its own.
//
//   component_probe <working directory> [manager options...]
//
// It makes one component ("probe0", with an input and an output port and a
// bound parameter), initialises it in its own periodic context, prints
// "ior: <reference>" and "probe: ready", and serves until the component has
// been made to exit. Every cycle it counts in the property
// "probe.executions", which clients read from the component profile. At the
// end it prints what the callbacks and listeners saw, one "event: ..." line
// each (repeated cycle callbacks once), then shuts the manager down and
// exits 0.

#include "ComponentTestSupport.h"

#include <vela/DataFlowComponentBase.h>
#include <vela/Manager.h>

#include <plinth/StringUtil.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <testkit/ProbeMain.h>

namespace
{
  // What the component and its listeners saw, in order, from every thread.
  class Events
  {
  public:
    void add(const std::string& event)
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // The callbacks of a cycle are kept the first time only, until
      // another event comes.
      const bool cycle = event.rfind("onExecute", 0) == 0 || event.rfind("pre execute", 0) == 0 ||
                         event.rfind("post execute", 0) == 0;
      if (!cycle)
        {
          m_cycle.clear();
          m_events.push_back(event);
        }
      else if (std::find(m_cycle.begin(), m_cycle.end(), event) == m_cycle.end())
        {
          m_cycle.push_back(event);
          m_events.push_back(event);
        }
      if (event == "post finalize 0")
        {
          m_finalized = true;
          m_changed.notify_all();
        }
    }
    void waitForFinalize()
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_finalized; });
    }
    std::vector<std::string> all()
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      return m_events;
    }

  private:
    std::mutex m_mutex; //!< guards the members below
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<std::string> m_cycle; //!< cycle events since the last other one
    bool m_finalized = false;
  };

  Events events;

  struct Pre : RTC::PreComponentActionListener
  {
    explicit Pre(const char* name) : m_name(name) {}
    void operator()(RTC::ExecutionContextHandle_t id) override
    {
      events.add(std::string("pre ") + m_name + " " + std::to_string(id));
    }
    const char* m_name;
  };

  struct Post : RTC::PostComponentActionListener
  {
    explicit Post(const char* name) : m_name(name) {}
    void operator()(RTC::ExecutionContextHandle_t id, RTC::ReturnCode_t ret) override
    {
      events.add(std::string("post ") + m_name + " " + std::to_string(id) +
                 (ret == RTC::RTC_OK ? "" : " failed " + std::to_string(ret)));
    }
    const char* m_name;
  };

  struct Attached : RTC::ExecutionContextActionListener
  {
    void operator()(RTC::ExecutionContextHandle_t id) override
    {
      events.add("context attached " + std::to_string(id));
    }
  };

  class ProbeComponent : public RTC::DataFlowComponentBase
  {
  public:
    explicit ProbeComponent(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_in(m_portLog, "in"),
        m_out(m_portLog, "out")
    {
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      events.add("onInitialize");
      addInPort("in", m_in);
      addOutPort("out", m_out);
      bindParameter("gain", m_gain, "1", plinth::stringTo<int>);
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t onStartup(RTC::ExecutionContextHandle_t id) override
    {
      events.add("onStartup " + std::to_string(id));
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t onActivated(RTC::ExecutionContextHandle_t id) override
    {
      events.add("onActivated " + std::to_string(id) + " gain " + std::to_string(m_gain));
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t id) override
    {
      events.add("onExecute " + std::to_string(id));
      plinth::Properties count;
      count.setProperty("probe.executions", std::to_string(++m_executions));
      setProperties(count);
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t onDeactivated(RTC::ExecutionContextHandle_t id) override
    {
      events.add("onDeactivated " + std::to_string(id));
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t onShutdown(RTC::ExecutionContextHandle_t id) override
    {
      events.add("onShutdown " + std::to_string(id));
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t onFinalize() override
    {
      events.add("onFinalize");
      return RTC::RTC_OK;
    }

  private:
    // The ports log nothing here: their log is thrown away.
    componenttest::Log m_portLog;
    componenttest::TestInPort m_in;
    componenttest::TestOutPort m_out;
    int m_gain = 0;
    long m_executions = 0; //!< touched on the context's thread only
  };

  void print(const std::string& line)
  {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

int main(int argc, char** argv)
{
  std::vector<char*> args = testkit::enterProbeDir(argc, argv, 1);
  if (args.empty())
    {
      std::fprintf(stderr, "usage: component_probe <dir> [options...]\n");
      return 2;
    }
  RTC::Manager* manager = RTC::Manager::init(static_cast<int>(args.size() - 1), args.data());
  manager->getPOAManager()->activate();
  manager->runManager(true);

  ProbeComponent* comp = new ProbeComponent(manager);
  plinth::Properties prop;
  prop.setProperty("type_name", "Probe");
  prop.setProperty("description", "component for the tests");
  prop.setProperty("version", "1.0.0");
  prop.setProperty("vendor", "vela");
  prop.setProperty("category", "test");
  prop.setProperty("exec_cxt.periodic.type", "PeriodicExecutionContext");
  prop.setProperty("exec_cxt.periodic.rate", "200");
  prop.setProperty("conf.default.gain", "3");
  comp->setProperties(prop);
  comp->setInstanceName("probe0");

  const char* actions[] = {"initialize", "finalize",    "startup",      "shutdown",
                           "activated",  "deactivated", "aborting",     "error",
                           "reset",      "execute",     "state_update", "rate_changed"};
  for (int kind = 0; kind < RTC::PRE_COMPONENT_ACTION_LISTENER_NUM; ++kind)
    {
      if (kind == RTC::PRE_ON_STATE_UPDATE)
        {
          continue;
        }
      comp->addPreComponentActionListener(static_cast<RTC::PreComponentActionListenerType>(kind),
                                          new Pre(actions[kind]), true);
      comp->addPostComponentActionListener(static_cast<RTC::PostComponentActionListenerType>(kind),
                                           new Post(actions[kind]), true);
    }
  comp->addExecutionContextActionListener(RTC::EC_ATTACHED, new Attached, true);

  const RTC::ReturnCode_t ret = comp->initialize();
  print("initialize: " + std::to_string(ret));
  CORBA::String_var ior = manager->getORB()->object_to_string(comp->getObjRef());
  print(std::string("ior: ") + ior.in());
  testkit::say("ready");

  if (ret == RTC::RTC_OK)
    {
      events.waitForFinalize();
    }
  for (const std::string& event : events.all())
    {
      print("event: " + event);
    }
  // Dropped once the exit request that finalized it has left the servant.
  comp->_remove_ref();
  manager->shutdown();
  testkit::say("returned");
  return 0;
}
