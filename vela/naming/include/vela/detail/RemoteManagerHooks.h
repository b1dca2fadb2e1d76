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
   * The manager registers the servant's hooks (servantHooks) as the
   * process's while it starts, before its ORB step, and clears them at the
   * end of its shutdown; with none registered, the manager runs without a
   * remote interface and the naming binds no manager.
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
    //! Registers the process's hooks; null clears them. They must outlive
    //! every caller (servantHooks' live until the process ends).
    static void setProcess(RemoteManagerHooks* hooks);
    /*!
     * The hooks of the manager servant of this library, defined beside the
     * servant (vela/remote); made on the first call and never destroyed.
     * Calling it registers nothing.
     */
    static RemoteManagerHooks* servantHooks();
  };
}

#endif
