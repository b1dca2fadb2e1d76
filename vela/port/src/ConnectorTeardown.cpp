/*
 * Runs handed-over jobs on a clean-up thread that is started on demand and ends when no queued or
 * delayed job is left. The queue, the delayed list and the running flag share one mutex, which is
 * released while a job runs, so a job may itself hand over another. drain finishes the queue,
 * drops delayed jobs and joins the thread; jobs posted later run on the poster's thread.
 */
#include <vela/detail/ConnectorTeardown.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace RTC
{
  namespace
  {
    std::atomic<int> failingStarts{0};
    thread_local const void* inlineEnd = nullptr;

    std::thread startThread(std::function<void()> body)
    {
      int left = failingStarts.load();
      // A failed exchange reloads left, so racing starts each claim one refusal: with a count of
      // 2, two starts throw and the third gets a thread.
      while (left > 0 && !failingStarts.compare_exchange_weak(left, left - 1))
        {
        }
      if (left > 0)
        {
          throw std::system_error(EAGAIN, std::generic_category(), "thread start refused (test)");
        }
      return std::thread(std::move(body));
    }
  }

  ConnectorTeardown::ConnectorTeardown(const char* loggerName) : m_logger(loggerName)
  {
  }

  ConnectorTeardown::~ConnectorTeardown()
  {
    drain();
  }

  void ConnectorTeardown::post(Job job, bool callerMayRun)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_drained)
      {
        // After drain no thread is started, so the job runs here, unlocked, whatever callerMayRun
        // says.
        lock.unlock();
        job();
        return;
      }
    m_queue.push_back(std::move(job));
    if (m_running)
      {
        return; // the thread (perhaps the caller) takes it
      }
    startOrRun(lock, callerMayRun);
  }

  void ConnectorTeardown::postAfter(Clock::duration delay, Job job)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_drained)
      {
        return;
      }
    m_delayed.push_back(Delayed{Clock::now() + delay, std::move(job)});
    if (m_running)
      {
        // A thread waiting for a job due in 10 s must look again if this one is due in 1 s.
        m_wake.notify_all();
        return;
      }
    startOrRun(lock, false);
  }

  void ConnectorTeardown::startOrRun(std::unique_lock<std::mutex>& lock, bool runHere)
  {
    m_running = true;
    std::thread next;
    try
      {
        // Made before the thread that ended is moved out: a failed start
        // leaves that one in place, to be joined later.
        next = startThread([this] { run(); });
      }
    catch (const std::system_error& e)
      {
        m_running = false;
        RTC_ERROR(m_logger, "No clean-up thread could be started (%s): %s", e.what(),
                  runHere ? "the clean-up runs on the calling thread"
                          : "the clean-up waits for the next hand-over");
        if (runHere)
          {
            runQueued(lock);
          }
        return;
      }
    std::thread ended = std::move(m_thread);
    m_thread = std::move(next);
    m_threadId = m_thread.get_id();
    lock.unlock();
    if (ended.joinable())
      {
        ended.join(); // it has ended: its flag was cleared
      }
    lock.lock();
  }

  void ConnectorTeardown::runQueued(std::unique_lock<std::mutex>& lock)
  {
    while (!m_queue.empty())
      {
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        job();
        // Destroys what the job captured before the lock is taken again, so that a destructor
        // calling back here does not deadlock.
        job = nullptr;
        lock.lock();
      }
  }

  void ConnectorTeardown::run()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
      {
        runQueued(lock);
        if (m_drained || m_delayed.empty())
          {
            break;
          }
        // The earliest delayed job that is due moves to the queue.
        auto earliest = m_delayed.begin();
        for (auto it = m_delayed.begin(); it != m_delayed.end(); ++it)
          {
            if (it->due < earliest->due)
              {
                earliest = it;
              }
          }
        if (Clock::now() >= earliest->due)
          {
            m_queue.push_back(std::move(earliest->job));
            m_delayed.erase(earliest);
            continue;
          }
        // Copied because the wait releases the lock, and drain may then swap the list away and
        // destroy the entry.
        const Clock::time_point due = earliest->due;
        m_wake.wait_until(lock, due);
      }
    // Cleared under the lock that saw the queue empty, so a later post knows that it must start a
    // new thread.
    m_running = false;
  }

  void ConnectorTeardown::drain()
  {
    std::deque<Delayed> dropped;
    std::thread last;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_drained = true;
      dropped.swap(m_delayed);
      m_wake.notify_all();
      // A thread cannot join itself: called from a job, drain leaves m_thread in place.
      if (m_thread.get_id() != std::this_thread::get_id())
        {
          last = std::move(m_thread);
        }
    }
    dropped.clear();
    if (last.joinable())
      {
        last.join();
      }
    // What a failed start left queued.
    std::unique_lock<std::mutex> lock(m_mutex);
    runQueued(lock);
  }

  bool ConnectorTeardown::onThisThread() const
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The id is kept apart from m_thread because drain moves the thread object out before joining
    // it, while its jobs may still ask.
    return m_running && m_threadId == std::this_thread::get_id();
  }

  // Marks nest: with A marked and then B, endsInline is true for B alone until B's mark goes, then
  // for A again.
  ConnectorTeardown::InlineEnd::InlineEnd(const void* p) : m_previous(inlineEnd)
  {
    inlineEnd = p;
  }

  ConnectorTeardown::InlineEnd::~InlineEnd()
  {
    inlineEnd = m_previous;
  }

  bool ConnectorTeardown::endsInline(const void* p)
  {
    return p != nullptr && inlineEnd == p;
  }

  void ConnectorTeardown::failThreadStartsForTesting(int count)
  {
    failingStarts.store(count);
  }
}
