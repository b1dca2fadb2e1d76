#ifndef VELA_EXECUTIONCONTEXTBASE_H
#define VELA_EXECUTIONCONTEXTBASE_H

#include <vela/Export.h>
#include <vela/detail/ServantLifetime.h>
#include <vela/idl/Corbel.hh>

#include <functional>
#include <mutex>

namespace RTC
{
  class RTObject_impl;

  /*!
   * The base of every execution context: a servant of
   * Corbel::ExtTrigExecutionContextService (and so of
   * RTC::ExecutionContextService), inherited virtually so that the context
   * kinds share one servant sub-object.
   *
   * The kinds implement the CORBA operations and the two framework
   * operations below. tick does nothing unless a kind overrides it.
   *
   * The POA's hold on the servant is counted (_add_ref, _remove_ref; the
   * owner's own hold is not): its owner ends it with release, which
   * deactivates it and deletes it once no request runs in it. Code that
   * deletes a context directly deactivates it first and deletes it
   * through this class once the POA has let go of it.
   */
  class VELA_API ExecutionContextBase : public virtual POA_Corbel::ExtTrigExecutionContextService
  {
  public:
    ~ExecutionContextBase() override;

    /*!
     * Makes rtc the owner of this context and lets the context drive it
     * like its other participants. BAD_PARAMETER for a null pointer,
     * RTC_ERROR when the component refuses the binding, else RTC_OK.
     */
    virtual ReturnCode_t bindComponent(RTObject_impl* rtc) = 0;

    //! The context's own reference, not duplicated: a caller that keeps it
    //! duplicates it.
    virtual ExecutionContextService_ptr getObjRef() = 0;

    //! Returns at once; the externally triggered kinds override it.
    void tick() override;

    //! Count the POA's hold on the servant (see ServantLifetime); the
    //! POA never deletes it.
    void _add_ref() override;
    void _remove_ref() override;

    /*!
     * The owner's end of a context it has stopped: deactivated in its POA
     * (by its reference) and deleted once no request runs in it. With
     * wait, the requests still in it are waited for within a bound
     * (wait_bounds::kServant, logged at WARN after kServantReport): the owner's exit, while the ORB runs.
     * Without it nothing is waited for (an owner going inside the POA's
     * destruction). A request that outlives the bound keeps the context
     * (logged at ERROR); the POA's last _remove_ref deletes it when that
     * request ends. Called where the context may not be deleted (its own
     * thread, its pass: mayBeDestroyedHere), and when the last request
     * ends there, the context is handed to its release-later callback
     * (setReleaseLater; the manager's clean-up for a context the manager
     * made), which deletes it later on another thread. A context with no
     * callback is kept then (logged at ERROR): deleting it there would
     * free the pass still running. True when deleted at once.
     */
    bool release(bool wait);

    //! Takes over a context that may not be deleted on the current thread
    //! and releases it later on another.
    typedef std::function<void(ExecutionContextBase*)> ReleaseLater;
    /*!
     * Sets who releases the context later (see release): whoever creates
     * or binds it, the manager for the contexts it makes. Set it before
     * the context is released; an empty one removes it.
     */
    void setReleaseLater(ReleaseLater releaseLater);

    //! False where the context must not be deleted (its own thread, a
    //! pass of it on the stack); true here.
    virtual bool mayBeDestroyedHere();

  private:
    //! Deletes it here, or hands it to its release-later callback.
    void destroy();
    //! Hands the context to its release-later callback, or keeps it.
    void releaseLater();

    ServantLifetime m_lifetime{wait_bounds::kServant};
    //! Guards m_releaseLater, set by the creator and read by the thread
    //! that ends the context; never held while the callback runs.
    std::mutex m_releaseLaterMutex;
    ReleaseLater m_releaseLater;
  };

  //! Creates a context of kind T, for an execution-context factory.
  template <class T>
  ExecutionContextBase* ECCreate()
  {
    return new T();
  }

  //! Deletes a context made by ECCreate<T>; null is ignored.
  template <class T>
  void ECDelete(ExecutionContextBase* ec)
  {
    delete ec;
  }
}

#endif
