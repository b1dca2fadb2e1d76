#ifndef VELA_RTOBJECT_H
#define VELA_RTOBJECT_H

// The component servant, reduced to what the execution contexts call on
// it: its own reference and the binding of an owning context.

#include <vela/Export.h>
#include <vela/idl/Corbel.hh>

namespace RTC
{
  class VELA_API RTObject_impl : public POA_Corbel::DataFlowComponent
  {
  public:
    //! The component's own reference, not duplicated.
    RTObject_ptr getObjRef()
    {
      return m_selfRef.in();
    }

    /*!
     * Records a context that owns this component and returns its id: the
     * index of the first free slot of the owned list, or of a new slot at
     * its end; -1 when the reference is not an execution-context service.
     */
    ExecutionContextHandle_t bindContext(ExecutionContext_ptr exec_context)
    {
      ExecutionContextService_var ecs = ExecutionContextService::_narrow(exec_context);
      if (CORBA::is_nil(ecs))
        {
          return -1;
        }
      const CORBA::ULong len = m_ownedContexts.length();
      for (CORBA::ULong i = 0; i < len; ++i)
        {
          if (CORBA::is_nil(m_ownedContexts[i]))
            {
              m_ownedContexts[i] = ecs._retn();
              return static_cast<ExecutionContextHandle_t>(i);
            }
        }
      m_ownedContexts.length(len + 1);
      m_ownedContexts[len] = ecs._retn();
      return static_cast<ExecutionContextHandle_t>(len);
    }

  protected:
    RTObject_var m_selfRef;
    ExecutionContextServiceList m_ownedContexts;
  };
}

#endif
