// The periodic execution context: participants, their requests, start and
// stop, the rate, and the thread loop.

#include <vela/PeriodicExecutionContext.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/detail/ContextOwner.h>

#include "PeriodGrid.h"
#include <vela/detail/ExecutionContextInit.h>

#include <plinth/Guard.h>
#include <plinth/Time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace RTC
{
  namespace
  {
    //! The default period: one microsecond.
    const plinth::TimeValue kDefaultPeriod(0, 1);
    //! Handles of owned contexts lie below this; from here on they name
    //! contexts a component only takes part in.
    const ExecutionContextHandle_t kOwnedHandleLimit = 1000;
    //! Polls of the deactivation wait before it gives up.
    const int kDeactivationPolls = 1000;
    //! The longest a deactivation waits for a pass, whatever the rate.
    const std::chrono::seconds kDeactivationLimit(5);

    double seconds(std::chrono::steady_clock::duration d)
    {
      return std::chrono::duration<double>(d).count();
    }
  }

  // ---- participant drivers ------------------------------------------------------

  PeriodicExecutionContext::DFPBase::DFPBase(ExecutionContextHandle_t id) : m_id(id), m_sm(4)
  {
    m_sm.setListener(this);
    m_sm.setEntryAction(ACTIVE_STATE, &DFPBase::on_activated);
    m_sm.setDoAction(ACTIVE_STATE, &DFPBase::on_execute);
    m_sm.setPostDoAction(ACTIVE_STATE, &DFPBase::on_state_update);
    m_sm.setExitAction(ACTIVE_STATE, &DFPBase::on_deactivated);
    m_sm.setEntryAction(ERROR_STATE, &DFPBase::on_aborting);
    m_sm.setDoAction(ERROR_STATE, &DFPBase::on_error);
    m_sm.setExitAction(ERROR_STATE, &DFPBase::on_reset);

    StateHolder st;
    st.prev = INACTIVE_STATE;
    st.curr = INACTIVE_STATE;
    st.next = INACTIVE_STATE;
    m_sm.setStartState(st);
    m_sm.goTo(INACTIVE_STATE);
  }

  PeriodicExecutionContext::DFPBase::~DFPBase() = default;

  void PeriodicExecutionContext::DFPBase::worker()
  {
    m_sm.worker();
  }

  LifeCycleState PeriodicExecutionContext::DFPBase::get_state()
  {
    return m_sm.getState();
  }

  PeriodicExecutionContext::Comp::Comp(LightweightRTObject_ptr ref_,
                                       Corbel::DataFlowComponent_ptr dfp,
                                       ExecutionContextHandle_t id, Logger* logger)
    : ref(LightweightRTObject::_duplicate(ref_)),
      sm(Corbel::DataFlowComponent::_duplicate(dfp), id, logger),
      removed(false)
  {
  }

  PeriodicExecutionContext::Comp::~Comp() = default;

  PeriodicExecutionContext::find_comp::find_comp(LightweightRTObject_ptr comp)
    : m_comp(LightweightRTObject::_duplicate(comp))
  {
  }

  bool PeriodicExecutionContext::find_comp::operator()(const CompPtr& comp)
  {
    return comp->ref->_is_equivalent(m_comp);
  }

  PeriodicExecutionContext::find_participant::find_participant(RTObject_ptr comp)
    : m_comp(RTObject::_duplicate(comp))
  {
  }

  bool PeriodicExecutionContext::find_participant::operator()(RTObject_ptr comp)
  {
    return m_comp->_is_equivalent(comp);
  }

  // ---- construction ------------------------------------------------------------

  PeriodicExecutionContext::PeriodicExecutionContext()
    : m_comps(std::make_shared<const CompList>()),
      m_logger("periodic_ec"),
      m_running(false),
      m_alive(true),
      m_period(kDefaultPeriod),
      m_noSleep(false),
      m_control(STOPPED)
  {
    RTC_TRACE(m_logger, "PeriodicExecutionContext()");
    initProfile(1000000.0);
  }

  PeriodicExecutionContext::PeriodicExecutionContext(Corbel::DataFlowComponent_ptr, double rate)
    : m_comps(std::make_shared<const CompList>()),
      m_logger("periodic_ec"),
      m_running(false),
      m_alive(true),
      m_period(kDefaultPeriod),
      m_noSleep(false),
      m_control(STOPPED)
  {
    RTC_TRACE(m_logger, "PeriodicExecutionContext(owner, rate = %f)", rate);
    // Anything but a positive rate would give a negative or undefined
    // period.
    if (!(rate > 0.0))
      {
        rate = 1000000.0;
      }
    m_period = 1.0 / rate;
    m_noSleep = m_period.sign() == 0;
    initProfile(rate);
  }

  void PeriodicExecutionContext::initProfile(double rate)
  {
    RTC_DEBUG(m_logger, "Actual rate: %d [sec], %d [usec]", static_cast<int>(m_period.sec()),
              static_cast<int>(m_period.usec()));
    m_ref = _this();
    m_profile.kind = PERIODIC;
    // A rate whose period is too short to wait for is reported as asked.
    m_profile.rate = m_noSleep ? rate : 1.0 / static_cast<double>(m_period);
    m_profile.owner = RTObject::_nil();
    m_profile.participants.length(0);
    m_profile.properties.length(0);
  }

  PeriodicExecutionContext::~PeriodicExecutionContext()
  {
    RTC_TRACE(m_logger, "~PeriodicExecutionContext()");
    m_alive = false;
    {
      // The thread tests m_alive under this lock before it waits.
      plinth::Guard<plinth::Mutex> guard(m_worker.mutex);
      m_worker.cond.signal();
    }
    {
      std::lock_guard<std::mutex> guard(m_sleepMutex);
    }
    m_sleepCond.notify_all();
    {
      std::lock_guard<std::mutex> lock(m_passDoneMutex);
    }
    m_passDone.notify_all();
    wait();
    {
      // A pass that another thread runs (a tick) ends before the
      // participants go.
      plinth::Guard<plinth::Mutex> guard(m_passMutex);
    }
    {
      plinth::Guard<plinth::Mutex> guard(m_profileMutex);
      m_profile.owner = RTObject::_nil();
      m_profile.participants.length(0);
      m_profile.properties.length(0);
    }
    std::lock_guard<std::mutex> guard(m_compsMutex);
    m_comps.reset();
  }

  // ---- thread ------------------------------------------------------------------

  int PeriodicExecutionContext::open(void*)
  {
    RTC_TRACE(m_logger, "open()");
    const int ret = activate();
    if (ret != 0)
      {
        RTC_ERROR(m_logger, "The thread of the context could not be started: %d", ret);
      }
    return ret;
  }

  int PeriodicExecutionContext::close(unsigned long)
  {
    RTC_TRACE(m_logger, "close()");
    return 0;
  }

  int PeriodicExecutionContext::svc()
  {
    RTC_TRACE(m_logger, "svc()");
    // The ORB keeps a record of each thread it calls from; a thread it did
    // not start gets one made and freed for every collocated call (two a
    // pass) unless the thread holds one for its life.
    omni_thread::ensure_self orbThread;
    typedef std::chrono::steady_clock Clock;
    int count = 0;
    // The deadline of the pass that runs. The passes keep to a grid of
    // whole periods from the first pass after a start: a late wake-up or
    // an overrun skips the deadlines it missed and moves nothing, so the
    // mean period stays the set one.
    Clock::time_point deadline;
    bool onGrid = false;
    for (;;)
      {
        {
          plinth::Guard<plinth::Mutex> guard(m_worker.mutex);
          if (!m_worker.running)
            {
              onGrid = false;
            }
          while (m_alive && !m_worker.running)
            {
              m_worker.cond.wait();
            }
        }
        if (!m_alive)
          {
            break;
          }
        const Clock::time_point t0 = Clock::now();
        if (!onGrid)
          {
            deadline = t0;
            onGrid = true;
          }
        runPass(true);

        // About every thousandth pass reports its timing; the others read
        // the clock once.
        const bool report = count > 1000;
        Clock::time_point sleepStart;
        if (report)
          {
            const double exectime = seconds(Clock::now() - t0);
            double period;
            {
              std::lock_guard<std::mutex> guard(m_sleepMutex);
              period = static_cast<double>(m_period);
            }
            RTC_PARANOID(m_logger, "Period:    %f [s]", period);
            RTC_PARANOID(m_logger, "Execution: %f [s]", exectime);
            RTC_PARANOID(m_logger, "Sleep:     %f [s]", period - exectime);
            sleepStart = Clock::now();
            if (!m_noSleep)
              {
                RTC_PARANOID(m_logger, "sleeping...");
              }
          }
        deadline = sleepUntilNextDeadline(deadline);
        if (report)
          {
            RTC_PARANOID(m_logger, "Slept:     %f [s]", seconds(Clock::now() - sleepStart));
            count = 0;
          }
        ++count;
      }
    return 0;
  }

  std::chrono::steady_clock::time_point
  PeriodicExecutionContext::sleepUntilNextDeadline(std::chrono::steady_clock::time_point last)
  {
    typedef std::chrono::steady_clock Clock;
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    for (;;)
      {
        const Clock::time_point now = Clock::now();
        if (!m_alive || m_noSleep)
          {
            return now;
          }
        const Clock::time_point due =
          nextDeadline(last,
                       std::chrono::microseconds(
                         static_cast<std::int64_t>(m_period.sec()) * 1000000 + m_period.usec()),
                       now);
        if (due <= now)
          {
            return due;
          }
        // Woken early by a new rate or by the destructor; the loop looks
        // again.
        m_sleepCond.wait_until(lock, due);
      }
  }

  void PeriodicExecutionContext::runPass(bool whileRunning)
  {
    plinth::Guard<plinth::Mutex> guard(m_passMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (m_passThread.load() == self)
      {
        // Asked for by a callback of the pass in progress on this thread.
        return;
      }
    m_passThread = self;
    const std::shared_ptr<const CompList> comps = participantList();
    if (comps)
      {
        for (const CompPtr& comp : *comps)
          {
            if (whileRunning && !m_running)
              {
                break;
              }
            if (!comp->removed)
              {
                invoke_worker()(comp);
              }
          }
      }
    m_passThread = std::thread::id();
    {
      std::lock_guard<std::mutex> lock(m_passDoneMutex);
      ++m_passesDone;
    }
    m_passDone.notify_all();
  }

  bool PeriodicExecutionContext::mayBeDestroyedHere()
  {
    return !onPassThread() && !isOwnThread();
  }

  bool PeriodicExecutionContext::passCanCome() const
  {
    return m_running;
  }

  bool PeriodicExecutionContext::onPassThread() const
  {
    return m_passThread.load() == std::this_thread::get_id();
  }

  // ---- participant list ----------------------------------------------------------

  std::shared_ptr<const PeriodicExecutionContext::CompList>
  PeriodicExecutionContext::participantList()
  {
    std::lock_guard<std::mutex> guard(m_compsMutex);
    return m_comps;
  }

  PeriodicExecutionContext::CompPtr PeriodicExecutionContext::findComp(LightweightRTObject_ptr comp)
  {
    const std::shared_ptr<const CompList> comps = participantList();
    if (!comps)
      {
        return CompPtr();
      }
    find_comp same(comp);
    const auto it = std::find_if(comps->begin(), comps->end(),
                                 [&same](const CompPtr& c) { return !c->removed && same(c); });
    return it == comps->end() ? CompPtr() : *it;
  }

  void PeriodicExecutionContext::appendComp(const CompPtr& comp)
  {
    std::lock_guard<std::mutex> guard(m_compsMutex);
    auto list = std::make_shared<CompList>(m_comps ? *m_comps : CompList());
    list->push_back(comp);
    m_comps = std::move(list);
  }

  template <class Invoke>
  bool PeriodicExecutionContext::forEachParticipant(Invoke f, const char* operation)
  {
    bool ok = true;
    const std::shared_ptr<const CompList> comps = participantList();
    if (!comps)
      {
        return ok;
      }
    for (const CompPtr& comp : *comps)
      {
        if (comp->removed)
          {
            continue;
          }
        try
          {
            f(comp);
          }
        catch (const CORBA::Exception& e)
          {
            RTC_ERROR(m_logger, "%s: a participant raised %s", operation, e._name());
            ok = false;
          }
        catch (const std::exception& e)
          {
            RTC_ERROR(m_logger, "%s: a participant raised %s", operation, e.what());
            ok = false;
          }
        catch (...)
          {
            RTC_ERROR(m_logger, "%s: a participant raised an unknown exception", operation);
            ok = false;
          }
      }
    return ok;
  }

  // ---- start, stop, rate ----------------------------------------------------------

  CORBA::Boolean PeriodicExecutionContext::is_running()
  {
    RTC_TRACE(m_logger, "is_running()");
    return m_running;
  }

  ReturnCode_t PeriodicExecutionContext::start()
  {
    RTC_TRACE(m_logger, "start()");
    int expected = STOPPED;
    if (!m_control.compare_exchange_strong(expected, STARTING))
      {
        return PRECONDITION_NOT_MET;
      }
    // A participant that raises (one whose process has gone, say) is
    // reported, but does not keep the context from driving the others.
    const bool ok = forEachParticipant(invoke_on_startup(), "start()");
    m_running = true;
    {
      plinth::Guard<plinth::Mutex> guard(m_worker.mutex);
      m_worker.running = true;
      m_worker.cond.signal();
    }
    if (open(nullptr) != 0)
      {
        // No thread, so no pass: the context is not started.
        m_running = false;
        {
          plinth::Guard<plinth::Mutex> guard(m_worker.mutex);
          m_worker.running = false;
        }
        m_control = STOPPED;
        return RTC_ERROR;
      }
    m_control = RUNNING;
    return ok ? RTC_OK : RTC_ERROR;
  }

  ReturnCode_t PeriodicExecutionContext::stop()
  {
    RTC_TRACE(m_logger, "stop()");
    int expected = RUNNING;
    if (!m_control.compare_exchange_strong(expected, STOPPING))
      {
        return PRECONDITION_NOT_MET;
      }
    m_running = false;
    {
      plinth::Guard<plinth::Mutex> guard(m_worker.mutex);
      m_worker.running = false;
    }
    {
      // A deactivation waiting for a pass stops waiting.
      std::lock_guard<std::mutex> lock(m_passDoneMutex);
    }
    m_passDone.notify_all();
    {
      // A pass in progress sees the flag at its next participant and ends;
      // from here on no participant is stepped until the next start. On
      // the pass's own thread (a callback stops its context) the lock is
      // ours already and the pass stops after that callback.
      plinth::Guard<plinth::Mutex> guard(m_passMutex);
    }
    const bool ok = forEachParticipant(invoke_on_shutdown(), "stop()");
    m_control = STOPPED;
    return ok ? RTC_OK : RTC_ERROR;
  }

  CORBA::Double PeriodicExecutionContext::get_rate()
  {
    RTC_TRACE(m_logger, "get_rate()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return m_profile.rate;
  }

  ReturnCode_t PeriodicExecutionContext::set_rate(CORBA::Double rate)
  {
    RTC_TRACE(m_logger, "set_rate(%f)", rate);
    if (!(rate > 0.0))
      {
        return BAD_PARAMETER;
      }
    plinth::TimeValue period;
    {
      plinth::Guard<plinth::Mutex> guard(m_profileMutex);
      m_profile.rate = rate;
      setPeriod(1.0 / rate);
      period = m_period;
    }
    const bool ok = forEachParticipant(invoke_on_rate_changed(), "set_rate()");
    RTC_DEBUG(m_logger, "Actual rate: %d [sec], %d [usec]", static_cast<int>(period.sec()),
              static_cast<int>(period.usec()));
    return ok ? RTC_OK : RTC_ERROR;
  }

  void PeriodicExecutionContext::setPeriod(double seconds)
  {
    {
      std::lock_guard<std::mutex> guard(m_sleepMutex);
      m_period = seconds;
      // A period too short to wait for; a later, longer one sleeps again.
      m_noSleep = m_period.sign() == 0;
    }
    m_sleepCond.notify_all();
  }

  // ---- participants ---------------------------------------------------------------

  ReturnCode_t PeriodicExecutionContext::add_component(LightweightRTObject_ptr comp)
  {
    RTC_TRACE(m_logger, "add_component()");
    if (CORBA::is_nil(comp))
      {
        return BAD_PARAMETER;
      }
    try
      {
        Corbel::DataFlowComponent_var dfp = Corbel::DataFlowComponent::_narrow(comp);
        RTObject_var rtobj = RTObject::_narrow(comp);
        if (CORBA::is_nil(dfp) || CORBA::is_nil(rtobj))
          {
            return BAD_PARAMETER;
          }
        // No lock is held across this call: the component may call back.
        const ExecutionContextHandle_t id = comp->attach_context(m_ref);
        appendComp(std::make_shared<Comp>(comp, dfp, id, &m_logger));
        plinth::Guard<plinth::Mutex> guard(m_profileMutex);
        CORBA_SeqUtil::push_back(m_profile.participants, rtobj._retn());
      }
    catch (const CORBA::Exception& e)
      {
        RTC_ERROR(m_logger, "add_component(): %s", e._name());
        return BAD_PARAMETER;
      }
    return RTC_OK;
  }

  ReturnCode_t PeriodicExecutionContext::remove_component(LightweightRTObject_ptr comp)
  {
    RTC_TRACE(m_logger, "remove_component()");
    CompPtr entry;
    {
      // Found and taken out in one step, so that two removals of the same
      // component take out two entries, not one twice.
      std::lock_guard<std::mutex> guard(m_compsMutex);
      if (m_comps)
        {
          const auto it = std::find_if(m_comps->begin(), m_comps->end(), find_comp(comp));
          if (it != m_comps->end())
            {
              entry = *it;
              auto list = std::make_shared<CompList>(*m_comps);
              list->erase(list->begin() + (it - m_comps->begin()));
              entry->removed = true;
              m_comps = std::move(list);
            }
        }
    }
    if (!entry)
      {
        RTC_TRACE(m_logger, "remove_component(): no RTC found in this context.");
        return BAD_PARAMETER;
      }
    try
      {
        entry->ref->detach_context(entry->sm.m_id);
      }
    catch (const CORBA::Exception& e)
      {
        // A participant that cannot be told (its process has gone) leaves
        // all the same.
        RTC_WARN(m_logger, "remove_component(): detach_context raised %s", e._name());
      }
    RTC_TRACE(m_logger, "remove_component(): an RTC removed from this context.");

    RTObject_var rtobj;
    try
      {
        rtobj = RTObject::_narrow(comp);
      }
    catch (const CORBA::Exception&)
      {
        rtobj = RTObject::_nil();
      }
    if (CORBA::is_nil(rtobj))
      {
        RTC_ERROR(m_logger, "Invalid object reference.");
        return RTC_ERROR;
      }
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    CORBA_SeqUtil::erase_if(m_profile.participants, find_participant(rtobj));
    return RTC_OK;
  }

  ReturnCode_t PeriodicExecutionContext::activate_component(LightweightRTObject_ptr comp)
  {
    RTC_TRACE(m_logger, "activate_component()");
    return requestTransition(findComp(comp), INACTIVE_STATE, ACTIVE_STATE);
  }

  ReturnCode_t PeriodicExecutionContext::deactivate_component(LightweightRTObject_ptr comp)
  {
    RTC_TRACE(m_logger, "deactivate_component()");
    const CompPtr entry = findComp(comp);
    const ReturnCode_t requested = requestTransition(entry, ACTIVE_STATE, INACTIVE_STATE);
    if (requested != RTC_OK)
      {
        return requested;
      }

    // Only a pass applies the request. No pass can come while this call
    // waits when the context is stopped, or when the call comes from a
    // pass of this context (a callback deactivating a participant): then
    // it does not wait, and the request stays for the next pass. Otherwise
    // it waits for passes, at most ten periods per poll, 1001 polls, and
    // never longer than kDeactivationLimit.
    if (!onPassThread() && passCanCome())
      {
        const double usec = 10000000.0 / get_rate();
        RTC_PARANOID(m_logger, "Sleep time is %f [us]", usec);
        typedef std::chrono::steady_clock Clock;
        const auto interval = std::chrono::microseconds(
          usec >= 1e12 ? static_cast<std::int64_t>(1e12) : static_cast<std::int64_t>(usec));
        const Clock::time_point limit = Clock::now() + kDeactivationLimit;
        std::unique_lock<std::mutex> lock(m_passDoneMutex);
        for (int count = 0; entry->sm.m_sm.isIn(ACTIVE_STATE); ++count)
          {
            RTC_TRACE(m_logger, "Waiting to be the INACTIVE state %d %f", count,
                      static_cast<double>(plinth::gettimeofday()));
            if (count > kDeactivationPolls || Clock::now() >= limit || !passCanCome() || !m_alive)
              {
                RTC_ERROR(m_logger, "The component is not responding.");
                break;
              }
            const std::uint64_t seen = m_passesDone;
            const Clock::time_point until = std::min(limit, Clock::now() + interval);
            m_passDone.wait_until(lock, until, [this, seen] {
              return m_passesDone != seen || !passCanCome() || !m_alive;
            });
          }
      }
    if (entry->sm.m_sm.isIn(INACTIVE_STATE))
      {
        RTC_TRACE(m_logger, "The component has been properly deactivated.");
        return RTC_OK;
      }
    RTC_ERROR(m_logger, "The component could not be deactivated.");
    return RTC_ERROR;
  }

  ReturnCode_t PeriodicExecutionContext::reset_component(LightweightRTObject_ptr comp)
  {
    RTC_TRACE(m_logger, "reset_component()");
    return requestTransition(findComp(comp), ERROR_STATE, INACTIVE_STATE);
  }

  ReturnCode_t PeriodicExecutionContext::requestTransition(const CompPtr& entry,
                                                           LifeCycleState from, LifeCycleState to)
  {
    if (!entry)
      {
        return BAD_PARAMETER;
      }
    // Checked and set in one step: a pass may set the error state between
    // a separate check and set, and the request would overwrite it.
    return entry->sm.m_sm.requestChange(from, to) ? RTC_OK : PRECONDITION_NOT_MET;
  }

  LifeCycleState PeriodicExecutionContext::get_component_state(LightweightRTObject_ptr comp)
  {
    RTC_TRACE(m_logger, "get_component_state()");
    const CompPtr entry = findComp(comp);
    return entry ? entry->sm.get_state() : CREATED_STATE;
  }

  ExecutionKind PeriodicExecutionContext::get_kind()
  {
    RTC_TRACE(m_logger, "get_kind()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return m_profile.kind;
  }

  ExecutionContextProfile* PeriodicExecutionContext::get_profile()
  {
    RTC_TRACE(m_logger, "get_profile()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return new ExecutionContextProfile(m_profile);
  }

  // ---- framework operations -----------------------------------------------------------

  // bindComponent(RTObject_impl*), which hands the component to this as
  // its ContextOwner, is defined with the component servant.
  ReturnCode_t PeriodicExecutionContext::bindOwner(ContextOwner* rtc)
  {
    RTC_TRACE(m_logger, "bindComponent()");
    if (rtc == nullptr)
      {
        return BAD_PARAMETER;
      }
    try
      {
        RTObject_var comp = RTObject::_duplicate(rtc->contextOwnerRef());
        Corbel::DataFlowComponent_var dfp = Corbel::DataFlowComponent::_narrow(comp);
        if (CORBA::is_nil(dfp))
          {
            RTC_ERROR(m_logger, "bindComponent(): the component has no data-flow interface");
            return BAD_PARAMETER;
          }
        const ExecutionContextHandle_t id = rtc->bindOwnedContext(m_ref);
        if (id < 0 || id >= kOwnedHandleLimit)
          {
            RTC_ERROR(m_logger, "bindContext returns invalid id: %d", static_cast<int>(id));
            return RTC_ERROR;
          }
        RTC_DEBUG(m_logger, "bindContext returns id = %d", static_cast<int>(id));
        appendComp(std::make_shared<Comp>(comp, dfp, id, &m_logger));
        plinth::Guard<plinth::Mutex> guard(m_profileMutex);
        m_profile.owner = RTObject::_duplicate(comp);
      }
    catch (const CORBA::Exception& e)
      {
        RTC_ERROR(m_logger, "bindComponent(): %s", e._name());
        return RTC_ERROR;
      }
    return RTC_OK;
  }

  ExecutionContextService_ptr PeriodicExecutionContext::getObjRef()
  {
    return m_ref.in();
  }
}

bool RTC::PeriodicExecutionContextRegister(ECFactoryRegistry& registry)
{
  return registry.addECFactory("PeriodicExecutionContext", ECCreate<PeriodicExecutionContext>,
                               ECDelete<PeriodicExecutionContext>);
}
