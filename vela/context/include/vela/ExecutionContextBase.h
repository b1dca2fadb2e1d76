#ifndef VELA_EXECUTIONCONTEXTBASE_H
#define VELA_EXECUTIONCONTEXTBASE_H

#include <vela/Export.h>
#include <vela/idl/Corbel.hh>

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
   * Whoever deletes a context deactivates its servant in the POA first and
   * deletes it through this class.
   */
  class VELA_API ExecutionContextBase
    : public virtual POA_Corbel::ExtTrigExecutionContextService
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
