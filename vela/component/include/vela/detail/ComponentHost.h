#ifndef VELA_DETAIL_COMPONENTHOST_H
#define VELA_DETAIL_COMPONENTHOST_H

// What a component asks of whoever made it. The manager implements it and
// hands itself, as this, to each component its factories make (through
// the component's constructor); a test hands a small one of its own. A
// component made without one (the ORB and POA constructor, a null manager)
// has none and does without: it makes no contexts and reports its end to
// no one.

#include <vela/ComponentRef.h>
#include <vela/detail/ECFactory.h>

#include <omniORB4/CORBA.h>

namespace RTC
{
  class ExecutionContextBase;
  class RTObject_impl;

  class ComponentHost : public ECFactoryRegistry
  {
  public:
    //! The ORB and root POA components are activated in; not duplicated,
    //! valid while the ORB runs.
    virtual CORBA::ORB_ptr hostOrb() = 0;
    virtual PortableServer::POA_ptr hostPoa() = 0;

    /*!
     * A new execution context of the kind ec_args names ("kind?rate=..."),
     * owned by the caller, whose release-later callback is set
     * (ExecutionContextBase::setReleaseLater); null, with the reason in
     * the host's log, when none can be made.
     */
    virtual ExecutionContextBase* makeContext(const char* ec_args) = 0;
    //! Takes over a context that may not be deleted on the current thread
    //! and releases it later on another.
    virtual void releaseContextLater(ExecutionContextBase* ec) = 0;

    //! A component reports that it has finalized itself: the host deletes
    //! it later, never from inside the component's own operation.
    virtual void componentFinished(RTObject_impl* comp) = 0;

    //! The component of this exact instance name, held; empty when there
    //! is none.
    virtual ComponentRef findComponent(const char* instance_name) = 0;

  protected:
    ~ComponentHost() = default;
  };
}

#endif
