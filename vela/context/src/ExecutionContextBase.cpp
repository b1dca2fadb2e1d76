#include <vela/ExecutionContextBase.h>

#include <vela/Logger.h>
#include <vela/Manager.h>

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
        Manager::instance().releaseContextLater(this);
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
        Manager::instance().releaseContextLater(this);
      }
  }
}
