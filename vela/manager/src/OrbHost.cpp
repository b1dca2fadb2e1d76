#include "OrbHost.h"

#include <vela/detail/RemoteManagerHooks.h>

#include "ObjectKeyGuard.h"

#include <plinth/StringUtil.h>

#include <memory>
#include <vector>

namespace RTC
{
  OrbHost::OrbHost(Logger& logger) : m_logger(logger)
  {
  }

  OrbHost::~OrbHost() = default;

  namespace
  {
    // Whether the process has an ORB already: omniORB answers its
    // interceptors only between ORB_init and the ORB's destruction.
    bool orbExists()
    {
      try
        {
          omniORB::getInterceptors();
          return true;
        }
      catch (const CORBA::SystemException&)
        {
          return false;
        }
    }
  }

  bool OrbHost::start(const std::string& options)
  {
    try
      {
        std::vector<std::string> args(plinth::split(options, " "));
        args.insert(args.begin(), "manager");
        // The ORB takes its own options out of the vector; the copies are
        // freed through the pointers as they were made.
        std::unique_ptr<char*[]> argv(plinth::toArgv(args));
        std::vector<std::unique_ptr<char[]>> owned;
        owned.reserve(args.size());
        for (std::size_t i = 0; i < args.size(); ++i)
          {
            owned.emplace_back(argv[i]);
          }
        int argc = static_cast<int>(args.size());
        // A program that made its ORB before the manager (a component made
        // with the ORB and POA constructor brings the manager up) gets that
        // ORB again from ORB_init, without the manager's options: it stays
        // the program's, and the manager's shutdown leaves it running.
        m_foundOrb = orbExists();
        m_orb = CORBA::ORB_init(argc, argv.get(), "");
        if (m_foundOrb)
          {
            RTC_INFO(m_logger, "The program made the ORB already: the manager uses it and "
                               "leaves it running when it shuts down.");
          }
        if (RemoteManagerHooks* remote = RemoteManagerHooks::process())
          {
            remote->installCollectionMarks();
          }

        CORBA::Object_var obj = m_orb->resolve_initial_references("RootPOA");
        m_poa = PortableServer::POA::_narrow(obj);
        if (CORBA::is_nil(m_poa))
          {
            RTC_ERROR(m_logger, "Could not resolve RootPOA.");
            return false;
          }
        m_poaManager = m_poa->the_POAManager();
        // Before any adapter is active: no request reaches the POA
        // unguarded.
        ObjectKeyGuard::install(m_poa.in());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Exception: Caught unknown exception in initORB().");
        return false;
      }
    return true;
  }

  void OrbHost::shutdown()
  {
    if (CORBA::is_nil(m_orb))
      {
        return;
      }
    if (m_foundOrb)
      {
        // The program's ORB: it still serves the program's objects (a
        // component made without a host among them), and the program runs
        // it. The manager's own servants have left its POAs by now.
        RTC_INFO(m_logger, "The ORB is the program's: left running.");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_poa = PortableServer::POA::_nil();
        m_orb = CORBA::ORB::_nil();
        m_changed.notify_all();
        return;
      }
    try
      {
        while (m_orb->work_pending())
          {
            RTC_PARANOID(m_logger, "Pending work still exists.");
            if (m_orb->work_pending())
              {
                m_orb->perform_work();
              }
          }
        RTC_DEBUG(m_logger, "No pending works of ORB. Shutting down POA and ORB.");
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Caught SystemException during perform_work.");
      }

    if (!CORBA::is_nil(m_poa))
      {
        try
          {
            if (!CORBA::is_nil(m_poaManager))
              {
                m_poaManager->deactivate(false, true);
              }
            RTC_DEBUG(m_logger, "POA Manager was deactivated.");
            m_poa->destroy(false, true);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_poa = PortableServer::POA::_nil();
            RTC_DEBUG(m_logger, "POA was destroid.");
          }
        catch (const CORBA::SystemException& ex)
          {
            RTC_ERROR(m_logger, "Exception cought during root POA destruction");
            RTC_ERROR(m_logger, "CORBA::SystemException(minor=%lu)",
                      static_cast<unsigned long>(ex.minor()));
          }
        catch (...)
          {
            RTC_ERROR(m_logger, "Caught unknown exception during POA destruction.");
          }
      }

    try
      {
        m_orb->shutdown(true);
        // No request runs any more.
        ObjectKeyGuard::remove();
        RTC_DEBUG(m_logger, "ORB was shutdown.");
        RTC_DEBUG(m_logger, "ORB was destroied.");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_orb = CORBA::ORB::_nil();
      }
    catch (const CORBA::SystemException& ex)
      {
        RTC_ERROR(m_logger, "Exception caught during ORB shutdown");
        RTC_ERROR(m_logger, "CORBA::SystemException(minodor=%lu)",
                  static_cast<unsigned long>(ex.minor()));
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Caught unknown exception during ORB shutdown.");
      }
  }

  void OrbHost::closeRuns()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runsClosed = true;
  }

  void OrbHost::runOnThread()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_runsClosed && !m_runner && !CORBA::is_nil(m_orb) && !m_foundOrb)
      {
        m_runner.reset(new OrbRunner(m_orb));
      }
  }

  bool OrbHost::runHere(const std::function<void()>& whenStopped)
  {
    CORBA::ORB_var orb;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_runsClosed || CORBA::is_nil(m_orb))
        {
          return false;
        }
      orb = CORBA::ORB::_duplicate(m_orb);
      ++m_blockingRuns;
      if (m_foundOrb)
        {
          // The program runs its ORB and the shutdown leaves it running:
          // this run lasts until the shutdown's ORB step.
          m_changed.wait(lock, [this] { return CORBA::is_nil(m_orb); });
        }
    }
    try
      {
        if (!m_foundOrb)
          {
            orb->run();
          }
      }
    catch (...)
      {
        // The ORB was shut down before it ran.
      }
    whenStopped();
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_blockingRuns;
    m_changed.notify_all();
    return true;
  }

  void OrbHost::waitBlockingRuns()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (CORBA::is_nil(m_orb))
      {
        m_changed.wait(lock, [this] { return m_blockingRuns == 0; });
      }
  }

  void OrbHost::joinRuns()
  {
    OrbRunner* runner;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      runner = m_runner.get();
    }
    if (runner != nullptr)
      {
        // Never reset: the runner stays until the host goes.
        runner->wait();
        return;
      }
    waitBlockingRuns();
  }

  // ---- the ORB runner ------------------------------------------------------------

  OrbRunner::OrbRunner(CORBA::ORB_ptr orb) : m_orb(CORBA::ORB::_duplicate(orb))
  {
    open(nullptr);
  }

  OrbRunner::~OrbRunner()
  {
    wait();
  }

  int OrbRunner::open(void*)
  {
    activate();
    return 0;
  }

  int OrbRunner::svc()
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

  int OrbRunner::close(unsigned long)
  {
    return 0;
  }
}
