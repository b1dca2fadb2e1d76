#ifndef VELA_RTC_UTILS_H
#define VELA_RTC_UTILS_H

// Whether an object reference supports one of the optional component
// interfaces. Each check narrows the reference; for a remote reference whose
// type the local ORB cannot tell, that asks the object, and a CORBA system
// exception from it reaches the caller. A nil reference supports nothing.

#include <vela/Export.h>

#include <omniORB4/CORBA.h>

namespace RTC_Utils
{
  // The framework's own data-flow component interface (Corbel), which every
  // component of this framework implements; the plain RTC one is not enough.
  VELA_API bool isDataFlowComponent(CORBA::Object_ptr obj);
  VELA_API bool isFsmParticipant(CORBA::Object_ptr obj);
  VELA_API bool isFsmObject(CORBA::Object_ptr obj);
  VELA_API bool isMultiModeObject(CORBA::Object_ptr obj);
} // namespace RTC_Utils

#endif
