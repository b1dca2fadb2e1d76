#ifndef VELA_CORBAPORT_H
#define VELA_CORBAPORT_H

#include <vela/CorbaConsumer.h>
#include <vela/Export.h>
#include <vela/PortBase.h>

#include <plinth/Properties.h>

#include <memory>
#include <string>
#include <vector>

namespace RTC
{
  /*!
   * The service port: the port through which a component offers CORBA
   * interfaces of its own (providers: servants of the component) and uses
   * interfaces of other components (consumers: reference holders that the
   * port binds).
   *
   * Component code registers its servants and holders, then adds the port
   * to the component, which initialises it from its "port.corba"
   * properties. A connection publishes every provider's reference into the
   * connector profile under two keys,
   *
   *   <instance>.port.<port>.provided.<type>.<name>   and   port.<type>.<name>,
   *
   * and binds every consumer to the reference that the key
   * "<instance>.port.<port>.required.<type>.<name>" names, or else to the
   * one under "port.<type>.<name>". With "port.connection.strictness"
   * "strict" a consumer that finds nothing fails the connection; anything
   * else leaves it unbound. Disconnecting releases the consumers that this
   * connection bound and no others.
   *
   * A provider has a fixed object id and reference from registration on;
   * its servant is active only between activateInterfaces and
   * deactivateInterfaces (the component's activation and deactivation), so
   * references published to connected ports stay valid across them.
   * Servants and holders are not owned: they must outlive the port.
   *
   * Locks: the record lists and the activation state are guarded by the
   * port's connection lock (m_connectorsMutex), which the port's steps of
   * the chain take around publishing, subscribing and unsubscribing (never
   * across the call to the next port); registration and activation take
   * it too, and so wait for a running step.
   */
  class VELA_API CorbaPort : public PortBase
  {
  public:
    //! A port with no interfaces, "port.port_type" "CorbaPort".
    explicit CorbaPort(const char* name);
    //! Deactivates the servants of the providers.
    ~CorbaPort() override;

    /*!
     * Merges the node into the port's properties and sets the connection
     * limit from "connection_limit" (default -1: no limit); a value that is
     * not a number is logged and leaves no limit.
     */
    void init(plinth::Properties& prop);

    /*!
     * Offers the servant as interface instance_name of type type_name: it
     * gets its object id and reference now, and is active whenever the
     * port's interfaces are. False, with nothing registered, when a
     * provider of that instance name is registered already or the POA
     * refuses the servant.
     */
    bool registerProvider(const char* instance_name, const char* type_name,
                          PortableServer::ServantBase& provider);
    /*!
     * Uses the holder for interface instance_name of type type_name:
     * connections bind it. False, with nothing registered, when a consumer
     * of that instance name is registered already.
     */
    bool registerConsumer(const char* instance_name, const char* type_name,
                          CorbaConsumerBase& consumer);

  protected:
    //! Activates, respectively deactivates, every provider's servant.
    void activateInterfaces() override;
    void deactivateInterfaces() override;
    //! Publishes every provider's reference (see the class comment); the
    //! port's own values replace pairs of the same name.
    ReturnCode_t publishInterfaces(ConnectorProfile& connector_profile) override;
    //! Binds every consumer that the profile names a provider for.
    ReturnCode_t subscribeInterfaces(const ConnectorProfile& connector_profile) override;
    //! Releases the consumers that this connection bound.
    void unsubscribeInterfaces(const ConnectorProfile& connector_profile) override;

  private:
    /*!
     * A provided interface. Copies share the servant's registration (POA,
     * object id); the last copy to go deactivates the servant, so copying
     * or destroying a temporary never deactivates a published servant.
     */
    class CorbaProviderHolder
    {
    public:
      //! Fixes the servant's object id and reference (in orb's root POA,
      //! its string form by orb) and leaves it inactive; raises what the
      //! POA raises.
      CorbaProviderHolder(const char* type_name, const char* instance_name,
                          PortableServer::ServantBase* servant, OrbAccess& orb);
      virtual ~CorbaProviderHolder();
      CorbaProviderHolder(const CorbaProviderHolder&) = default;
      CorbaProviderHolder& operator=(const CorbaProviderHolder&) = default;

      //! Errors of the POA are ignored.
      void activate();
      void deactivate();
      const std::string& instanceName() const { return m_instanceName; }
      std::string descriptor() const { return m_typeName + "." + m_instanceName; }
      const std::string& ior() const { return m_ior; }

    private:
      class Registration;
      std::string m_typeName;
      std::string m_instanceName;
      std::shared_ptr<Registration> m_registration;
      std::string m_ior;
    };

    //! A required interface and what bound it.
    class CorbaConsumerHolder
    {
    public:
      CorbaConsumerHolder(const char* type_name, const char* instance_name,
                          CorbaConsumerBase* consumer);

      /*!
       * Binds the holder to the reference ior names (read by orb), for
       * the connection connector_id. False when the ORB makes nil of it or
       * the holder refuses it; the binding of before is then kept. Raises
       * what the ORB raises for an unreadable string or an unreachable
       * object, and keeps the binding of before.
       */
      bool setObject(const std::string& ior, const std::string& connector_id, OrbAccess& orb);
      void releaseObject();
      const std::string& instanceName() const { return m_instanceName; }
      std::string descriptor() const { return m_typeName + "." + m_instanceName; }
      //! The reference string and the connection of the current binding;
      //! empty when unbound.
      const std::string& getIor() const { return m_ior; }
      const std::string& connectorId() const { return m_connectorId; }

    private:
      std::string m_typeName;
      std::string m_instanceName;
      CorbaConsumerBase* m_consumer;
      std::string m_ior;
      std::string m_connectorId;
    };

    //! The provider's reference named by the consumer's required key.
    virtual bool findProvider(const SDOPackage::NVList& nv, CorbaConsumerHolder& cons,
                              std::string& iorstr);
    //! The provider's reference under "port.<type>.<name>".
    virtual bool findProviderOld(const SDOPackage::NVList& nv, CorbaConsumerHolder& cons,
                                 std::string& iorstr);
    //! Binds the consumer; "nil" and "null" leave it as it is.
    bool setObject(const std::string& ior, const std::string& connector_id,
                   CorbaConsumerHolder& cons);
    //! Releases the consumer when this connection bound it.
    bool releaseObject(const std::string& ior, const std::string& connector_id,
                       CorbaConsumerHolder& cons);
    //! "<instance>.port.<rest of the port name>".
    std::string keyPrefix() const;

    plinth::Properties m_properties;
    // Guarded by m_connectorsMutex (see the class comment).
    std::vector<CorbaProviderHolder> m_providers;
    std::vector<CorbaConsumerHolder> m_consumers;
    bool m_active;
  };
}

#endif
