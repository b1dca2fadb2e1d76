#ifndef VELA_DETAIL_REMOTEMANAGERHOOKS_H
#define VELA_DETAIL_REMOTEMANAGERHOOKS_H

#include <vela/Export.h>
#include <vela/idl/Manager.hh>

namespace Vela
{
  class ManagerServant;
}

namespace RTC
{
  /*!
   * What the layers below the remote manager servant use of it. The
   * servant (Vela::ManagerServant, vela/remote) drives the whole manager
   * and so sits above it; the manager still makes it at start-up, binds it
   * in the name servers and writes its reference, and the naming binds it.
   * vela/remote registers its hooks when the runtime library loads; with
   * none, the manager runs without a remote interface.
   */
  class VELA_API RemoteManagerHooks
  {
  public:
    virtual ~RemoteManagerHooks();

    //! Before the ORB serves a request (ManagerServant::installCollectionMarks).
    virtual void installCollectionMarks() = 0;
    //! A new servant, activated; owned by the caller.
    virtual Vela::ManagerServant* make() = 0;
    //! The servant's own reference, not duplicated (getObjRef).
    virtual Vela::Manager_ptr reference(const Vela::ManagerServant* servant) = 0;
    virtual void leaveGroup(Vela::ManagerServant* servant) = 0;

    //! The registered hooks; null when none are.
    static RemoteManagerHooks* process();
    static void setProcess(RemoteManagerHooks* hooks);
  };
}

#endif
