#ifndef PLINTH_CONDITION_H
#define PLINTH_CONDITION_H

#include <plinth/Export.h>
#include <plinth/Mutex.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plinth
{
  /*!
   * A condition variable bound to one external mutex, which it does not own.
   *
   * The caller of wait holds the external mutex exactly once; wait releases
   * it while sleeping and holds it again when it returns. A wait reports
   * true only for a signal given while it waited: a signal with no waiter
   * is lost, and a later wait sleeps until the next one. Each signal wakes
   * at most one waiter. There are no spurious wake-ups.
   *
   * signal may be called with or without the external mutex held; a
   * signaller that changes the waited-for state under the external mutex
   * never misses a waiter that tested that state under it.
   */
  template <class MutexType>
  class PLINTH_API Condition
  {
  public:
    explicit Condition(MutexType& mutex) : m_mutex(mutex) {}

    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    //! Waits without time limit; true once signalled.
    bool wait() { return doWait(nullptr); }

    /*!
     * Waits at most sec * 1000 + nsec / 1000000 milliseconds (the
     * nanoseconds truncated to whole milliseconds). True when signalled,
     * false on time-out. A total of zero or less does not sleep: it
     * releases and retakes the external mutex and returns false. The
     * total is computed in 64 bits, so large arguments do not overflow.
     */
    bool wait(std::int32_t sec, std::int32_t nsec)
    {
      const std::int64_t ms = std::int64_t(sec) * 1000 + std::int64_t(nsec) / 1000000;
      const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
      return doWait(&deadline);
    }

    //! Wakes one waiting thread, if any waits.
    void signal()
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_waiters > m_tokens)
        {
          ++m_generation;
          ++m_tokens;
          // Every waiter checks whether it may take the token; one that
          // began waiting after this signal may not.
          m_cond.notify_all();
        }
    }

  private:
    bool doWait(const std::chrono::steady_clock::time_point* deadline)
    {
      std::unique_lock<std::mutex> state(m_lock);
      const std::uint64_t entry = m_generation;
      ++m_waiters;
      // Registered as a waiter before the external mutex is let go, so a
      // signaller that takes it next sees this waiter.
      m_mutex.unlock();
      // A token may be taken by any waiter that was already waiting when
      // some signal was given, i.e. whose entry generation is behind.
      auto signalled = [&] { return m_tokens > 0 && m_generation != entry; };
      bool woken;
      if (deadline == nullptr)
        {
          m_cond.wait(state, signalled);
          woken = true;
        }
      else
        {
          woken = m_cond.wait_until(state, *deadline, signalled);
        }
      if (woken)
        {
          --m_tokens;
        }
      --m_waiters;
      state.unlock();
      m_mutex.lock();
      return woken;
    }

    MutexType& m_mutex;             //!< the external mutex
    std::mutex m_lock;              //!< guards the counters below; innermost lock
    std::condition_variable m_cond; //!< waiters sleep here (monotonic clock)
    std::uint64_t m_generation = 0; //!< signals that found a waiter
    unsigned long m_waiters = 0;    //!< threads inside wait
    unsigned long m_tokens = 0;     //!< signals not yet taken by a waiter
  };

  extern template class Condition<Mutex>;
}

#endif
