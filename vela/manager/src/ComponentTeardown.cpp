#include "ComponentTeardown.h"

#include <vela/RTObject.h>

namespace RTC
{
  void takeDownComponent(RTObject_impl* comp)
  {
    try
      {
        comp->finalizePorts();
        comp->finalizeContexts();
      }
    catch (...)
      {
        // What could be released is released; the POA step still runs.
      }
    try
      {
        // By reference, not by servant: asking the root POA for the id of
        // a servant that is not active would activate it again.
        PortableServer::POA_var poa = comp->_default_POA();
        PortableServer::ObjectId_var oid = poa->reference_to_id(comp->getObjRef());
        poa->deactivate_object(oid);
      }
    catch (...)
      {
        // Not active any more (the usual case), or no POA left.
      }
  }
}
