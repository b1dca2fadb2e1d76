#ifndef PLINTH_TIMER_H
#define PLINTH_TIMER_H

#include <plinth/Export.h>
#include <plinth/Listener.h>
#include <plinth/Mutex.h>
#include <plinth/Task.h>
#include <plinth/TimeValue.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace plinth
{
  /*!
   * One thread that wakes every tick interval and calls each registered
   * listener whose own period has run down, in registration order.
   *
   * Each tick counts every listener's remaining time down by the interval;
   * a listener whose remaining time reaches zero or below is called and
   * starts again from its full period. A listener with period P is thus
   * called every k-th tick, k the smallest whole number with
   * k * interval >= P; a period of zero or less is called every tick.
   *
   * Listeners run on the timer thread with the list lock held; that lock is
   * recursive, so a listener may register or unregister listeners of its
   * own timer: an entry added during a walk is first served in the next
   * one, and an entry removed is not called again. The timer never deletes
   * a listener.
   */
  class PLINTH_API Timer : public plinth::Task
  {
  public:
    explicit Timer(const TimeValue& interval);
    //! Stops the timer and waits for its thread to end.
    ~Timer() override;

    //! Starts ticking; does nothing when already running. When the system
    //! refuses the thread the timer stays stopped.
    void start();
    //! Returns at once; the thread ends after its current walk, or at once
    //! when it is waiting for its next tick.
    void stop();

    //! Calls activate; returns 0, or the error code of a refused thread.
    int open(void* args) override;
    //! The thread: walk, then wait one tick (or until stopped), while
    //! running.
    int svc() override;
    //! One walk over the listeners.
    void invoke();

    /*!
     * Registers a listener with a period, or gives a listener already
     * registered the new period and a full remaining time. Returns the
     * listener, which identifies it; a null listener is refused with null.
     */
    ListenerBase* registerListener(ListenerBase* listener, TimeValue tm);

    //! Registers a new listener calling cbf on obj; the caller owns it and
    //! may delete it once unregistered. Null for a null object.
    template <class ListenerClass>
    ListenerBase* registerListenerObj(ListenerClass* obj, void (ListenerClass::*cbf)(),
                                      TimeValue tm)
    {
      if (obj == nullptr || cbf == nullptr)
        {
          return nullptr;
        }
      return registerListener(new ListenerObject<ListenerClass>(obj, cbf), tm);
    }

    //! Removes the listener; false when it is not registered.
    bool unregisterListener(ListenerBase* id);

  private:
    //! Runs one listener; what it raises is reported on stderr and goes
    //! no further.
    static void invokeContained(ListenerBase& listener);

    //! One registered listener.
    struct Task
    {
      Task(ListenerBase* l, TimeValue p) : listener(l), period(p), remains(p) {}
      ListenerBase* listener; //!< null once removed during a walk
      TimeValue period;
      TimeValue remains;
    };

    TimeValue m_interval;
    std::mutex m_runningMutex;         //!< guards m_running and the thread's decision to leave
    std::condition_variable m_stopped; //!< wakes the thread's wait between ticks on stop
    bool m_running;                    //!< the thread keeps ticking while set
    std::vector<Task> m_tasks;         //!< registration order; guarded by m_taskMutex
    Mutex m_taskMutex;                 //!< guards m_tasks and m_walking; held for a whole walk
    bool m_walking;                    //!< a walk is in progress (removals leave a gap)
  };
}

#endif
