// The manager's creation, start-up steps, running and shutdown.

#include <vela/Manager.h>
#include <vela/detail/FactoryInit.h>
#include <vela/detail/ManagerConfig.h>
#include <vela/detail/ModuleManager.h>
#include <vela/detail/NameFormat.h>
#include <vela/detail/PeerCalls.h>
#include <vela/detail/PeriodicECSharedComposite.h>

#include "ComponentRegistry.h"
#include "ManagerProviders.h"
#include "ModuleLoader.h"
#include "OrbHost.h"
#include "ShutdownSequence.h"
#include <vela/detail/ExecutionContextInit.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>
#include <plinth/TimeValue.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace RTC
{
  std::atomic<Manager*> Manager::manager{nullptr};
  plinth::Mutex Manager::mutex;

  namespace
  {
    // Set once the manager's start-up steps are over.
    std::atomic<bool> g_ready{false};

    // Set on the thread that builds the manager object, while it does.
    thread_local bool t_building = false;
    struct BuildingHere
    {
      BuildingHere() { t_building = true; }
      ~BuildingHere() { t_building = false; }
    };

    // Stops the listener timer (when there is one) and waits for its thread
    // to end, not only for the flag to be seen: its listeners use what the
    // shutdown releases after this. Called twice, the second finds it ended.
    void stopAndJoin(plinth::Timer* timer)
    {
      if (timer != nullptr)
        {
          timer->stop();
          timer->wait();
        }
    }
  }

  // ---- creation -------------------------------------------------------------

  bool providers::buildingOnThisThread()
  {
    return t_building;
  }

  Manager::Manager()
    : m_managerServant(nullptr),
      m_managerConfig(m_config.startupTree()),
      m_moduleManager(nullptr),
      m_namingUpdate(nullptr),
      m_listenerTimer(nullptr),
      m_logger(&m_logBuffer),
      m_registry(new ComponentRegistry(m_logger)),
      m_loader(new ModuleLoader(m_logger)),
      m_orbHost(new OrbHost(m_logger)),
      m_shutdown(new ShutdownSequence(m_logger))
  {
  }

  Manager::Manager(const Manager&) : Manager()
  {
  }

  // Only a manager that was never the process's one ends (a derived object
  // that tests build); the singleton lives until the process ends.
  Manager::~Manager() = default;

  Manager* Manager::init(int argc, char** argv)
  {
    return create(argc, argv, true);
  }

  Manager& Manager::instance()
  {
    return *create(0, nullptr, false);
  }

  Manager* Manager::create(int argc, char** argv, bool full)
  {
    if (g_ready.load(std::memory_order_acquire))
      {
        return manager.load(std::memory_order_acquire);
      }
    // The lock is recursive: a start-up step that asks for the manager on
    // the creating thread gets the one being set up; other threads wait
    // here until the steps are over.
    plinth::Guard<plinth::Mutex> guard(mutex);
    Manager* m = manager.load(std::memory_order_acquire);
    if (m != nullptr)
      {
        return m;
      }
    {
      const BuildingHere building;
      m = new Manager();
    }
    manager.store(m, std::memory_order_release);
    // The layers below reach the manager only through what it registers
    // here; the shutdown clears it again.
    providers::registerEarly(*m);
    providers::registerRemote();
    // Each step reports its own failure in the log; the next one runs all
    // the same.
    m->initManager(argc, argv);
    m->initLogger();
    m->initORB();
    providers::registerOrb(*m);
    m->initNaming();
    m->initFactories();
    m->initExecContext();
    m->initComposite();
    m->initTimer();
    if (full)
      {
        m->initManagerServant();
      }
    // From here requests may run on other threads: the configuration is
    // read and written through its owner alone.
    m->m_config.activate();
    // Whole now: components made without a host ask it for their contexts.
    providers::registerHost(*m);
    g_ready.store(true, std::memory_order_release);
    return m;
  }

  // ---- start-up steps ---------------------------------------------------------

  void Manager::initManager(int argc, char** argv)
  {
    {
      ManagerConfig config(argc, argv);
      config.configure(m_managerConfig);
    }
    const std::string logFormat = m_managerConfig["logger.file_name"];
    m_managerConfig["logger.file_name"] = formatString(logFormat.c_str(), m_managerConfig);

    // Read once: a remote set_configuration cannot lift it.
    {
      const std::string& text = m_managerConfig["manager.components.max"];
      unsigned long most = 0;
      if (plinth::stringTo(most, text.c_str()) && most > 0)
        {
          m_maxComponents = most;
        }
      else if (!text.empty())
        {
          RTC_WARN(m_logger, "manager.components.max: \"%s\" is no count above 0; %lu is taken.",
                   text.c_str(), static_cast<unsigned long>(kDefaultMaxComponents));
        }
    }
    m_loader->open(m_managerConfig, this);
    m_moduleManager = &m_loader->modules();
    m_shutdown->startTerminator([this] {
      {
        // The start-up steps hold this lock; shut down only after them.
        plinth::Guard<plinth::Mutex> guard(Manager::mutex);
      }
      shutdown();
    });

    if (plinth::toBool(m_managerConfig["timer.enable"], "YES", "NO", true))
      {
        plinth::TimeValue tick(0, 100000);
        const std::string& text = m_managerConfig["timer.tick"];
        if (!text.empty())
          {
            const plinth::TimeValue given(std::atof(text.c_str()));
            // A tick of zero would make the timer thread spin.
            if (given.sign() > 0)
              {
                tick = given;
              }
          }
        m_listenerTimer = new plinth::Timer(tick);
        m_listenerTimer->start();
      }

    if (plinth::toBool(m_managerConfig["manager.shutdown_auto"], "YES", "NO", true) &&
        !plinth::toBool(m_managerConfig["manager.is_master"], "YES", "NO", false))
      {
        plinth::TimeValue period(10, 0);
        if (m_managerConfig.findNode("manager.auto_shutdown_duration") != nullptr)
          {
            double duration;
            if (plinth::stringTo(duration,
                                 m_managerConfig["manager.auto_shutdown_duration"].c_str()))
              {
                period = duration;
              }
          }
        if (m_listenerTimer != nullptr)
          {
            m_listenerTimer->registerListenerObj(this, &Manager::shutdownOnNoRtcs, period);
          }
      }

    // Components that finalized themselves are deleted within about a
    // second.
    if (m_listenerTimer != nullptr)
      {
        m_listenerTimer->registerListenerObj(this, &Manager::cleanupComponents,
                                             plinth::TimeValue(1, 0));
      }
  }

  bool Manager::initFactories()
  {
    RTC_TRACE(m_logger, "Manager::initFactories()");
    FactoryInit();
    return true;
  }

  bool Manager::initExecContext()
  {
    RTC_TRACE(m_logger, "Manager::initExecContext()");
    PeriodicExecutionContextInit(this);
    ExtTrigExecutionContextInit(this);
    LockstepExecutionContextInit(this);
    return true;
  }

  bool Manager::initComposite()
  {
    RTC_TRACE(m_logger, "Manager::initComposite()");
    PeriodicECSharedCompositeInit(this);
    return true;
  }

  bool Manager::initTimer()
  {
    return true;
  }

  // ---- public operations ------------------------------------------------------

  void Manager::setModuleInitProc(ModuleInitProc proc)
  {
    m_loader->setInitProc(proc);
  }

  plinth::Properties& Manager::getConfig()
  {
    return m_managerConfig;
  }

  ConfigStore& Manager::configuration()
  {
    return m_config;
  }

  std::string Manager::configValue(const std::string& key) const
  {
    return m_config.get(key);
  }

  plinth::Properties Manager::configSnapshot() const
  {
    return m_config.snapshot();
  }

  void Manager::setConfigValue(const std::string& key, const std::string& value)
  {
    m_config.set(key, value);
  }

  std::string Manager::formatString(const char* naming_format, plinth::Properties& prop)
  {
    // A copy: prop may be the configuration itself (start-up), and the
    // configuration may change while the format expands.
    plinth::Properties config = m_config.snapshot();
    return formatName(naming_format, prop, config, true);
  }

  // ---- execution contexts -----------------------------------------------------

  bool Manager::registerECFactory(const char* name, ECNewFunc new_func, ECDeleteFunc delete_func)
  {
    RTC_TRACE(m_logger, "Manager::registerECFactory(%s)", name != nullptr ? name : "");
    if (name == nullptr || new_func == nullptr || delete_func == nullptr)
      {
        return false;
      }
    try
      {
        std::unique_ptr<ECFactoryBase> factory(new ECFactoryCXX(name, new_func, delete_func));
        if (m_ecFactories.registerObject(factory.get()))
          {
            factory.release();
            return true;
          }
      }
    catch (...)
      {
      }
    return false;
  }

  ExecutionContextBase* Manager::createContext(const char* ec_args)
  {
    RTC_TRACE(m_logger, "Manager::createContext()");
    RTC_TRACE(m_logger, "ExecutionContext type: %s", configValue("exec_cxt.periodic.type").c_str());
    std::string ec_id;
    plinth::Properties ec_conf;
    if (!procContextArgs(ec_args, ec_id, ec_conf))
      {
        return nullptr;
      }
    ECFactoryBase* factory = m_ecFactories.find(ec_id.c_str());
    if (factory == nullptr)
      {
        RTC_ERROR(m_logger, "Factory not found: %s", ec_id.c_str());
        return nullptr;
      }
    try
      {
        ExecutionContextBase* ec = factory->create();
        if (ec != nullptr)
          {
            ec->setReleaseLater(
              [this](ExecutionContextBase* later) { releaseContextLater(later); });
          }
        return ec;
      }
    catch (const CORBA::Exception& e)
      {
        // A context is a servant: without an ORB and POA none can be made.
        RTC_ERROR(m_logger, "ExecutionContext creation failed: %s: %s", ec_id.c_str(), e._name());
      }
    catch (const std::exception& e)
      {
        RTC_ERROR(m_logger, "ExecutionContext creation failed: %s: %s", ec_id.c_str(), e.what());
      }
    return nullptr;
  }

  bool Manager::procContextArgs(const char* ec_args, std::string& ec_id,
                                plinth::Properties& ec_conf)
  {
    const std::string args = ec_args != nullptr ? ec_args : "";
    const std::vector<std::string> parts = plinth::split(args, "?");
    if (parts.size() != 1 && parts.size() != 2)
      {
        RTC_ERROR(m_logger, "Invalid arguments. Two or more '?' in arg : %s", args.c_str());
        return false;
      }
    if (parts[0].empty())
      {
        RTC_ERROR(m_logger, "Empty ExecutionContext's name");
        return false;
      }
    ec_id = parts[0];
    if (parts.size() == 2)
      {
        for (const std::string& pair : plinth::split(parts[1], "&"))
          {
            const std::vector<std::string> kv = plinth::split(pair, "=");
            if (kv.size() == 2)
              {
                ec_conf[kv[0]] = kv[1];
                RTC_TRACE(m_logger, "EC property %s: %s", kv[0].c_str(), kv[1].c_str());
              }
          }
      }
    return true;
  }

  // ---- running ------------------------------------------------------------------

  void Manager::runManager(bool no_block)
  {
    if (no_block)
      {
        RTC_TRACE(m_logger, "Manager::runManager(): non-blocking mode");
        m_orbHost->runOnThread();
        return;
      }

    RTC_TRACE(m_logger, "Manager::runManager(): blocking mode");
    if (m_orbHost->runHere(
          [this] { RTC_TRACE(m_logger, "Manager::runManager(): ORB was terminated"); }))
      {
        if (!m_shutdown->started())
          {
            // Something other than the shutdown stopped the ORB: nothing
            // can be served any more, so shut down rather than wait for a
            // shutdown that nobody asks for.
            terminate();
          }
      }
    join();
  }

  // ---- stopping -------------------------------------------------------------------

  void Manager::terminate()
  {
    ShutdownSequence::wake();
  }

  void Manager::shutdown()
  {
    if (ShutdownSequence::onTerminator())
      {
        runShutdown();
        return;
      }
    terminate();
    // The thread that created the manager is neither the timer's nor one
    // of the ORB's request threads, which the steps wait for; it waits for
    // the end, unless it is still inside the start-up steps, which the
    // terminator waits for.
    if (m_shutdown->onCreator() && g_ready.load(std::memory_order_acquire))
      {
        join();
      }
  }

  void Manager::runShutdown()
  {
    if (!m_shutdown->begin())
      {
        // Reached again from inside a step (a component that was the last
        // one); the steps run once.
        return;
      }
    // From now on the ports start no new call in a connection chain, and
    // the clean-ups of connections a peer failed call no peer: each would
    // hold the shutdown for another call time-out.
    PeerCalls::beginStop();
    // A run asked for from now on does not start the ORB.
    m_orbHost->closeRuns();
    RTC_TRACE(m_logger, "Manager::shutdown()");
    // Each step runs whatever the one before raised: the joiners wait for
    // the end of the steps, and the later steps release what the earlier
    // ones left.
    ShutdownSequence& steps = *m_shutdown;
    steps.runStep("creation", [this] { closeCreation(); });
    // The timer's thread is stopped and joined before any component goes:
    // its clean-up deletes components and holds each while it does, so a
    // component it deleted last would otherwise be destroyed on that thread
    // while the ORB steps below tear down the POA and the ORB.
    // shutdownManager, in its place below, then finds the thread ended.
    steps.runStep("timer", [this] { stopAndJoin(m_listenerTimer); });
    steps.runStep("components", [this] { shutdownComponents(); });
    steps.runStep("naming", [this] { shutdownNaming(); });
    steps.runStep("ORB", [this] { shutdownORB(); });
    steps.runStep("manager", [this] { shutdownManager(); });
    // The timer is gone: the contexts it would have released go here.
    steps.runStep("contexts", [this] { releaseRetiredContexts(); });
    steps.runStep("ORB runner", [this] { m_orbHost->joinRuns(); });
    steps.runStep("logger", [this] { shutdownLogger(); });
    // No request runs and the log files are closed: what is made from now
    // on (a logger, a port's plug-in) no longer reaches this manager.
    providers::clear();
    steps.finish();
  }

  void Manager::join()
  {
    RTC_TRACE(m_logger, "Manager::wait()");
    if (ShutdownSequence::onTerminator())
      {
        // Shutdown's own join: once the ORB is shut down, a thread that ran
        // it in a blocking runManager leaves it promptly. Without such a
        // thread nothing is waited for.
        m_orbHost->waitBlockingRuns();
        return;
      }
    m_shutdown->waitDone();
    m_shutdown->joinTerminator();
  }

  void Manager::shutdownManager()
  {
    RTC_TRACE(m_logger, "Manager::shutdownManager()");
    stopAndJoin(m_listenerTimer);
  }

  void Manager::shutdownOnNoRtcs()
  {
    RTC_TRACE(m_logger, "Manager::shutdownOnNoRtcs()");
    if (plinth::toBool(configValue("manager.shutdown_on_nortcs"), "YES", "NO", true) &&
        noComponentLeft())
      {
        m_shutdown->markNoComponent();
        shutdown();
      }
  }

  bool Manager::shutdownBegun() const
  {
    return m_shutdown->asked() || m_shutdown->started();
  }

  bool Manager::shutdownForNoComponent() const
  {
    return m_shutdown->noComponent();
  }
}
