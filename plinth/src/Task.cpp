#include <plinth/Task.h>

#include <system_error>

namespace plinth
{
  Task::Task() : m_count(0), m_joining(false)
  {
  }

  Task::~Task()
  {
    std::unique_lock<std::mutex> lock(m_threadMutex);
    joinThread(lock);
    if (m_thread.joinable())
      {
        // Only when the task is destroyed on its own thread (an author's
        // finalize that deletes its task): that thread cannot join itself,
        // and all it has left to do is return from svc_run, which touches
        // the task no more, so it cannot outlive what it uses. The
        // framework's own tasks (contexts, publishers, clean-up threads)
        // are always destroyed by their owners on other threads.
        m_thread.detach();
      }
    m_count = 0;
  }

  int Task::open(void*)
  {
    return 0;
  }

  int Task::close(unsigned long)
  {
    return 0;
  }

  int Task::svc()
  {
    return 0;
  }

  int Task::activate()
  {
    std::unique_lock<std::mutex> lock(m_threadMutex);
    // A thread that has reset the count may still be finishing; join it
    // first, so that its last steps cannot reset the count of the new one.
    while (m_count == 0 && (m_joining || m_thread.joinable()))
      {
        const auto self = std::this_thread::get_id();
        if ((m_joining && m_joiningId == self) || m_thread.get_id() == self)
          {
            return int(std::errc::resource_deadlock_would_occur);
          }
        joinThread(lock);
      }
    if (m_count != 0)
      {
        return 0;
      }
    m_count = 1;
    try
      {
        m_thread = std::thread([this] { svc_run(this); });
      }
    catch (const std::system_error& e)
      {
        m_count = 0;
        return e.code().value() != 0 ? e.code().value()
                                     : int(std::errc::resource_unavailable_try_again);
      }
    return 0;
  }

  bool Task::isOwnThread()
  {
    std::lock_guard<std::mutex> guard(m_threadMutex);
    const auto self = std::this_thread::get_id();
    return m_thread.get_id() == self || (m_joining && m_joiningId == self);
  }

  int Task::wait()
  {
    std::unique_lock<std::mutex> lock(m_threadMutex);
    joinThread(lock);
    return 0;
  }

  // Joins the current thread with the lock released, so that the thread
  // may still call wait or activate on its own task while it ends. Someone
  // else already joining is waited for instead.
  void Task::joinThread(std::unique_lock<std::mutex>& lock)
  {
    const auto self = std::this_thread::get_id();
    if (m_joining)
      {
        if (m_joiningId != self)
          {
            m_joined.wait(lock, [this] { return !m_joining; });
          }
        return;
      }
    if (!m_thread.joinable() || m_thread.get_id() == self)
      {
        return;
      }
    std::thread thread = std::move(m_thread);
    m_joining = true;
    m_joiningId = thread.get_id();
    lock.unlock();
    thread.join();
    lock.lock();
    m_joining = false;
    m_joined.notify_all();
  }

  int Task::suspend()
  {
    return 0;
  }

  int Task::resume()
  {
    return 0;
  }

  void Task::reset()
  {
    m_count = 0;
  }

  void Task::finalize()
  {
    reset();
  }

  unsigned int Task::svc_run(void* args)
  {
    Task* task = static_cast<Task*>(args);
    task->svc();
    task->finalize();
    return 0;
  }
}
