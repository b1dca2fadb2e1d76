#ifndef PLINTH_CHILDREAPER_H
#define PLINTH_CHILDREAPER_H

#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace plinth
{
  // Reaps the processes that launch_shell starts, whose end nobody waits
  // for, so that none is left a zombie. One thread for the process,
  // started with the first child and stopped and joined when the library
  // is unloaded; children still running then are left to the system,
  // which reaps them once this process is gone.
  //
  // The thread sleeps in poll() on a process descriptor per child and on an
  // event descriptor that wakes it for a new child or for the stop. Where
  // the system has no process descriptors it looks at its children every
  // tenth of a second instead.
  class ChildReaper
  {
  public:
    static ChildReaper& instance();

    // Starts the thread unless it runs; false when it cannot be started.
    bool start();
    // Hands over a started child; it is reaped once it ends.
    void adopt(pid_t pid);

    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

  private:
    struct Child
    {
      pid_t pid;
      int pidfd; // -1 when the system gives none
    };

    ChildReaper();
    void run();
    void wake();

    // Guards m_adopted, m_stop and the start of m_thread.
    std::mutex m_mutex;
    std::vector<Child> m_adopted; // handed over, not yet taken by the thread
    bool m_stop{false};
    int m_wakefd{-1}; // eventfd; -1 when it could not be made
    std::thread m_thread;
  };
}

#endif
