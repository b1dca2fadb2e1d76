#ifndef VELA_CONNECTORTEARDOWN_H
#define VELA_CONNECTORTEARDOWN_H

#include <vela/Export.h>
#include <vela/Logger.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace RTC
{
  /*!
   * A data port's clean-up thread. Every connector the port hands out
   * (its set's snapshots, getHeldConnectorById, a write's snapshot) is held
   * by a shared pointer whose deleter hands the connector's end here, so
   * that the thread that lets go last (a sending thread in a listener, a
   * writer, a request thread) never runs a connector's destructor, never
   * joins a sending thread and never calls a peer. The clean-up of a lost
   * connection (telling its peers) runs here too, off the writer's thread.
   *
   * The thread starts when work comes and ends when none is left; the next
   * start joins the one that ended, and drain joins the last. When no
   * thread can be started (EAGAIN at a thread limit) the failure is
   * logged and the work runs on the caller's thread, unless the caller
   * said it may not (a connector's own sending thread): it then waits for
   * the next hand-over or for drain.
   *
   * Locks: m_mutex guards the queues, the flags and the thread object; it
   * is a leaf, never held while a job runs or a thread is joined.
   */
  class VELA_API ConnectorTeardown
  {
  public:
    typedef std::function<void()> Job;
    typedef std::chrono::steady_clock Clock;

    explicit ConnectorTeardown(const char* loggerName = "ConnectorTeardown");
    ConnectorTeardown(const ConnectorTeardown&) = delete;
    ConnectorTeardown& operator=(const ConnectorTeardown&) = delete;
    //! Drains.
    ~ConnectorTeardown();

    /*!
     * Runs job on the clean-up thread. callerMayRun (null: yes) tells
     * whether the calling thread may run it itself should no thread be
     * had. Once drained, jobs run on the caller's thread at once.
     */
    void post(Job job, bool callerMayRun = true);
    //! Runs job on the clean-up thread once delay has passed; dropped
    //! (never run) when the teardown drains first.
    void postAfter(Clock::duration delay, Job job);

    /*!
     * Runs what is queued (on the thread, or here when none could be
     * started), drops the delayed jobs, joins the thread and from then on
     * runs every job on its caller's thread. Called by the port's
     * destructor: a job must not destroy the port.
     */
    void drain();

    //! Whether the caller is the clean-up thread.
    bool onThisThread() const;

    /*!
     * The end of the connector at p runs on the caller's thread while
     * the returned scope lives (the port's own disconnection chain, when
     * it lets go of a connector nobody else holds).
     */
    class VELA_API InlineEnd
    {
    public:
      explicit InlineEnd(const void* p);
      ~InlineEnd();
      InlineEnd(const InlineEnd&) = delete;
      InlineEnd& operator=(const InlineEnd&) = delete;

    private:
      const void* m_previous;
    };
    //! Whether an InlineEnd scope of p is open on this thread.
    static bool endsInline(const void* p);

    //! A seam for tests: the next count thread starts fail as at a thread
    //! limit (std::system_error, EAGAIN). Process-wide.
    static void failThreadStartsForTesting(int count);

  private:
    struct Delayed
    {
      Clock::time_point due;
      Job job;
    };

    //! Starts the thread when none runs; on failure runs the queue here
    //! when runHere, else leaves it for later. Called with lock held; may
    //! release and retake it.
    void startOrRun(std::unique_lock<std::mutex>& lock, bool runHere);
    void run();
    //! Runs the queued jobs on the calling thread (lock held on entry and
    //! on return, released while a job runs).
    void runQueued(std::unique_lock<std::mutex>& lock);

    Logger m_logger;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::deque<Delayed> m_delayed;
    bool m_running = false;
    bool m_drained = false;
    std::thread m_thread;
    std::thread::id m_threadId;
  };
}

#endif
