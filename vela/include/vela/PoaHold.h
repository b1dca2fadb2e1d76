#ifndef VELA_POAHOLD_H
#define VELA_POAHOLD_H

#include <vela/Logger.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace RTC
{
  /*!
   * The POA's hold on a servant that its owner deletes (a port, a
   * provider): the servant's _add_ref/_remove_ref count here, and the owner,
   * after deactivating the servant, waits until the POA has let go, which it
   * does once every request it dispatched to the servant has returned. A
   * request lasts at most the ORB's call time-outs of the calls it makes; a
   * long wait is reported, and one that never ends is given up so that a
   * shutdown cannot hang on it. The mutex guards the count only.
   */
  class PoaHold
  {
  public:
    void add()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_count;
    }

    void remove()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_count > 0 && --m_count == 0)
        {
          m_released.notify_all();
        }
    }

    //! Waits until the POA holds the servant no more: waiting is logged at
    //! WARN after 5 s, giving up at ERROR after 120 s.
    void waitReleased(Logger& logger, const char* waiting, const char* givingUp)
    {
      constexpr std::chrono::seconds reportAfter{5};
      constexpr std::chrono::seconds giveUpAfter{120};
      std::unique_lock<std::mutex> lock(m_mutex);
      const auto released = [this] { return m_count == 0; };
      if (!m_released.wait_for(lock, reportAfter, released))
        {
          RTC_WARN(logger, "%s", waiting);
          if (!m_released.wait_for(lock, giveUpAfter - reportAfter, released))
            {
              RTC_ERROR(logger, "%s", givingUp);
            }
        }
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    unsigned m_count = 0;
  };
}

#endif
