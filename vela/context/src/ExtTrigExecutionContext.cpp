// The externally triggered execution context: one pass per tick, on the
// context's own thread.

#include <vela/ExtTrigExecutionContext.h>

#include <vela/detail/ExecutionContextInit.h>

#include <plinth/Guard.h>

namespace RTC
{
  ExtTrigExecutionContext::ExtTrigExecutionContext() : PeriodicExecutionContext()
  {
    m_logger.setName("exttrig_ec");
  }

  ExtTrigExecutionContext::~ExtTrigExecutionContext()
  {
    // The thread waits on this class's worker, which goes away before the
    // periodic context's destructor runs: end the thread here.
    m_alive = false;
    {
      plinth::Guard<plinth::Mutex> guard(m_worker.mutex);
      m_worker.cond.signal();
    }
    wait();
  }

  void ExtTrigExecutionContext::tick()
  {
    RTC_TRACE(m_logger, "tick()");
    plinth::Guard<plinth::Mutex> guard(m_worker.mutex);
    m_worker.called = true;
    m_worker.cond.signal();
  }

  ReturnCode_t ExtTrigExecutionContext::start()
  {
    const ReturnCode_t ret = PeriodicExecutionContext::start();
    if (ret == RTC_OK)
      {
        // A tick that came while the context was stopped runs now.
        plinth::Guard<plinth::Mutex> guard(m_worker.mutex);
        m_worker.cond.signal();
      }
    return ret;
  }

  int ExtTrigExecutionContext::svc()
  {
    RTC_TRACE(m_logger, "svc()");
    // The ORB keeps a record of each thread it calls from; a thread it did
    // not start gets one made and freed for every collocated call (two a
    // pass) unless the thread holds one for its life.
    omni_thread::ensure_self orbThread;
    for (;;)
      {
        {
          plinth::Guard<plinth::Mutex> guard(m_worker.mutex);
          while (m_alive && !(m_worker.called && m_running))
            {
              m_worker.cond.wait();
            }
          if (!m_alive)
            {
              break;
            }
          m_worker.called = false;
        }
        // Outside the worker lock, so that a tick during the pass is
        // recorded at once (and leads to one more pass) instead of waiting
        // for the pass to end.
        runPass(true);
      }
    return 0;
  }
}

bool RTC::ExtTrigExecutionContextRegister(ECFactoryRegistry& registry)
{
  return registry.addECFactory("ExtTrigExecutionContext", ECCreate<ExtTrigExecutionContext>,
                               ECDelete<ExtTrigExecutionContext>);
}
