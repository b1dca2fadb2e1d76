#ifndef VELA_PERIODICEXECUTIONCONTEXT_H
#define VELA_PERIODICEXECUTIONCONTEXT_H

#include <vela/ExecutionContextBase.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/StateMachine.h>
#include <vela/idl/Corbel.hh>

#include <plinth/Condition.h>
#include <plinth/Mutex.h>
#include <plinth/Task.h>
#include <plinth/TimeValue.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace RTC
{
  class ContextOwner;

  /*!
   * The default execution context: one thread that, while the context is
   * started, runs a pass over the participants at a fixed rate. A pass
   * steps every participant's life-cycle state machine once, in the order
   * in which they joined; the thread then sleeps until the next deadline
   * of a fixed grid of periods. A late pass runs at once and the deadlines
   * it missed are skipped, so the grid, and the mean period, stay. Requests to activate, deactivate or reset a participant only
   * set the state it is to reach; the next pass applies them.
   *
   * The externally triggered and lockstep kinds derive from this class and
   * replace the thread loop and tick.
   */
  class VELA_API PeriodicExecutionContext : public virtual ExecutionContextBase, public plinth::Task
  {
  public:
    //! Rate 1000000.0 Hz (a period of one microsecond) until set_rate.
    PeriodicExecutionContext();
    //! The given rate; zero, a negative rate or NaN gives 1000000.0 Hz. The
    //! owner is not kept: bindComponent sets it.
    PeriodicExecutionContext(Corbel::DataFlowComponent_ptr owner, double rate);
    /*!
     * Ends the thread (promptly, also when it waits or sleeps; no pass runs
     * on the way out) and empties the profile. Neither stops the context
     * nor deactivates its servant: the owner does both first.
     */
    ~PeriodicExecutionContext() override;

    // ---- thread control ---------------------------------------------------
    //! Starts the thread unless it runs already; the system's error code
    //! when the thread cannot be started.
    int open(void* args) override;
    int close(unsigned long flags) override;
    //! The thread loop: passes at the rate while started, parked while
    //! stopped.
    int svc() override;

    // ---- RTC::ExecutionContextService ----------------------------------------
    CORBA::Boolean is_running() override;
    /*!
     * on_startup for every participant, then the passes begin.
     * PRECONDITION_NOT_MET when started (or being started or stopped);
     * RTC_ERROR when a participant raised (the context is started all the
     * same).
     */
    ReturnCode_t start() override;
    /*!
     * Ends the passes (a pass in progress ends first; no participant is
     * stepped after stop returns), then on_shutdown for every participant.
     * PRECONDITION_NOT_MET when not started; RTC_ERROR when a participant
     * raised (the context is stopped all the same).
     */
    ReturnCode_t stop() override;
    CORBA::Double get_rate() override;
    /*!
     * BAD_PARAMETER unless rate > 0. Sets the rate, whose period the
     * thread uses from its next sleep on, then on_rate_changed for every
     * participant; RTC_ERROR when one of them raised.
     */
    ReturnCode_t set_rate(CORBA::Double rate) override;
    //! Makes comp a participant (a second entry if it is one already).
    ReturnCode_t add_component(LightweightRTObject_ptr comp) override;
    //! Drops comp; no pass steps it after this returns.
    ReturnCode_t remove_component(LightweightRTObject_ptr comp) override;
    ReturnCode_t activate_component(LightweightRTObject_ptr comp) override;
    //! Requests the inactive state and waits, boundedly (at most 5 s),
    //! until a pass has applied it; does not wait when no pass can come (the
    //! context is stopped, or the call is made from its own pass).
    ReturnCode_t deactivate_component(LightweightRTObject_ptr comp) override;
    ReturnCode_t reset_component(LightweightRTObject_ptr comp) override;
    LifeCycleState get_component_state(LightweightRTObject_ptr comp) override;
    ExecutionKind get_kind() override;
    ExecutionContextProfile* get_profile() override;

    // ---- ExecutionContextBase ----------------------------------------------
    //! bindOwner of the component (defined with the component servant,
    //! which is the ContextOwner).
    ReturnCode_t bindComponent(RTObject_impl* rtc) override;
    /*!
     * Makes owner the owner of this context and a participant: asks it for
     * its reference and to bind this context (bindOwnedContext).
     * BAD_PARAMETER for null or an owner without the data-flow interface,
     * RTC_ERROR when the owner refuses the binding, else RTC_OK.
     */
    ReturnCode_t bindOwner(ContextOwner* owner);
    ExecutionContextService_ptr getObjRef() override;

    /*!
     * False on the context's own thread and on a thread that is running a
     * pass of it (a tick called directly): the context must not be
     * destroyed there, with its pass still on that thread's stack.
     */
    bool mayBeDestroyedHere() override;

  protected:
    typedef RTC_Utils::StateHolder<LifeCycleState> StateHolder;

    /*!
     * The driver of one participant: its state machine in this context and
     * the callbacks the machine's actions make on the participant.
     */
    class VELA_API DFPBase
    {
    public:
      explicit DFPBase(ExecutionContextHandle_t id);
      virtual ~DFPBase();

      virtual void on_startup() = 0;
      virtual void on_shutdown() = 0;
      virtual void on_activated(const StateHolder& st) = 0;
      virtual void on_deactivated(const StateHolder& st) = 0;
      virtual void on_aborting(const StateHolder& st) = 0;
      virtual void on_error(const StateHolder& st) = 0;
      virtual void on_reset(const StateHolder& st) = 0;
      virtual void on_execute(const StateHolder& st) = 0;
      virtual void on_state_update(const StateHolder& st) = 0;
      virtual void on_rate_changed() = 0;
      //! One step of the machine.
      virtual void worker();
      virtual LifeCycleState get_state();

      //! The handle the participant gave this context; passed to every
      //! callback.
      ExecutionContextHandle_t m_id;
      RTC_Utils::StateMachine<LifeCycleState, DFPBase> m_sm;
    };

    /*!
     * The driver over a reference to the participant. A callback that
     * raises counts as a failed callback: where a failure sends the
     * participant to the error state, so does the exception. The first
     * exception of a run of them is logged; a dead participant does not
     * fill the log once per pass.
     */
    template <class Object>
    class DFP : public DFPBase
    {
    public:
      //! logger: where exceptions of the callbacks are reported (not
      //! owned; it outlives the driver).
      DFP(Object obj, ExecutionContextHandle_t id, Logger* logger)
        : DFPBase(id),
          m_obj(obj),
          m_logger(logger),
          m_faulty(false)
      {
      }

      // Exceptions reach the caller, which reports them.
      void on_startup() override { m_obj->on_startup(m_id); }
      void on_shutdown() override { m_obj->on_shutdown(m_id); }
      void on_rate_changed() override { m_obj->on_rate_changed(m_id); }

      void on_activated(const StateHolder&) override
      {
        toErrorUnlessOk(call("on_activated", [this] { return m_obj->on_activated(m_id); }));
      }
      void on_deactivated(const StateHolder&) override
      {
        call("on_deactivated", [this] { return m_obj->on_deactivated(m_id); });
      }
      void on_aborting(const StateHolder&) override
      {
        call("on_aborting", [this] { return m_obj->on_aborting(m_id); });
      }
      void on_error(const StateHolder&) override
      {
        call("on_error", [this] { return m_obj->on_error(m_id); });
      }
      void on_reset(const StateHolder&) override
      {
        toErrorUnlessOk(call("on_reset", [this] { return m_obj->on_reset(m_id); }));
      }
      void on_execute(const StateHolder&) override
      {
        toErrorUnlessOk(call("on_execute", [this] { return m_obj->on_execute(m_id); }));
      }
      void on_state_update(const StateHolder&) override
      {
        toErrorUnlessOk(call("on_state_update", [this] { return m_obj->on_state_update(m_id); }));
      }

      //! The participant's data-flow reference.
      Object m_obj;

    private:
      //! Calls the participant; an exception becomes RTC_ERROR.
      template <class Callback>
      ReturnCode_t call(const char* name, Callback callback)
      {
        try
          {
            const ReturnCode_t ret = callback();
            m_faulty = false;
            return ret;
          }
        catch (const CORBA::Exception& e)
          {
            report(name, e._name());
          }
        catch (const std::exception& e)
          {
            report(name, e.what());
          }
        catch (...)
          {
            report(name, "an unknown exception");
          }
        return RTC_ERROR;
      }

      void report(const char* name, const char* what)
      {
        if (!m_faulty.exchange(true) && m_logger != nullptr)
          {
            RTC_ERROR(*m_logger, "%s(%d) of a participant raised %s", name, static_cast<int>(m_id),
                      what);
          }
      }

      void toErrorUnlessOk(ReturnCode_t ret)
      {
        if (ret != RTC_OK)
          {
            m_sm.goTo(ERROR_STATE);
          }
      }

      Logger* m_logger;
      //! The last callback raised; cleared by the next one that returns.
      std::atomic<bool> m_faulty;
    };

    /*!
     * One participant: the reference under which it joined (to find it
     * again) and its driver. An entry is created once and shared by every
     * version of the participant list, so its state survives changes of
     * the list.
     */
    struct VELA_API Comp
    {
      Comp(LightweightRTObject_ptr ref, Corbel::DataFlowComponent_ptr dfp,
           ExecutionContextHandle_t id, Logger* logger);
      ~Comp();
      Comp(const Comp&) = delete;
      Comp& operator=(const Comp&) = delete;

      LightweightRTObject_var ref;
      DFP<Corbel::DataFlowComponent_var> sm;
      //! Set when the entry leaves the list; a pass that still holds the
      //! old list skips it.
      std::atomic<bool> removed;
    };

    typedef std::shared_ptr<Comp> CompPtr;
    //! One version of the participant list; never changed once published.
    typedef std::vector<CompPtr> CompList;

    //! True for the entry whose ref is equivalent to the reference given.
    struct VELA_API find_comp
    {
      explicit find_comp(LightweightRTObject_ptr comp);
      bool operator()(const CompPtr& comp);
      LightweightRTObject_var m_comp;
    };

    //! True for the profile's participant equivalent to the reference
    //! given.
    struct VELA_API find_participant
    {
      explicit find_participant(RTObject_ptr comp);
      bool operator()(RTObject_ptr comp);
      RTObject_var m_comp;
    };

    struct invoke_on_startup
    {
      void operator()(const CompPtr& comp) { comp->sm.on_startup(); }
    };
    struct invoke_on_shutdown
    {
      void operator()(const CompPtr& comp) { comp->sm.on_shutdown(); }
    };
    struct invoke_on_rate_changed
    {
      void operator()(const CompPtr& comp) { comp->sm.on_rate_changed(); }
    };
    struct invoke_worker
    {
      void operator()(const CompPtr& comp) { comp->sm.worker(); }
    };

    //! The gate of the thread loop.
    struct Worker
    {
      Worker() : cond(mutex), running(false) {}
      //! Guards running; the thread waits here while the context is
      //! stopped.
      plinth::Mutex mutex;
      plinth::Condition<plinth::Mutex> cond;
      //! Passes run while it is true.
      bool running;
    };

    /*!
     * One pass: steps every participant of the current list, in order, on
     * the calling thread. Passes never overlap (m_passMutex). With
     * whileRunning the pass steps participants only while the context is
     * started, so a pass that meets a stop ends at once. A pass asked for
     * from inside a pass (a callback that ticks its own context) does
     * nothing.
     */
    void runPass(bool whileRunning);
    //! The current participant list.
    std::shared_ptr<const CompList> participantList();
    //! The first entry for comp, or null.
    CompPtr findComp(LightweightRTObject_ptr comp);
    //! Appends an entry (a new version of the list).
    void appendComp(const CompPtr& comp);
    //! Applies f to every participant, catching what each raises; false
    //! when one raised (logged with the operation's name).
    template <class Invoke>
    bool forEachParticipant(Invoke f, const char* operation);
    //! Sets the period and whether the thread sleeps; under m_profileMutex.
    void setPeriod(double seconds);
    /*!
     * Sleeps until the deadline of the next pass on the grid of whole
     * periods from last, the deadline of the pass that ran, and returns
     * it; a new rate moves it (whole new periods from last). A pass that
     * is late already gets the latest deadline that has passed and no
     * sleep: the ones before it are skipped, never made up. Returns at
     * once, with the time then, when there is no period or the context is
     * being destroyed.
     */
    std::chrono::steady_clock::time_point
    sleepUntilNextDeadline(std::chrono::steady_clock::time_point last);
    //! True on the thread that is running a pass of this context.
    bool onPassThread() const;
    //! Whether a pass can still come (a deactivation waits only then):
    //! here, while the context is started.
    virtual bool passCanCome() const;
    //! Logs the period and sets the reference and the profile; the rate is
    //! reported as given while the period is too short to wait for.
    void initProfile(double rate);
    /*!
     * Asks entry's machine to go from state from to state to; the next pass
     * applies it. BAD_PARAMETER without an entry (no participant),
     * PRECONDITION_NOT_MET when the machine is not in from.
     */
    ReturnCode_t requestTransition(const CompPtr& entry, LifeCycleState from, LifeCycleState to);

    // ---- fields --------------------------------------------------------------
    //! The participant list, replaced whole by every change. Guarded by
    //! m_compsMutex; a pass walks the version it took at its start.
    std::shared_ptr<const CompList> m_comps;
    Logger m_logger;
    //! The context is started.
    std::atomic<bool> m_running;
    //! The thread loops while it is true; cleared by the destructor.
    std::atomic<bool> m_alive;
    Worker m_worker;
    //! kind, rate, owner, participants, properties. Guarded by
    //! m_profileMutex.
    ExecutionContextProfile m_profile;
    //! Guards m_profile, m_period and m_noSleep.
    plinth::Mutex m_profileMutex;
    //! The period; read by the thread under m_sleepMutex as well.
    plinth::TimeValue m_period;
    //! The context's own reference.
    ExecutionContextService_var m_ref;
    //! True while the period is zero: the thread does not sleep.
    std::atomic<bool> m_noSleep;

  private:
    //! Where start and stop stand; start and stop each claim it, so that
    //! they never run twice at once.
    enum Control
    {
      STOPPED,
      STARTING,
      RUNNING,
      STOPPING
    };
    std::atomic<int> m_control;
    //! Guards the replacement of m_comps; held only to read or swap the
    //! pointer.
    std::mutex m_compsMutex;
    //! Held for a whole pass: passes never overlap, and stop and the
    //! destructor wait here for a pass in progress. Taken before
    //! m_compsMutex and the machines' mutexes; the pass makes its calls on
    //! participants under it.
    plinth::Mutex m_passMutex;
    //! The thread that runs a pass; default when none does. Written under
    //! m_passMutex.
    std::atomic<std::thread::id> m_passThread;
    //! The thread sleeps here between passes; guards the wake-up test.
    //! Taken after m_profileMutex (set_rate) and alone by the thread.
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepCond;
    //! Counts finished passes, so that a deactivation waits for a pass
    //! instead of sleeping blind; guarded by m_passDoneMutex, taken alone.
    std::uint64_t m_passesDone = 0;
    std::mutex m_passDoneMutex;
    std::condition_variable m_passDone;
  };
}

#endif
