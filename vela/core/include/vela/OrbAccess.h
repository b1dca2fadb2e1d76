#ifndef VELA_ORBACCESS_H
#define VELA_ORBACCESS_H

#include <vela/Export.h>

#include <omniORB4/CORBA.h>

namespace RTC
{
  /*!
   * The ORB and root POA of the process, as the layers below the manager
   * see them: the data path (transport, ports, typed ports) and the naming
   * and module managers reach the ORB through this and never through the
   * manager.
   *
   * The manager implements it. Objects that are handed an access use that
   * one; the data-path plug-ins, which their factories make with no
   * arguments, use process(): the access of the process's manager, which
   * the manager registers as the provider when the runtime library loads.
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

    typedef OrbAccess& (*Provider)();
    /*!
     * The process's access: what the provider answers (the manager's
     * provider makes the manager when there is none yet, as
     * RTC::Manager::instance() does), or, with no provider, an access that
     * answers nil references.
     */
    static OrbAccess& process();
    //! Sets the provider of process(); null removes it.
    static void setProcessProvider(Provider provider);
  };
}

#endif
