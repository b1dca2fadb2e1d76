#ifndef VELA_PORTBASE_H
#define VELA_PORTBASE_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/PortConnectListener.h>
#include <vela/idl/RTC.hh>

#include <plinth/Mutex.h>

#include <string>

namespace RTC
{
  /*!
   * The base of every port: a servant of RTC::PortService that keeps the
   * port's profile and its own reference.
   *
   * The port is active in the root POA from its construction on. The
   * component that adds it makes itself the owner (setOwner), which renames
   * the port to "<instance name>.<port name>", and hands it its port-connect
   * listener holders. The connection operations of RTC::PortService and the
   * activation of the port's own interfaces belong to the derived ports.
   */
  class VELA_API PortBase : public POA_RTC::PortService
  {
  public:
    //! A port named "unknown.<name>", active in the root POA.
    explicit PortBase(const char* name = "");
    //! Deactivates the servant if it is still active.
    ~PortBase() override;

    //! A copy of the profile; the caller owns it.
    PortProfile* get_port_profile() override;

    //! Starts and stops the interfaces the port offers; the owner calls
    //! them when it is activated and deactivated.
    virtual void activateInterfaces() = 0;
    virtual void deactivateInterfaces() = 0;

    //! The profile name (the port's own text, not a copy).
    const char* getName() const;
    //! The profile, read after its lock was taken and released.
    const PortProfile& getProfile() const;
    //! The profile, read without the lock.
    const PortProfile& getPortProfile() const;
    //! The port's own reference as held (not duplicated).
    PortService_ptr getPortRef();
    //! Takes over the reference (nil after the port was deactivated).
    void setPortRef(PortService_ptr port_ref);
    /*!
     * Makes the component the port's owner: asks it for its profile (a
     * CORBA call, made without the profile lock), keeps its instance name
     * and renames the port to that name, ".", and the last "."-separated
     * part of its former name.
     */
    void setOwner(RTObject_ptr owner);
    //! The holders the port reports its connection steps to (not owned).
    void setPortConnectListenerHolder(PortConnectListeners* portconnListeners);

    //! Accepts a connector profile with this connector id.
    struct VELA_API find_conn_id
    {
      explicit find_conn_id(const char* id) : m_id(id) {}
      bool operator()(const ConnectorProfile& cprof) const
      {
        return m_id == static_cast<const char*>(cprof.connector_id);
      }
      std::string m_id;
    };

    //! Accepts an interface profile with this instance name and polarity.
    struct VELA_API find_interface
    {
      find_interface(const char* name, PortInterfacePolarity pol)
        : m_name(name), m_pol(pol)
      {
      }
      bool operator()(const PortInterfaceProfile& prof) const
      {
        return m_name == static_cast<const char*>(prof.instance_name) && m_pol == prof.polarity;
      }
      std::string m_name;
      PortInterfacePolarity m_pol;
    };

    //! Accepts a reference that the ORB judges equivalent to this one.
    struct VELA_API find_port_ref
    {
      explicit find_port_ref(PortService_ptr port_ref)
        : m_port(::RTC::PortService::_duplicate(port_ref))
      {
      }
      bool operator()(const PortService_ptr port_ref) const
      {
        return m_port->_is_equivalent(port_ref);
      }
      PortService_var m_port;
    };

  protected:
    //! The largest number of connections; negative for no limit.
    virtual void setConnectionLimit(int limit_value);

    mutable Logger m_logger;
    PortProfile m_profile;
    PortService_var m_objectRef; //!< the reference made at construction
    //! Guards m_profile (and m_ownerInstanceName).
    mutable plinth::Mutex m_profileMutex;
    std::string m_ownerInstanceName;
    int m_connectionLimit;
    PortConnectListeners* m_portConnectListeners;
  };
}

#endif
