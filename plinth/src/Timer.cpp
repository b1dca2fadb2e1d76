#include <plinth/Guard.h>
#include <plinth/Timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace plinth
{
  Timer::Timer(const TimeValue& interval) : m_interval(interval), m_running(false), m_walking(false)
  {
  }

  Timer::~Timer()
  {
    stop();
    wait();
  }

  void Timer::start()
  {
    std::lock_guard<std::mutex> guard(m_runningMutex);
    if (!m_running)
      {
        m_running = true;
        if (open(nullptr) != 0)
          {
            // No thread: stay stopped, so that a later start tries again.
            m_running = false;
          }
      }
  }

  void Timer::stop()
  {
    {
      std::lock_guard<std::mutex> guard(m_runningMutex);
      m_running = false;
    }
    // A thread waiting for its next tick leaves now, not an interval later.
    m_stopped.notify_all();
  }

  int Timer::open(void*)
  {
    return activate();
  }

  int Timer::svc()
  {
    const std::chrono::microseconds interval =
      std::chrono::seconds(m_interval.sec()) + std::chrono::microseconds(m_interval.usec());
    // The decision to leave and the reset of the thread count are one step
    // under the running lock: a start either finds this thread still in its
    // loop, which then goes on, or finds the count reset and starts a new
    // thread.
    std::unique_lock<std::mutex> lock(m_runningMutex);
    while (m_running)
      {
        lock.unlock();
        invoke();
        // One interval from the end of the walk, on the monotonic clock (a
        // step of the system time moves no tick); zero or less walks again
        // at once. A stop ends the wait.
        const auto next = std::chrono::steady_clock::now() + interval;
        lock.lock();
        m_stopped.wait_until(lock, next, [this] { return !m_running; });
      }
    plinth::Task::reset();
    return 0;
  }

  void Timer::invokeContained(ListenerBase& listener)
  {
    // A listener that raises must neither end the process (this thread
    // has no caller to catch it) nor keep the others from running: it is
    // reported and stays registered.
    try
      {
        listener.invoke();
      }
    catch (const std::exception& e)
      {
        std::fprintf(stderr, "plinth::Timer: a listener raised: %s\n", e.what());
      }
    catch (...)
      {
        std::fprintf(stderr, "plinth::Timer: a listener raised an unknown exception\n");
      }
  }

  void Timer::invoke()
  {
    Guard<Mutex> guard(m_taskMutex);
    m_walking = true;
    // Entries appended by a listener during the walk wait for the next one.
    const std::size_t n = m_tasks.size();
    for (std::size_t i = 0; i < n; ++i)
      {
        // Indexed afresh each time: a listener may append and so move the
        // entries.
        if (m_tasks[i].listener == nullptr)
          {
            continue;
          }
        m_tasks[i].remains = m_tasks[i].remains - m_interval;
        if (m_tasks[i].remains.sign() <= 0)
          {
            m_tasks[i].remains = m_tasks[i].period;
            invokeContained(*m_tasks[i].listener);
          }
      }
    m_walking = false;
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(),
                                 [](const Task& t) { return t.listener == nullptr; }),
                  m_tasks.end());
  }

  ListenerBase* Timer::registerListener(ListenerBase* listener, TimeValue tm)
  {
    if (listener == nullptr)
      {
        return nullptr;
      }
    Guard<Mutex> guard(m_taskMutex);
    for (Task& t : m_tasks)
      {
        if (t.listener == listener)
          {
            t.period = tm;
            t.remains = tm;
            return listener;
          }
      }
    m_tasks.emplace_back(listener, tm);
    return listener;
  }

  bool Timer::unregisterListener(ListenerBase* id)
  {
    if (id == nullptr)
      {
        return false;
      }
    Guard<Mutex> guard(m_taskMutex);
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
      {
        if (it->listener == id)
          {
            if (m_walking)
              {
                // The walk visits entries by index; leave a gap that it
                // skips and removes when it ends.
                it->listener = nullptr;
              }
            else
              {
                m_tasks.erase(it);
              }
            return true;
          }
      }
    return false;
  }
}
