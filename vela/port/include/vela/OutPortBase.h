#ifndef VELA_OUTPORTBASE_H
#define VELA_OUTPORTBASE_H

#include <vela/Export.h>
#include <vela/PortBase.h>

#include <plinth/Properties.h>

namespace RTC
{
  /*!
   * The untyped base of every data output port. The typed port supplies
   * write(); the component's addOutPort registers the port and calls init
   * with the port's configuration node.
   */
  class VELA_API OutPortBase : public PortBase
  {
  public:
    OutPortBase(const char* name, const char* data_type);
    ~OutPortBase() override;

    /*!
     * Merges the node into the port's own properties, lists them in the
     * port profile's properties and sets the connection limit from
     * "connection_limit" (default -1, no limit).
     */
    void init(plinth::Properties& prop);
    //! Writes the bound variable to every connection; false when there is
    //! no connection or one of them failed.
    virtual bool write() = 0;
    //! The port's own properties.
    plinth::Properties& properties();

  protected:
    //! Refuses a connection beyond the connection limit; publishes nothing
    //! else yet.
    ReturnCode_t publishInterfaces(ConnectorProfile& connector_profile) override;
    //! Takes up nothing yet.
    ReturnCode_t subscribeInterfaces(const ConnectorProfile& connector_profile) override;
    void unsubscribeInterfaces(const ConnectorProfile& connector_profile) override;

    plinth::Properties m_properties;
  };
}

#endif
