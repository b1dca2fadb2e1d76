#ifndef VELA_INPORTBASE_H
#define VELA_INPORTBASE_H

#include <vela/Export.h>
#include <vela/PortBase.h>

#include <plinth/Properties.h>

namespace RTC
{
  /*!
   * The untyped base of every data input port. The typed port supplies
   * read(); the component's addInPort registers the port and calls init
   * with the port's configuration node.
   */
  class VELA_API InPortBase : public PortBase
  {
  public:
    InPortBase(const char* name, const char* data_type);
    ~InPortBase() override;

    /*!
     * Merges the node into the port's own properties, lists them in the
     * port profile's properties and sets the connection limit from
     * "connection_limit" (default -1, no limit).
     */
    void init(plinth::Properties& prop);
    //! Reads the next value into the bound variable; false when none was
    //! read.
    virtual bool read() = 0;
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
