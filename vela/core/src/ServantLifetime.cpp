#include <vela/detail/ServantLifetime.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace RTC
{
  namespace
  {
    const std::chrono::milliseconds REPORT_AFTER(5000);
    // Overrides of the bounds in milliseconds (0: none).
    std::atomic<long long> reportOverride{0};
    std::atomic<long long> giveUpOverride{0};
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
    bool poaGone = false;
    if (!CORBA::is_nil(poa) && id != nullptr)
      {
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
            poaGone = true; // destroyed with the ORB: the servant went with it
          }
        catch (const CORBA::BAD_INV_ORDER&)
          {
            poaGone = true; // the ORB has shut down
          }
        catch (const CORBA::Exception& e)
          {
            RTC_ERROR(logger, "%s: %s", what, e._name());
          }
      }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_retired)
      {
        m_retired = true;
        m_wasReleased = poaGone || waitReleased(lock, logger, what);
      }
    return m_wasReleased;
  }

  bool ServantLifetime::release(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id,
                                Logger& logger, const char* what, std::function<void()> free)
  {
    if (retire(poa, id, logger, what))
      {
        free();
        return true;
      }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_count > 0)
        {
          RTC_ERROR(logger, "%s: a request still runs in it; it is left to the POA, which "
                    "frees it when the last request ends", what);
          m_free = std::move(free);
          return false;
        }
    }
    // Released between the give-up and now.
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
