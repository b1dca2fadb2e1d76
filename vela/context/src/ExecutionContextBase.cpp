#include <vela/ExecutionContextBase.h>

#include <vela/Logger.h>

namespace RTC
{
  ExecutionContextBase::~ExecutionContextBase() = default;

  void ExecutionContextBase::tick()
  {
  }

  void ExecutionContextBase::_add_ref()
  {
    m_lifetime.add();
  }

  void ExecutionContextBase::_remove_ref()
  {
    m_lifetime.remove();
  }

  bool ExecutionContextBase::mayBeDestroyedHere()
  {
    return true;
  }

  bool ExecutionContextBase::release(bool wait)
  {
    Logger logger("ExecutionContext");
    // By reference: asking the POA for the id of a servant that is not
    // active would activate it again. No POA left (the ORB has gone):
    // nothing holds the context any more.
    PortableServer::POA_var poa;
    PortableServer::ObjectId_var id;
    try
      {
        poa = _default_POA();
        id = poa->reference_to_id(getObjRef());
      }
    catch (...)
      {
        poa = PortableServer::POA::_nil();
      }
    const PortableServer::ObjectId* oid = CORBA::is_nil(poa) ? nullptr : &id.in();
    if (!mayBeDestroyedHere())
      {
        // Out of the POA now, waited for and deleted off this thread.
        ServantLifetime::deactivate(poa.in(), oid, logger, "execution context");
        releaseLater();
        return false;
      }
    const auto free = [this] { destroy(); };
    return wait ? m_lifetime.release(poa.in(), oid, logger, "execution context", free)
                : m_lifetime.drop(poa.in(), oid, logger, "execution context", free);
  }

  void ExecutionContextBase::destroy()
  {
    // The last request may end on the context's own thread (a component's
    // callback in its pass calling the context through its reference).
    if (mayBeDestroyedHere())
      {
        delete this;
      }
    else
      {
        releaseLater();
      }
  }

  void ExecutionContextBase::setReleaseLater(ReleaseLater releaseLater)
  {
    std::lock_guard<std::mutex> guard(m_releaseLaterMutex);
    m_releaseLater = std::move(releaseLater);
  }

  void ExecutionContextBase::releaseLater()
  {
    ReleaseLater later;
    {
      std::lock_guard<std::mutex> guard(m_releaseLaterMutex);
      later = m_releaseLater;
    }
    if (later)
      {
        later(this);
        return;
      }
    // Nobody can end it off this thread: a thread started here to do so
    // could not be joined by anyone. Kept, as a servant whose request
    // outlives its bound is.
    Logger logger("ExecutionContext");
    RTC_ERROR(logger, "An execution context released on its own thread has no one to release "
                      "it later; it is kept.");
  }
}
