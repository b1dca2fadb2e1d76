#ifndef VELA_OUTPORTPROVIDER_H
#define VELA_OUTPORTPROVIDER_H

#include <vela/ConnectorInfo.h>
#include <vela/DataPortStatus.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/OrbUser.h>

#include <plinth/Factory.h>
#include <plinth/Properties.h>

#include <vela/idl/SDOPackage.hh>

#include <string>

namespace RTC
{
  class OutPortConnector;
  struct ConnectorListeners;

  /*!
   * The output port's end of a pull connection: it serves the receiver's
   * requests from its connector's buffer. Made by the output port from
   * OutPortProviderFactory by interface type and published like an
   * InPortProvider; the output pull connector owns it and gives it back.
   */
  class VELA_API OutPortProvider : public DataPortStatus, public OrbUser
  {
  public:
    OutPortProvider();
    virtual ~OutPortProvider();

    //! Does nothing here.
    virtual void init(plinth::Properties& prop);
    virtual void setBuffer(BufferBase<cdrMemoryStream>* buffer) = 0;
    virtual void setListener(ConnectorInfo& info, ConnectorListeners* listeners) = 0;
    virtual void setConnector(OutPortConnector* connector) = 0;
    //! As InPortProvider's, without logging.
    virtual void publishInterfaceProfile(SDOPackage::NVList& properties);
    virtual bool publishInterface(SDOPackage::NVList& properties);

  protected:
    void setPortType(const char* type);
    void setDataType(const char* type);
    void setInterfaceType(const char* type);
    void setDataFlowType(const char* type);
    void setSubscriptionType(const char* type);

    SDOPackage::NVList m_properties;
    Logger m_logger;
    std::string m_portType;
    std::string m_dataType;
    std::string m_interfaceType;
    std::string m_dataflowType;
    std::string m_subscriptionType;
  };

  typedef plinth::GlobalFactory<OutPortProvider> OutPortProviderFactory;
}

// Defined in the runtime library (see BufferBase.h).
namespace plinth
{
  template <>
  VELA_API RTC::OutPortProviderFactory& Singleton<RTC::OutPortProviderFactory>::instance();
}

#endif
