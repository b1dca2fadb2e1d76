// The servant as the layers below it reach it (RemoteManagerHooks); the
// manager registers these hooks while it starts.

#include <vela/detail/ManagerServant.h>
#include <vela/detail/RemoteManagerHooks.h>

namespace Vela
{
  namespace
  {
    class Hooks : public RTC::RemoteManagerHooks
    {
    public:
      void installCollectionMarks() override { ManagerServant::installCollectionMarks(); }
      ManagerServant* make() override { return new ManagerServant(); }
      Manager_ptr reference(const ManagerServant* servant) override { return servant->getObjRef(); }
      void leaveGroup(ManagerServant* servant) override { servant->leaveGroup(); }
    };
  }
}

namespace RTC
{
  RemoteManagerHooks* RemoteManagerHooks::servantHooks()
  {
    // Never destroyed: request threads may still use it at exit.
    static RemoteManagerHooks* const hooks = new Vela::Hooks();
    return hooks;
  }
}
