#ifndef VELA_ORBACCESS_H
#define VELA_ORBACCESS_H

#include <vela/Export.h>

#include <omniORB4/CORBA.h>

#include <memory>

namespace RTC
{
  /*!
   * The ORB and root POA of the process, as the layers below the manager
   * see them: the data path (transport, ports, typed ports) and the naming
   * and module managers reach the ORB through this and never through the
   * manager.
   *
   * The manager implements it. Objects that are handed an access use that
   * one: a port gets its component's when the component registers it, and
   * hands it to the transport plug-ins it makes. What is handed none (a
   * port used alone) uses process(): the access the manager registers
   * while it starts and clears at its shutdown.
   *
   * The references orb() and rootPoa() answer are not duplicated: they stay
   * valid while the ORB runs. Without an ORB both are nil, and the helpers
   * below raise as the nil ORB does (CORBA::INV_OBJREF).
   */
  class VELA_API OrbAccess
  {
  public:
    virtual ~OrbAccess();

    virtual CORBA::ORB_ptr orb() = 0;
    virtual PortableServer::POA_ptr rootPoa() = 0;

    //! The object a stringified reference names (a new reference).
    CORBA::Object_ptr string_to_object(const char* text);
    //! The stringified form of a reference (a new string).
    char* object_to_string(CORBA::Object_ptr obj);

    /*!
     * An access over the given ORB and POA, which it duplicates and keeps:
     * shared by a port and the plug-ins it makes, so that none outlives
     * the references it uses. Nil references give the nil access.
     */
    static std::shared_ptr<OrbAccess> over(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa);

    /*!
     * The process's access: the registered one, or, with none registered
     * (no manager has started, or its shutdown is over), an access that
     * answers nil references. Never makes a manager.
     */
    static OrbAccess& process();
    /*!
     * Registers the process's access; null clears it. The registered
     * object must outlive every caller of process() that may still hold it
     * (the manager lives until the process ends).
     */
    static void setProcess(OrbAccess* access);
  };
}

#endif
