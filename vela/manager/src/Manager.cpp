// The manager's creation, start-up steps, running and shutdown.

#include <vela/Manager.h>
#include <vela/detail/FactoryInit.h>
#include <vela/detail/ManagerConfig.h>
#include <vela/detail/ModuleManager.h>
#include <vela/detail/NameFormat.h>
#include <vela/detail/PeriodicECSharedComposite.h>

#include <vela/detail/ExecutionContextInit.h>

#include <plinth/Guard.h>
#include <plinth/SignalAction.h>
#include <plinth/StringUtil.h>
#include <plinth/TimeValue.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace RTC
{
  std::atomic<Manager*> Manager::manager{nullptr};
  plinth::Mutex Manager::mutex;

  namespace
  {
    // Write end of the terminator's wake pipe, for the interrupt handler.
    std::atomic<int> g_wakeFd{-1};
    // Set once the manager's start-up steps are over.
    std::atomic<bool> g_ready{false};
    // True on the terminator thread.
    thread_local bool t_onTerminator = false;
    // What the shutdown waits for now, for the watchdog's report: the
    // start-up steps, then each shutdown step by its name.
    std::atomic<const char*> g_shutdownWaitsFor{nullptr};
    // The longest a shutdown may take. Every wait on a peer, a name server
    // or a creation in it is bounded well below this; what passes it (a
    // module's code that never returns) ends the process.
    const std::chrono::seconds kShutdownBound(15);

    // Started when a shutdown is asked for, ended with it: when the
    // shutdown passes its bound, logs what it waits for and ends the
    // process with a non-zero status rather than let it hang.
    class ShutdownWatchdog
    {
    public:
      explicit ShutdownWatchdog(Logger& logger)
        : m_thread([this, &logger] { watch(logger); })
      {
      }
      ~ShutdownWatchdog()
      {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
      }
      ShutdownWatchdog(const ShutdownWatchdog&) = delete;
      ShutdownWatchdog& operator=(const ShutdownWatchdog&) = delete;

    private:
      void watch(Logger& logger)
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_ended.wait_for(lock, kShutdownBound, [this] { return m_done; }))
          {
            return;
          }
        const char* waitsFor = g_shutdownWaitsFor.load();
        const long long bound = static_cast<long long>(kShutdownBound.count());
        RTC_FATAL(logger, "The shutdown has not ended within %lld s: it still waits for %s. "
                  "The process ends.", bound, waitsFor != nullptr ? waitsFor : "nothing");
        logger.flush();
        std::fprintf(stderr, "The shutdown has not ended within %lld s: it still waits for %s. "
                     "The process ends.\n", bound, waitsFor != nullptr ? waitsFor : "nothing");
        std::fflush(stderr);
        ::_exit(EXIT_FAILURE);
      }

      //! Guards m_done, which ends the watch.
      std::mutex m_mutex;
      std::condition_variable m_ended;
      bool m_done = false;
      std::thread m_thread;
    };

    // Async-signal-safe: one write on a non-blocking pipe, nothing else.
    void wakeTerminator()
    {
      const int fd = g_wakeFd.load();
      if (fd >= 0)
        {
          const char byte = 't';
          // A full pipe already holds a wake-up; nothing is lost.
          ssize_t written = ::write(fd, &byte, 1);
          (void)written;
        }
    }

    void onInterrupt(int)
    {
      const int saved = errno;
      wakeTerminator();
      errno = saved;
    }

    // The signals that ask a process to end: each starts the same shutdown.
    const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

    void installStopHandlers()
    {
      for (int signal : kStopSignals)
        {
          struct sigaction current;
          // A hang-up that the process was started to ignore (nohup) stays
          // ignored.
          if (signal == SIGHUP && ::sigaction(SIGHUP, nullptr, &current) == 0 &&
              current.sa_handler == SIG_IGN)
            {
              continue;
            }
          // The handler stays installed when the object goes.
          plinth::SignalAction(onInterrupt, signal, nullptr, 0);
        }
    }
  }

  // ---- creation -------------------------------------------------------------

  Manager::Manager()
    : m_managerServant(nullptr),
      m_moduleInitProc(nullptr),
      m_managerConfig(m_config.startupTree()),
      m_moduleManager(nullptr),
      m_namingUpdate(nullptr),
      m_listenerTimer(nullptr),
      m_logger(&m_logBuffer),
      m_orbRunner(nullptr),
      m_terminatorTask(nullptr),
      m_wakePipe{-1, -1},
      m_creator(std::this_thread::get_id())
  {
    if (::pipe2(m_wakePipe, O_CLOEXEC) == 0)
      {
        ::fcntl(m_wakePipe[1], F_SETFL, ::fcntl(m_wakePipe[1], F_GETFL) | O_NONBLOCK);
        g_wakeFd = m_wakePipe[1];
      }
    // Installed once for the process; a stop signal before the terminator
    // thread runs waits in the pipe.
    static const bool installed = (installStopHandlers(), true);
    (void)installed;
  }

  Manager::Manager(const Manager&)
    : Manager()
  {
  }

  Manager::~Manager()
  {
    // Only a manager that was never the process's one ends (a derived
    // object that tests build); the singleton lives until the process ends.
    int expected = m_wakePipe[1];
    g_wakeFd.compare_exchange_strong(expected, -1);
    for (int fd : m_wakePipe)
      {
        if (fd >= 0)
          {
            ::close(fd);
          }
      }
  }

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
    m = new Manager();
    manager.store(m, std::memory_order_release);
    // Each step reports its own failure in the log; the next one runs all
    // the same.
    m->initManager(argc, argv);
    m->initLogger();
    m->initORB();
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

    m_moduleManager = new ModuleManager(m_managerConfig);
    // A module whose init function failed leaves with its factories.
    m_moduleManager->setUnloader([this](const std::string& path) { unloadModule(path); });

    m_terminatorTask = new Terminator(this);
    m_terminatorTask->open(nullptr);
    {
      std::lock_guard<std::mutex> lock(m_joinState.mutex);
      m_joinState.blockingRuns = 0;
    }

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
    m_moduleInitProc = proc;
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

  bool Manager::registerECFactory(const char* name, ECNewFunc new_func,
                                  ECDeleteFunc delete_func)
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
    RTC_TRACE(m_logger, "ExecutionContext type: %s",
              configValue("exec_cxt.periodic.type").c_str());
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
        return factory->create();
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
        std::lock_guard<std::mutex> lock(m_joinState.mutex);
        if (!m_joinState.started && m_orbRunner == nullptr && !CORBA::is_nil(m_orb))
          {
            m_orbRunner = new OrbRunner(m_orb);
          }
        return;
      }

    RTC_TRACE(m_logger, "Manager::runManager(): blocking mode");
    CORBA::ORB_var orb;
    {
      std::lock_guard<std::mutex> lock(m_joinState.mutex);
      if (!m_joinState.started && !CORBA::is_nil(m_orb))
        {
          orb = CORBA::ORB::_duplicate(m_orb);
          ++m_joinState.blockingRuns;
        }
    }
    if (!CORBA::is_nil(orb))
      {
        try
          {
            orb->run();
          }
        catch (...)
          {
            // The ORB was shut down before it ran.
          }
        bool started;
        {
          std::lock_guard<std::mutex> lock(m_joinState.mutex);
          --m_joinState.blockingRuns;
          started = m_joinState.started;
          m_joinState.changed.notify_all();
        }
        RTC_TRACE(m_logger, "Manager::runManager(): ORB was terminated");
        if (!started)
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
    if (m_terminatorTask != nullptr)
      {
        m_terminatorTask->terminate();
      }
    else
      {
        wakeTerminator();
      }
  }

  void Manager::shutdown()
  {
    if (t_onTerminator)
      {
        runShutdown();
        return;
      }
    terminate();
    // The thread that created the manager is neither the timer's nor one
    // of the ORB's request threads, which the steps wait for; it waits for
    // the end, unless it is still inside the start-up steps, which the
    // terminator waits for.
    if (std::this_thread::get_id() == m_creator && g_ready.load(std::memory_order_acquire))
      {
        join();
      }
  }

  void Manager::runShutdown()
  {
    {
      std::lock_guard<std::mutex> lock(m_joinState.mutex);
      if (m_joinState.started)
        {
          // Reached again from inside a step (a component that was the
          // last one); the steps run once.
          return;
        }
      m_joinState.started = true;
      m_joinState.changed.notify_all();
    }
    RTC_TRACE(m_logger, "Manager::shutdown()");
    // Each step runs whatever the one before raised: the joiners wait for
    // the end of the steps, and the later steps release what the earlier
    // ones left.
    runShutdownStep("creation", [this] { closeCreation(); });
    runShutdownStep("components", [this] { shutdownComponents(); });
    runShutdownStep("naming", [this] { shutdownNaming(); });
    runShutdownStep("ORB", [this] { shutdownORB(); });
    runShutdownStep("timer", [this] { shutdownManager(); });
    // The timer is gone: the contexts it would have released go here.
    runShutdownStep("contexts", [this] { releaseRetiredContexts(); });
    runShutdownStep("ORB runner", [this] {
        OrbRunner* runner;
        {
          std::lock_guard<std::mutex> lock(m_joinState.mutex);
          runner = m_orbRunner;
        }
        if (runner != nullptr)
          {
            runner->wait();
          }
        else
          {
            join();
          }
      });
    runShutdownStep("logger", [this] { shutdownLogger(); });
    {
      std::lock_guard<std::mutex> lock(m_joinState.mutex);
      m_joinState.done = true;
      m_joinState.changed.notify_all();
    }
  }

  template <class Step>
  void Manager::runShutdownStep(const char* name, Step step)
  {
    g_shutdownWaitsFor = name;
    try
      {
        step();
      }
    catch (const CORBA::Exception& e)
      {
        RTC_ERROR(m_logger, "Shutdown step %s raised %s.", name, e._name());
      }
    catch (const std::exception& e)
      {
        RTC_ERROR(m_logger, "Shutdown step %s raised: %s", name, e.what());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Shutdown step %s raised an unknown exception.", name);
      }
  }

  void Manager::join()
  {
    RTC_TRACE(m_logger, "Manager::wait()");
    std::unique_lock<std::mutex> lock(m_joinState.mutex);
    if (t_onTerminator)
      {
        // Shutdown's own join: once the ORB is shut down, a thread that ran
        // it in a blocking runManager leaves it promptly. Without such a
        // thread nothing is waited for.
        if (CORBA::is_nil(m_orb))
          {
            m_joinState.changed.wait(lock, [this] { return m_joinState.blockingRuns == 0; });
          }
        return;
      }
    m_joinState.changed.wait(lock, [this] { return m_joinState.done; });
    lock.unlock();
    if (m_terminatorTask != nullptr)
      {
        // Its last step is over; the thread only returns.
        m_terminatorTask->wait();
      }
  }

  void Manager::shutdownManager()
  {
    RTC_TRACE(m_logger, "Manager::shutdownManager()");
    if (m_listenerTimer != nullptr)
      {
        // Its listeners use what the later steps release: wait for the
        // thread to end, not only for the flag to be seen.
        m_listenerTimer->stop();
        m_listenerTimer->wait();
      }
  }

  void Manager::shutdownOnNoRtcs()
  {
    RTC_TRACE(m_logger, "Manager::shutdownOnNoRtcs()");
    if (plinth::toBool(configValue("manager.shutdown_on_nortcs"), "YES", "NO", true) &&
        m_components.getObjects().empty())
      {
        m_noComponentShutdown = true;
        shutdown();
      }
  }

  bool Manager::shutdownForNoComponent() const
  {
    return m_noComponentShutdown;
  }

  // ---- the ORB runner and the terminator ------------------------------------------

  Manager::OrbRunner::OrbRunner(CORBA::ORB_ptr orb)
    : m_orb(CORBA::ORB::_duplicate(orb))
  {
    open(nullptr);
  }

  Manager::OrbRunner::~OrbRunner()
  {
    wait();
  }

  int Manager::OrbRunner::open(void*)
  {
    activate();
    return 0;
  }

  int Manager::OrbRunner::svc()
  {
    try
      {
        m_orb->run();
      }
    catch (...)
      {
        // The ORB was shut down before it ran.
      }
    return 0;
  }

  int Manager::OrbRunner::close(unsigned long)
  {
    return 0;
  }

  Manager::Terminator::Terminator(Manager* manager)
    : m_owner(manager)
  {
  }

  Manager::Terminator::~Terminator()
  {
    wait();
  }

  int Manager::Terminator::open(void*)
  {
    activate();
    return 0;
  }

  int Manager::Terminator::svc()
  {
    t_onTerminator = true;
    // This thread always takes the stop signals, even where the program
    // blocks them in its other threads; one that came while they were
    // blocked everywhere arrives now.
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : kStopSignals)
      {
        sigaddset(&stop, signal);
      }
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    // poll first: a thread blocked there runs the interrupt handler at
    // once also under the thread sanitizer.
    pollfd wake{m_owner->m_wakePipe[0], POLLIN, 0};
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR)
      {
      }
    char byte = 0;
    ssize_t n;
    do
      {
        n = ::read(m_owner->m_wakePipe[0], &byte, 1);
      }
    while (n < 0 && errno == EINTR);
    if (n != 1)
      {
        return 0;
      }
    g_shutdownWaitsFor = "the start-up steps";
    ShutdownWatchdog watchdog(m_owner->m_logger);
    {
      // The start-up steps hold this lock; shut down only after them.
      plinth::Guard<plinth::Mutex> guard(Manager::mutex);
    }
    m_owner->shutdown();
    return 0;
  }

  void Manager::Terminator::terminate()
  {
    wakeTerminator();
  }
}
