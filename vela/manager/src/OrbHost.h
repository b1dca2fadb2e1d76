// The manager's ORB host: the ORB, the root POA and its POA manager, their
// start-up and shutdown, and the threads that run the ORB. Internal to the
// manager.

#ifndef VELA_MANAGER_ORB_HOST_H
#define VELA_MANAGER_ORB_HOST_H

#include <vela/Logger.h>

#include <plinth/Task.h>

#include <omniORB4/CORBA.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace RTC
{
  //! Runs the ORB on a thread of its own until the ORB is shut down.
  class OrbRunner : public plinth::Task
  {
  public:
    //! Starts the thread at once.
    explicit OrbRunner(CORBA::ORB_ptr orb);
    ~OrbRunner() override;
    int open(void* args) override;
    int svc() override;
    int close(unsigned long flags) override;

  private:
    //! A reference of its own: the manager drops its reference while
    //! this thread may still be leaving the ORB.
    CORBA::ORB_var m_orb;
  };

  /*!
   * m_mutex (with m_changed) guards the ORB runner, the count of threads
   * inside the ORB in a blocking run, whether runs are still allowed, and
   * the clearing of the ORB and POA references (which are set once, on
   * the creating thread, before any request runs). It is never held
   * across a call that can block (an ORB request or shutdown, a join,
   * logging), and never together with another lock of the manager.
   */
  class OrbHost
  {
  public:
    explicit OrbHost(Logger& logger);
    ~OrbHost();
    OrbHost(const OrbHost&) = delete;
    OrbHost& operator=(const OrbHost&) = delete;

    //! ORB_init with the options (a blank-separated text), the root POA,
    //! its POA manager and the object-key guard; false, logged, on failure.
    bool start(const std::string& options);
    //! Pending work, POA manager, root POA, ORB; the references are
    //! cleared (the POA manager's stays). An ORB the program had made
    //! before start (found) is the program's: it and its root POA are left
    //! running, only the references are cleared.
    void shutdown();
    //! Whether start found the ORB made already (by the program).
    bool foundOrb() const { return m_foundOrb; }

    CORBA::ORB_ptr orb() { return m_orb.in(); }
    PortableServer::POA_ptr poa() { return m_poa.in(); }
    PortableServer::POAManager_ptr poaManager() { return m_poaManager.in(); }

    //! From now on neither form of run starts the ORB.
    void closeRuns();
    //! Starts the ORB runner thread, once, while runs are allowed (none
    //! for an ORB the program made: the program runs it).
    void runOnThread();
    //! Runs the ORB on the calling thread until it stops, then calls
    //! whenStopped while the thread still counts as inside the ORB (what
    //! it logs comes before the shutdown closes the log); false when runs
    //! are closed or there is no ORB (nothing was run). With an ORB the
    //! program made, which the shutdown leaves running, it waits for the
    //! shutdown's ORB step instead of running the ORB.
    bool runHere(const std::function<void()>& whenStopped);
    //! Once the ORB is shut down, waits until no thread is inside it in a
    //! blocking run; without the ORB shut down it waits for nothing.
    void waitBlockingRuns();
    //! The ORB runner thread when there is one, else waitBlockingRuns.
    void joinRuns();

  private:
    Logger& m_logger;
    CORBA::ORB_var m_orb;
    PortableServer::POA_var m_poa;
    PortableServer::POAManager_var m_poaManager;

    std::mutex m_mutex;
    std::condition_variable m_changed; //!< told when m_blockingRuns changes
    std::unique_ptr<OrbRunner> m_runner;
    int m_blockingRuns = 0;
    bool m_runsClosed = false;
    //! Set once by start, before any other thread reaches the host.
    bool m_foundOrb = false;
  };
}

#endif
