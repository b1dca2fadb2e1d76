#ifndef VELA_PORTADMIN_H
#define VELA_PORTADMIN_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/PortBase.h>
#include <vela/detail/ObjectManager.h>
#include <vela/idl/RTC.hh>

#include <mutex>
#include <string>
#include <vector>

namespace RTC
{
  /*!
   * The port registry of one component: the references of all its ports
   * (what get_ports lists, in registration order) and the port objects of
   * the ports that live in this process, found by profile name. Ports are
   * members of the component and are never deleted here; removing a port
   * object disconnects it and deactivates its servant.
   *
   * Ports are told apart by profile name: a port is refused when a
   * registered reference answers get_port_profile with the same name.
   * Those profile calls, and every call on a port, are made without any
   * lock of the registry held.
   */
  class VELA_API PortAdmin
  {
  public:
    PortAdmin(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa);
    virtual ~PortAdmin();
    PortAdmin(const PortAdmin&) = delete;
    PortAdmin& operator=(const PortAdmin&) = delete;

    //! A new copy of the reference list; the caller owns it.
    PortServiceList* getPortServiceList() const;
    //! The profile of every registered reference, in list order; a port
    //! that does not answer makes it raise the ORB's exception.
    PortProfileList getPortProfileList() const;
    //! The first reference whose port has that profile name, or nil: a
    //! reference of the caller's own, taken under the list's lock, so that
    //! a removal meanwhile cannot release it under the caller.
    PortService_var getPortRef(const char* port_name) const;
    //! The port object of that profile name, or null.
    PortBase* getPort(const char* port_name) const;
    //! Every registered port object, in registration order.
    std::vector<PortBase*> portObjects() const;

    //! Registers a port object and its reference; false when a port of the
    //! same profile name is registered.
    bool addPort(PortBase& port);
    //! Registers a reference alone; false when a port of the same profile
    //! name is registered or the port does not answer.
    bool addPort(PortService_ptr port);
    void registerPort(PortBase& port);
    void registerPort(PortService_ptr port);
    /*!
     * Disconnects the port, drops its reference, deactivates its servant,
     * sets its reference to nil and unregisters it; false when it was not
     * registered as an object or a step raised (the steps done stay done).
     */
    bool removePort(PortBase& port);
    //! Drops the first equivalent reference; false only when that raised.
    bool removePort(PortService_ptr port);
    void deletePort(PortBase& port);
    void deletePort(PortService_ptr port);
    //! Removes the port object of that profile name, if any.
    void deletePortByName(const char* port_name);

    //! activateInterfaces / deactivateInterfaces of every port object.
    void activatePorts();
    void deactivatePorts();
    //! Deactivates and removes every port object; references registered
    //! alone stay.
    void finalizePorts();

    //! Accepts a port object whose profile name is the held name.
    template <class T>
    class comp_op
    {
    public:
      explicit comp_op(const char* name) : m_name(name != nullptr ? name : "") {}
      explicit comp_op(T* port) : m_name(port->getProfile().name) {}
      bool operator()(T* port) const
      {
        return m_name == static_cast<const char*>(port->getProfile().name);
      }
    private:
      std::string m_name;
    };

    //! Accepts a port reference whose profile has the held name; a port
    //! that does not answer is no match.
    class VELA_API find_port_name
    {
    public:
      explicit find_port_name(const char* name) : m_name(name != nullptr ? name : "") {}
      bool operator()(const PortService_ptr p) const;
    private:
      std::string m_name;
    };

    //! Accepts a reference equivalent to the held one.
    class VELA_API find_port
    {
    public:
      explicit find_port(PortService_ptr port) : m_port(::RTC::PortService::_duplicate(port)) {}
      bool operator()(const PortService_ptr port) const;
    private:
      PortService_var m_port;
    };

    //! Appends the profile of each reference it is applied to.
    class VELA_API port_prof_collect2
    {
    public:
      explicit port_prof_collect2(PortProfileList& p) : m_p(p) {}
      void operator()(const PortService_ptr port);
    private:
      PortProfileList& m_p;
    };

    //! Removes each port object it is applied to.
    class VELA_API del_port
    {
    public:
      explicit del_port(PortAdmin* pa) : m_pa(pa) {}
      void operator()(PortBase* port) { m_pa->removePort(*port); }
    private:
      PortAdmin* m_pa;
    };

  private:
    //! A copy of m_portReferences taken under its lock.
    PortServiceList snapshot() const;
    //! Drops the entry holding this very reference, if still there.
    void eraseReference(PortService_ptr port);
    //! Appends the reference under name unless a port of that name is
    //! registered: false, and nothing changes, when one is.
    bool insertReference(const std::string& name, PortService_ptr port);

    CORBA::ORB_var m_orb;
    PortableServer::POA_var m_poa;
    PortServiceList m_portReferences; //!< in registration order
    //! The port names of m_portReferences, index for index, as registered.
    std::vector<std::string> m_portNames;
    //! Guards m_portReferences and m_portNames; never held while a port is
    //! called.
    mutable std::mutex m_referencesMutex;
    mutable Logger m_logger;
    //! The port objects (its own lock guards the list).
    ObjectManager<const char*, PortBase, comp_op<PortBase>> m_portObjects;
  };
}

#endif
