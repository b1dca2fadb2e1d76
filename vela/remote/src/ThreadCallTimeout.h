#ifndef VELA_NAMING_THREADCALLTIMEOUT_H
#define VELA_NAMING_THREADCALLTIMEOUT_H

// A deadline for every CORBA call this thread makes while an instance
// lives: name servers and other managers may be stopped or hung, and no
// operation of this process may wait for them for ever.

#include <omniORB4/CORBA.h>
#include <omnithread.h>

#include <chrono>

namespace RTC
{
  namespace naming
  {
    /*!
     * Sets omniORB's per-thread call deadline to now + timeout, or keeps
     * the one already set on this thread when that is earlier (an
     * operation under a bound of its own calls a peer under a shorter
     * one). The destructor puts the earlier deadline back, or none.
     * omniORB honours it only when the ORB was started with
     * -ORBsupportPerThreadTimeOut 1, as the manager's is. Threads that are
     * not the ORB's get a stand-in omni_thread for the time, which the ORB
     * keeps the deadline in.
     */
    class ThreadCallTimeout
    {
    public:
      explicit ThreadCallTimeout(std::chrono::milliseconds timeout) : m_outer(t_deadline)
      {
        const Deadline mine = std::chrono::steady_clock::now() + timeout;
        t_deadline = m_outer == Deadline() || mine < m_outer ? mine : m_outer;
        apply(t_deadline);
      }
      ~ThreadCallTimeout()
      {
        t_deadline = m_outer;
        apply(m_outer);
      }
      ThreadCallTimeout(const ThreadCallTimeout&) = delete;
      ThreadCallTimeout& operator=(const ThreadCallTimeout&) = delete;

      //! The time left until this thread's deadline; zero when it passed,
      //! the given value when none is set.
      static std::chrono::milliseconds left(std::chrono::milliseconds none)
      {
        if (t_deadline == Deadline())
          {
            return none;
          }
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
          t_deadline - std::chrono::steady_clock::now());
        return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
      }

    private:
      typedef std::chrono::steady_clock::time_point Deadline;

      // An absolute deadline, so that every call of the scope ends by it;
      // omniORB keeps it on its own clock. A passed one is 1 ms from now:
      // the call fails at once instead of going without a bound.
      static void apply(Deadline deadline)
      {
        if (deadline == Deadline())
          {
            omniORB::setClientThreadCallTimeout(0);
            return;
          }
        const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(
          deadline - std::chrono::steady_clock::now());
        const long long ns = rest.count() > 1000000 ? rest.count() : 1000000;
        unsigned long secs = 0;
        unsigned long nsecs = 0;
        omni_thread::get_time(&secs, &nsecs, static_cast<unsigned long>(ns / 1000000000),
                              static_cast<unsigned long>(ns % 1000000000));
        omniORB::setClientThreadCallDeadline(secs, nsecs);
      }

      omni_thread::ensure_self m_self;
      Deadline m_outer;
      static inline thread_local Deadline t_deadline{};
    };
  }
}

#endif
