#ifndef VELA_INPORTPROVIDER_H
#define VELA_INPORTPROVIDER_H

#include <vela/ConnectorInfo.h>
#include <vela/DataPortStatus.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/OrbUser.h>

#include <plinth/Factory.h>
#include <plinth/Properties.h>

#include <vela/idl/SDOPackage.hh>

#include <functional>
#include <string>

namespace RTC
{
  class InPortConnector;
  struct ConnectorListeners;

  /*!
   * The input port's end of a push connection: it offers the interface the
   * sender calls and stores what arrives in its connector's buffer. Made by
   * the input port from InPortProviderFactory by interface type; it
   * publishes its pairs (m_properties, filled by the derived class) into
   * the connector profile; the input push connector owns it and gives it
   * back.
   */
  class VELA_API InPortProvider : public DataPortStatus, public OrbUser
  {
  public:
    InPortProvider();
    virtual ~InPortProvider();

    virtual void init(plinth::Properties& prop) = 0;
    virtual void setBuffer(BufferBase<cdrMemoryStream>* buffer) = 0;
    virtual void setListener(ConnectorInfo& info, ConnectorListeners* listeners) = 0;
    virtual void setConnector(InPortConnector* connector) = 0;
    //! Adds the interface type to "dataport.interface_type" and appends
    //! m_properties.
    virtual void publishInterfaceProfile(SDOPackage::NVList& properties);
    //! Appends m_properties when the profile's "dataport.interface_type" is
    //! this provider's type; false (nothing changed) otherwise.
    virtual bool publishInterface(SDOPackage::NVList& properties);
    /*!
     * Offered by the connector before it gives the provider back, with
     * what frees the buffer it owns: a provider whose requests may outlive
     * its giving back (a servant left to its POA) takes it (true) and runs
     * it when it goes, so that a late request never writes into a freed
     * buffer. False (the default): the connector frees the buffer itself.
     */
    virtual bool takeBufferEnd(std::function<void()> freeBuffer);

  protected:
    void setInterfaceType(const char* type);
    void setDataFlowType(const char* type);
    void setSubscriptionType(const char* type);

    SDOPackage::NVList m_properties;
    Logger m_logger;
    std::string m_interfaceType;
    std::string m_dataflowType;
    std::string m_subscriptionType;
  };

  typedef plinth::GlobalFactory<InPortProvider> InPortProviderFactory;
}

// Defined in the runtime library (see BufferBase.h).
namespace plinth
{
  template <>
  VELA_API RTC::InPortProviderFactory& Singleton<RTC::InPortProviderFactory>::instance();
}

#endif
