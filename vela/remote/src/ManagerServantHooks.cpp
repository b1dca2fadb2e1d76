// The servant as the layers below it reach it (RemoteManagerHooks),
// registered when the runtime library loads.

#include <vela/detail/ManagerServant.h>
#include <vela/detail/RemoteManagerHooks.h>

namespace Vela
{
  namespace
  {
    class Hooks : public RTC::RemoteManagerHooks
    {
    public:
      Hooks() { setProcess(this); }
      ~Hooks() override { setProcess(nullptr); }

      void installCollectionMarks() override { ManagerServant::installCollectionMarks(); }
      ManagerServant* make() override { return new ManagerServant(); }
      Manager_ptr reference(const ManagerServant* servant) override { return servant->getObjRef(); }
      void leaveGroup(ManagerServant* servant) override { servant->leaveGroup(); }
    };

    Hooks g_hooks;
  }
}
