/*
 * Tells whether an object reference supports a given component interface, by narrowing it and
 * testing the result for nil.
 */
#include <vela/detail/RTC_Utils.h>

#include <vela/idl/Corbel.hh>
#include <vela/idl/RTC.hh>

namespace
{
  template <class Interface>
  bool supports(CORBA::Object_ptr obj)
  {
    if (CORBA::is_nil(obj))
      {
        return false;
      }
    // Narrowing may call the remote object, so a CORBA system exception can reach the caller; the
    // _var releases the reference that _narrow returns.
    typename Interface::_var_type narrowed = Interface::_narrow(obj);
    return !CORBA::is_nil(narrowed);
  }
}

namespace RTC_Utils
{
  bool isDataFlowComponent(CORBA::Object_ptr obj)
  {
    return supports<Corbel::DataFlowComponent>(obj);
  }

  bool isFsmParticipant(CORBA::Object_ptr obj)
  {
    return supports<RTC::FsmParticipant>(obj);
  }

  bool isFsmObject(CORBA::Object_ptr obj)
  {
    return supports<RTC::FsmObject>(obj);
  }

  bool isMultiModeObject(CORBA::Object_ptr obj)
  {
    return supports<RTC::MultiModeObject>(obj);
  }
} // namespace RTC_Utils
