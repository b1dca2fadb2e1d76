#include <vela/detail/ServantLifetime.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace RTC
{
  namespace
  {
    const std::chrono::milliseconds REPORT_AFTER = wait_bounds::kServantReport;
    // Overrides of the bounds in milliseconds (0: none).
    std::atomic<long long> reportOverride{0};
    std::atomic<long long> giveUpOverride{0};

    //! True when the POA's manager is inactive (the ORB's shutdown).
    bool poaGoing(PortableServer::POA_ptr poa)
    {
      if (CORBA::is_nil(poa))
        {
          return false;
        }
      // The ORB's shutdown deactivates the POA manager, waiting for every
      // request, before it destroys the POA: a POA whose manager is inactive
      // runs no request any more, and may let go of the servant only after
      // this very thread (its destruction) has returned.
      try
        {
          PortableServer::POAManager_var manager = poa->the_POAManager();
          return manager->get_state() == PortableServer::POAManager::INACTIVE;
        }
      catch (const CORBA::Exception&)
        {
          return true;
        }
    }
  }

  ServantLifetime::ServantLifetime(std::chrono::milliseconds giveUpAfter)
    : m_giveUpAfter(giveUpAfter)
  {
  }

  void ServantLifetime::overrideBounds(std::chrono::milliseconds reportAfter,
                                       std::chrono::milliseconds giveUpAfter)
  {
    reportOverride = reportAfter.count();
    giveUpOverride = giveUpAfter.count();
  }

  void ServantLifetime::add()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
  }

  void ServantLifetime::remove()
  {
    std::function<void()> free;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_count == 0 || --m_count > 0)
        {
          return;
        }
      m_released.notify_all();
      free = std::move(m_free);
    }
    // The servant was left to the POA, whose last reference this was: it
    // goes now, with this object in it.
    if (free)
      {
        free();
      }
  }

  bool ServantLifetime::deactivate(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id,
                                   Logger& logger, const char* what)
  {
    if (CORBA::is_nil(poa) || id == nullptr)
      {
        return false;
      }
    try
      {
        poa->deactivate_object(*id);
      }
    catch (const PortableServer::POA::ObjectNotActive&)
      {
        // Deactivated before: requests may still run in it.
      }
    catch (const PortableServer::POA::WrongPolicy& e)
      {
        RTC_ERROR(logger, "%s: %s", what, e._name());
      }
    catch (const CORBA::OBJECT_NOT_EXIST&)
      {
        return true; // destroyed with the ORB, or being destroyed
      }
    catch (const CORBA::BAD_INV_ORDER&)
      {
        return true; // the ORB has shut down
      }
    catch (const CORBA::Exception& e)
      {
        RTC_ERROR(logger, "%s: %s", what, e._name());
      }
    return false;
  }

  bool ServantLifetime::retire(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id,
                               Logger& logger, const char* what)
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_retired)
        {
          return m_wasReleased;
        }
    }
    const bool poaGone = deactivate(poa, id, logger, what) || poaGoing(poa);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_retired)
      {
        m_retired = true;
        // A POA in its destruction may still hold the servant, to let go
        // of it later on this very thread: not waited for, and not taken
        // for released while it holds it.
        m_wasReleased = poaGone ? m_count == 0 : waitReleased(lock, logger, what);
      }
    return m_wasReleased;
  }

  bool ServantLifetime::release(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id,
                                Logger& logger, const char* what, std::function<void()> free)
  {
    const bool released = retire(poa, id, logger, what);
    return freeOrLeave(std::move(free), logger, what, !released);
  }

  bool ServantLifetime::drop(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id,
                             Logger& logger, const char* what, std::function<void()> free)
  {
    bool retired = false;
    bool gaveUp = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      retired = m_retired;
      gaveUp = m_retired && !m_wasReleased;
    }
    if (!retired)
      {
        deactivate(poa, id, logger, what);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_retired)
          {
            m_retired = true;
            m_wasReleased = m_count == 0;
          }
      }
    return freeOrLeave(std::move(free), logger, what, gaveUp);
  }

  bool ServantLifetime::freeOrLeave(std::function<void()> free, Logger& logger, const char* what,
                                    bool gaveUp)
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_count > 0)
        {
          if (gaveUp)
            {
              RTC_ERROR(logger,
                        "%s: a request still runs in it; it is left to the POA, which "
                        "frees it when the last request ends",
                        what);
            }
          else
            {
              RTC_DEBUG(logger,
                        "%s: still held by the POA; it is left to the POA, which "
                        "frees it when it lets go",
                        what);
            }
          m_free = std::move(free);
          return false;
        }
    }
    // Released (between a give-up and now, possibly).
    free();
    return true;
  }

  bool ServantLifetime::waitReleased(std::unique_lock<std::mutex>& lock, Logger& logger,
                                     const char* what)
  {
    const long long reportMs = reportOverride;
    const long long giveUpMs = giveUpOverride;
    const std::chrono::milliseconds reportAfter =
      reportMs > 0 ? std::chrono::milliseconds(reportMs) : REPORT_AFTER;
    const std::chrono::milliseconds giveUpAfter =
      giveUpMs > 0 ? std::chrono::milliseconds(giveUpMs) : m_giveUpAfter;
    const auto start = std::chrono::steady_clock::now();
    const auto released = [this] { return m_count == 0; };
    if (m_released.wait_until(lock, start + std::min(reportAfter, giveUpAfter), released))
      {
        return true;
      }
    RTC_WARN(logger, "%s: waiting for a request in it to end", what);
    if (m_released.wait_until(lock, start + giveUpAfter, released))
      {
        return true;
      }
    RTC_ERROR(logger, "%s: a request still runs in it after %lld ms", what,
              static_cast<long long>(giveUpAfter.count()));
    return false;
  }
}
