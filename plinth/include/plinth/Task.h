#ifndef PLINTH_TASK_H
#define PLINTH_TASK_H

#include <plinth/Export.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plinth
{
  /*!
   * Base of every object that runs a thread of its own: a derived class
   * overrides svc with the thread's work and starts the thread with
   * activate. The thread runs svc, then finalize; a plain task's finalize
   * resets the thread count, after which the task can be activated again.
   *
   * Every thread is joined: by wait, by the next activate once it has
   * ended, or at the latest by the destructor. A derived class whose svc
   * runs until told to stop must stop it and call wait in its own
   * destructor, before its members are gone.
   */
  class PLINTH_API Task
  {
  public:
    Task();
    //! Waits for the thread to end.
    virtual ~Task();

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    //! Returns 0; a derived class may start its thread here.
    virtual int open(void* args);
    //! Returns 0.
    virtual int close(unsigned long flags);
    //! The thread's work; returns 0.
    virtual int svc();
    /*!
     * Starts a thread running svc when the thread count is 0, and sets the
     * count to 1; does nothing otherwise. Returns 0, or the system's error
     * code when it refused the thread, in which case the count stays 0.
     */
    virtual int activate();
    //! Waits without time limit for the thread to end; returns 0. Returns at
    //! once when no thread was started, or when called on the task's own
    //! thread.
    virtual int wait();
    //! True when called on the thread that activate started (and that no
    //! wait has joined yet): an owner must not destroy the task there.
    bool isOwnThread();
    //! Returns 0.
    virtual int suspend();
    //! Returns 0.
    virtual int resume();
    //! Sets the thread count to 0.
    virtual void reset();
    //! Calls reset.
    virtual void finalize();

    //! The thread body: runs svc, then finalize, of the task given.
    static unsigned int svc_run(void* args);

  private:
    void joinThread(std::unique_lock<std::mutex>& lock);

    std::atomic<int> m_count;    //!< 1 while a thread started by activate has not reset it
    std::mutex m_threadMutex;    //!< guards m_thread and the join state; never held while joining
    std::thread m_thread;        //!< the thread of the last activate, until joined
    bool m_joining;              //!< a wait is joining a thread outside the lock
    std::thread::id m_joiningId; //!< the thread being joined then
    std::condition_variable m_joined; //!< told when that join is over
  };
}

#endif
