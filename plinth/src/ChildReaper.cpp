/*
 * Waits for adopted child processes on one background thread, so that ended children do not remain
 * zombies. adopt queues a child under m_mutex and wakes the thread through an eventfd; run moves
 * the queue into its own list, reaps what has ended and sleeps in poll until a process descriptor
 * or the eventfd becomes readable. When either kind of descriptor could not be had, the sleep is
 * cut to 100 ms. Children adopted before start stay queued until the thread runs.
 */
#include "ChildReaper.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plinth
{
  namespace
  {
    int openProcessDescriptor(pid_t pid)
    {
#ifdef SYS_pidfd_open
      return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
      (void)pid;
      errno = ENOSYS;
      return -1;
#endif
    }

    // True when the child has ended and is now reaped (or is not ours to
    // reap any more).
    bool reaped(pid_t pid)
    {
      int status = 0;
      pid_t rc;
      do
        {
          rc = ::waitpid(pid, &status, WNOHANG);
        }
      while (rc < 0 && errno == EINTR);
      // waitpid gives 0 while the child still runs, so it stays watched; ECHILD counts as done, or
      // the entry would be retried forever.
      return rc == pid || (rc < 0 && errno == ECHILD);
    }

    constexpr int kPollIntervalMs = 100;
  }

  ChildReaper& ChildReaper::instance()
  {
    static ChildReaper reaper;
    return reaper;
  }

  ChildReaper::ChildReaper() : m_wakefd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
  {
  }

  ChildReaper::~ChildReaper()
  {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_stop = true;
    }
    // The mutex is already released here, because run needs it to see m_stop and the join below
    // would otherwise deadlock.
    wake();
    if (m_thread.joinable())
      {
        m_thread.join();
      }
    // Children queued after the thread's last pass, or when no thread was started, still hold open
    // descriptors here.
    for (const Child& child : m_adopted)
      {
        if (child.pidfd >= 0)
          {
            ::close(child.pidfd);
          }
      }
    if (m_wakefd >= 0)
      {
        ::close(m_wakefd);
      }
  }

  bool ChildReaper::start()
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_thread.joinable())
      {
        return true;
      }
    try
      {
        m_thread = std::thread([this] { run(); });
      }
    catch (const std::system_error&)
      {
        return false;
      }
    return true;
  }

  void ChildReaper::adopt(pid_t pid)
  {
    Child child{pid, openProcessDescriptor(pid)};
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_adopted.push_back(child);
    }
    wake();
  }

  void ChildReaper::wake()
  {
    if (m_wakefd >= 0)
      {
        std::uint64_t one = 1;
        // A full counter already means "wake up"; nothing is lost.
        ssize_t rc = ::write(m_wakefd, &one, sizeof one);
        (void)rc;
      }
  }

  void ChildReaper::run()
  {
    std::vector<Child> watched; // owned by this thread
    std::vector<pollfd> fds;
    for (;;)
      {
        {
          std::lock_guard<std::mutex> guard(m_mutex);
          if (m_stop)
            {
              break;
            }
          watched.insert(watched.end(), m_adopted.begin(), m_adopted.end());
          m_adopted.clear();
        }

        // Reap whatever has ended; a child without a descriptor is asked
        // each round.
        bool polling = m_wakefd < 0;
        for (std::size_t i = 0; i < watched.size();)
          {
            const Child& child = watched[i];
            bool ready = child.pidfd < 0;
            if (!ready)
              {
                pollfd probe{child.pidfd, POLLIN, 0};
                ready = ::poll(&probe, 1, 0) > 0;
              }
            if (ready && reaped(child.pid))
              {
                if (child.pidfd >= 0)
                  {
                    ::close(child.pidfd);
                  }
                // The last entry fills the gap, so i stays put to examine it next: removing index
                // 0 of three moves entry 2 there and leaves two.
                watched[i] = watched.back();
                watched.pop_back();
                continue;
              }
            polling = polling || child.pidfd < 0;
            ++i;
          }

        fds.clear();
        if (m_wakefd >= 0)
          {
            fds.push_back(pollfd{m_wakefd, POLLIN, 0});
          }
        for (const Child& child : watched)
          {
            if (child.pidfd >= 0)
              {
                fds.push_back(pollfd{child.pidfd, POLLIN, 0});
              }
          }
        int rc = ::poll(fds.data(), fds.size(), polling ? kPollIntervalMs : -1);
        if (rc > 0 && m_wakefd >= 0 && (fds[0].revents & POLLIN) != 0)
          {
            std::uint64_t count = 0;
            // Reading resets the counter to zero; left unread, it would make every later poll
            // return at once.
            ssize_t n = ::read(m_wakefd, &count, sizeof count);
            (void)n;
          }
      }
    // Closes descriptors only: children still running are not waited for, so stopping does not
    // depend on when they end.
    for (const Child& child : watched)
      {
        if (child.pidfd >= 0)
          {
            ::close(child.pidfd);
          }
      }
  }
}
