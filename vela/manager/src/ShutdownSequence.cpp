#include "ShutdownSequence.h"

#include <vela/detail/ModuleManager.h>
#include <vela/detail/WaitBounds.h>

#include <plinth/SignalAction.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace RTC
{
  namespace
  {
    // Write end of the terminator's wake pipe, for the interrupt handler.
    std::atomic<int> g_wakeFd{-1};
    // True on the terminator thread.
    thread_local bool t_onTerminator = false;
    // What the shutdown waits for now, for the watchdog's report: the
    // start-up steps, then each shutdown step by its name.
    std::atomic<const char*> g_shutdownWaitsFor{nullptr};
    // The longest a shutdown may take. Every wait on a peer, a name server,
    // a servant or a creation in it is bounded below this (see
    // WaitBounds.h); what passes it (a module's code that never returns)
    // ends the process.
    constexpr std::chrono::milliseconds kShutdownBound = wait_bounds::kShutdown;

    void onInterrupt(int)
    {
      const int saved = errno;
      ShutdownSequence::wake();
      errno = saved;
    }

    // The signals that ask a process to end: each starts the same shutdown.
    const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

    void installStopHandlers()
    {
      for (int signal : kStopSignals)
        {
          struct sigaction current;
          // A hang-up that the process was started to ignore (nohup) stays
          // ignored.
          if (signal == SIGHUP && ::sigaction(SIGHUP, nullptr, &current) == 0 &&
              current.sa_handler == SIG_IGN)
            {
              continue;
            }
          // The handler stays installed when the object goes.
          plinth::SignalAction(onInterrupt, signal, nullptr, 0);
        }
    }
  }

  ShutdownSequence::ShutdownSequence(Logger& logger)
    : m_logger(logger),
      m_wakePipe{-1, -1},
      m_creator(std::this_thread::get_id())
  {
    if (::pipe2(m_wakePipe, O_CLOEXEC) == 0)
      {
        ::fcntl(m_wakePipe[1], F_SETFL, ::fcntl(m_wakePipe[1], F_GETFL) | O_NONBLOCK);
        g_wakeFd = m_wakePipe[1];
      }
    // Installed once for the process; a stop signal before the terminator
    // thread runs waits in the pipe.
    static const bool installed = (installStopHandlers(), true);
    (void)installed;
    ModuleManager::openListings();
  }

  ShutdownSequence::~ShutdownSequence()
  {
    // Only the sequence of a manager that was never the process's one ends
    // (a derived object that tests build); the singleton's lives until the
    // process ends.
    int expected = m_wakePipe[1];
    g_wakeFd.compare_exchange_strong(expected, -1);
    // Closing the write end wakes a terminator thread with nothing to read,
    // which then ends without a shutdown; it is joined before the read end
    // goes.
    if (m_wakePipe[1] >= 0)
      {
        ::close(m_wakePipe[1]);
      }
    m_terminator.reset();
    if (m_wakePipe[0] >= 0)
      {
        ::close(m_wakePipe[0]);
      }
  }

  void ShutdownSequence::startTerminator(std::function<void()> shutdown)
  {
    m_terminator = std::make_unique<Terminator>(*this, std::move(shutdown));
    m_terminator->open(nullptr);
  }

  // Async-signal-safe: one write on a non-blocking pipe, nothing else.
  void ShutdownSequence::wake()
  {
    const int fd = g_wakeFd.load();
    if (fd >= 0)
      {
        const char byte = 't';
        // A full pipe already holds a wake-up; nothing is lost.
        ssize_t written = ::write(fd, &byte, 1);
        (void)written;
      }
  }

  bool ShutdownSequence::awaitWake()
  {
    t_onTerminator = true;
    // This thread always takes the stop signals, even where the program
    // blocks them in its other threads; one that came while they were
    // blocked everywhere arrives now.
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : kStopSignals)
      {
        sigaddset(&stop, signal);
      }
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    // poll first: a thread blocked there runs the interrupt handler at
    // once also under the thread sanitizer.
    pollfd wake{m_wakePipe[0], POLLIN, 0};
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR)
      {
      }
    char byte = 0;
    ssize_t n;
    do
      {
        n = ::read(m_wakePipe[0], &byte, 1);
      }
    while (n < 0 && errno == EINTR);
    if (n != 1)
      {
        return false;
      }
    // From here on the shutdown runs: what would start long work is
    // refused, and the listings' profilers are killed now rather than
    // at their bound.
    m_asked.store(true);
    ModuleManager::closeListings();
    setWaitsFor("the start-up steps");
    return true;
  }

  void ShutdownSequence::joinTerminator()
  {
    if (m_terminator != nullptr)
      {
        // Its last step is over; the thread only returns.
        m_terminator->wait();
      }
  }

  bool ShutdownSequence::onTerminator()
  {
    return t_onTerminator;
  }

  bool ShutdownSequence::begin()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started)
      {
        return false;
      }
    m_started = true;
    m_changed.notify_all();
    return true;
  }

  void ShutdownSequence::finish()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_changed.notify_all();
  }

  bool ShutdownSequence::started()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_started;
  }

  void ShutdownSequence::waitDone()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done; });
  }

  void ShutdownSequence::setWaitsFor(const char* what)
  {
    g_shutdownWaitsFor = what;
  }

  // ---- the watchdog -----------------------------------------------------------------

  ShutdownSequence::Watchdog::Watchdog(Logger& logger)
    : m_thread([this, &logger] { watch(logger); })
  {
  }

  ShutdownSequence::Watchdog::~Watchdog()
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_ended.notify_all();
    m_thread.join();
  }

  void ShutdownSequence::Watchdog::watch(Logger& logger)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_ended.wait_for(lock, kShutdownBound, [this] { return m_done; }))
      {
        return;
      }
    const char* waitsFor = g_shutdownWaitsFor.load();
    const long long bound = static_cast<long long>(
      std::chrono::duration_cast<std::chrono::seconds>(kShutdownBound).count());
    RTC_FATAL(logger,
              "The shutdown has not ended within %lld s: it still waits for %s. "
              "The process ends.",
              bound, waitsFor != nullptr ? waitsFor : "nothing");
    logger.flush();
    std::fprintf(stderr,
                 "The shutdown has not ended within %lld s: it still waits for %s. "
                 "The process ends.\n",
                 bound, waitsFor != nullptr ? waitsFor : "nothing");
    std::fflush(stderr);
    ::_exit(EXIT_FAILURE);
  }

  // ---- the terminator thread ------------------------------------------------------------

  Terminator::Terminator(ShutdownSequence& sequence, std::function<void()> shutdown)
    : m_sequence(sequence),
      m_shutdown(std::move(shutdown))
  {
  }

  Terminator::~Terminator()
  {
    wait();
  }

  int Terminator::open(void*)
  {
    activate();
    return 0;
  }

  int Terminator::svc()
  {
    if (!m_sequence.awaitWake())
      {
        return 0;
      }
    ShutdownSequence::Watchdog watchdog(m_sequence.logger());
    m_shutdown();
    return 0;
  }

  void Terminator::terminate()
  {
    ShutdownSequence::wake();
  }
}
