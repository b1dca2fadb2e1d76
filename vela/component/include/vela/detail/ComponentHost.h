#ifndef VELA_DETAIL_COMPONENTHOST_H
#define VELA_DETAIL_COMPONENTHOST_H

// What a component asks of whoever made it. The manager implements it and
// hands itself, as this, to each component its factories make (through
// the component's constructor); a test hands a small one of its own. A
// component made without one (the ORB and POA constructor, a null manager)
// asks the process's default host (ComponentHost::process(): the process's
// manager) for its execution context, and reports its end to no one.

#include <vela/ComponentRef.h>
#include <vela/detail/ECFactory.h>

#include <vela/Export.h>

#include <omniORB4/CORBA.h>

#include <string>

namespace RTC
{
  class ExecutionContextBase;
  class RTObject_impl;

  class VELA_API ComponentHost : public ECFactoryRegistry
  {
  public:
    /*!
     * The process's default host, which a component made without a host
     * of its own asks for its execution context: the registered one; with
     * none registered, the process's manager (Manager::instance(), which
     * creates and starts it when there is none yet). Null once the
     * process's manager has shut down, and on the thread that is building
     * the manager object. Defined with the manager, so that this layer
     * needs no manager; it may take as long as a manager's start-up, so
     * call it with no lock held.
     */
    static ComponentHost* process();
    //! The registered default host, or null; never makes a manager.
    static ComponentHost* registered();
    /*!
     * Registers the process's default host; null clears it. The manager
     * registers itself once its start-up steps are over and clears the
     * registration at the end of its shutdown; a program or a test may
     * register a host of its own, which must outlive every component that
     * may still ask it.
     */
    static void setProcess(ComponentHost* host);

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

    /*!
     * The value the host hands each component it makes for one of its
     * properties ("exec_cxt.periodic.type", "exec_cxt.periodic.rate"): a
     * component that the host did not make takes it from here for a key
     * it has no value for. Empty when the host has none (the default).
     */
    virtual std::string componentDefault(const std::string& key);
    /*!
     * A component that the host did not make has its context from here
     * (beginOutsideUse, once its context is made) and has let it go again
     * (endOutsideUse, once its contexts are released). A host that ends
     * itself when it holds no component of its own (the manager's
     * "manager.shutdown_on_nortcs") does not while such a component uses
     * it. Each begin is followed by one end. Nothing by default.
     */
    virtual void beginOutsideUse();
    virtual void endOutsideUse();

  protected:
    ~ComponentHost() = default;
  };
}

#endif
