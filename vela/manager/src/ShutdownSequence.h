// The manager's shutdown sequence: the terminator thread and its wake
// pipe, the stop signals, where the shutdown stands and the watchdog that
// bounds it. Internal to the manager.

#ifndef VELA_MANAGER_SHUTDOWN_SEQUENCE_H
#define VELA_MANAGER_SHUTDOWN_SEQUENCE_H

#include <vela/Logger.h>

#include <plinth/Task.h>

#include <omniORB4/CORBA.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace RTC
{
  class Terminator;

  /*!
   * m_mutex (with m_changed) guards whether the steps have begun and
   * whether they are over; never held across a step, a join or logging,
   * and never together with another lock of the manager. The wake pipe
   * is written without a lock (also from the signal handler).
   */
  class ShutdownSequence
  {
  public:
    //! Opens the wake pipe and installs the stop signals' handler (once
    //! per process).
    explicit ShutdownSequence(Logger& logger);
    ~ShutdownSequence();
    ShutdownSequence(const ShutdownSequence&) = delete;
    ShutdownSequence& operator=(const ShutdownSequence&) = delete;

    //! Starts the terminator thread, which runs shutdown once woken.
    void startTerminator(std::function<void()> shutdown);
    //! Wakes the terminator thread (one byte on the wake pipe);
    //! async-signal-safe.
    static void wake();
    /*!
     * On the terminator thread: marks it, lets it take the stop signals
     * and sleeps until a byte arrives; false when the pipe failed instead.
     */
    bool awaitWake();
    //! Joins the terminator thread once its steps are over (not on it).
    void joinTerminator();
    static bool onTerminator();
    //! Whether the caller is the thread that created the manager.
    bool onCreator() const { return std::this_thread::get_id() == m_creator; }

    //! False when the steps have begun already; otherwise marks them begun.
    bool begin();
    //! Marks the steps over and wakes those waiting for it.
    void finish();
    bool started();
    //! True once the terminator thread has taken a wake-up (before the
    //! steps begin, while start-up steps may still run); never cleared.
    bool asked() const { return m_asked.load(); }
    //! Waits until the steps are over.
    void waitDone();

    //! Runs one step, named for the watchdog's report; what it raises is
    //! logged, and the remaining steps still run.
    template <class Step>
    void runStep(const char* name, Step step)
    {
      setWaitsFor(name);
      try
        {
          step();
        }
      catch (const CORBA::Exception& e)
        {
          RTC_ERROR(m_logger, "Shutdown step %s raised %s.", name, e._name());
        }
      catch (const std::exception& e)
        {
          RTC_ERROR(m_logger, "Shutdown step %s raised: %s", name, e.what());
        }
      catch (...)
        {
          RTC_ERROR(m_logger, "Shutdown step %s raised an unknown exception.", name);
        }
    }

    //! The manager's logger, for the watchdog.
    Logger& logger() { return m_logger; }

    //! Set when no component was left and that started the shutdown.
    void markNoComponent() { m_noComponent = true; }
    bool noComponent() const { return m_noComponent; }

    /*!
     * Started when a shutdown is asked for, ended with it: when the
     * shutdown passes its bound (wait_bounds::kShutdown, 15 s), logs what it waits for and ends
     * the process with a non-zero status rather than let it hang.
     */
    class Watchdog
    {
    public:
      explicit Watchdog(Logger& logger);
      ~Watchdog();
      Watchdog(const Watchdog&) = delete;
      Watchdog& operator=(const Watchdog&) = delete;

    private:
      void watch(Logger& logger);
      //! Guards m_done, which ends the watch.
      std::mutex m_mutex;
      std::condition_variable m_ended;
      bool m_done = false;
      std::thread m_thread;
    };

  private:
    static void setWaitsFor(const char* what);

    Logger& m_logger;
    std::mutex m_mutex;
    std::condition_variable m_changed; //!< told when m_started or m_done changes
    bool m_started = false;
    bool m_done = false;
    std::atomic<bool> m_noComponent{false};
    std::atomic<bool> m_asked{false};
    //! Read end and write end.
    int m_wakePipe[2];
    //! Kept until the process ends, as the manager (only a sequence that
    //! never served the process joins it).
    std::unique_ptr<Terminator> m_terminator;
    std::thread::id m_creator;
  };

  /*!
   * The thread that runs shutdown. It starts with the manager and sleeps
   * until a byte arrives on the sequence's wake pipe, written by terminate
   * or by the interrupt handler (which does nothing else), then runs the
   * shutdown once, under the watchdog, and ends.
   */
  class Terminator : public plinth::Task
  {
  public:
    Terminator(ShutdownSequence& sequence, std::function<void()> shutdown);
    ~Terminator() override;
    int open(void* args) override;
    int svc() override;
    //! Wakes the thread (one byte on the wake pipe).
    void terminate();

  private:
    ShutdownSequence& m_sequence;
    std::function<void()> m_shutdown;
  };
}

#endif
