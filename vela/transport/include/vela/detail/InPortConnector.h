#ifndef VELA_INPORTCONNECTOR_H
#define VELA_INPORTCONNECTOR_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/ConnectorBase.h>

namespace RTC
{
  /*!
   * The input side of a connection: the typed input port reads through it.
   * The buffer it reads from is never freed here; the concrete connector
   * decides (it frees only a buffer it made itself).
   */
  class VELA_API InPortConnector : public ConnectorBase
  {
  public:
    //! A null buffer lets the concrete connector make one.
    InPortConnector(ConnectorInfo& info, BufferBase<cdrMemoryStream>* buffer);
    ~InPortConnector() override;

    const ConnectorInfo& profile() override;
    const char* id() override;
    const char* name() override;
    BufferBase<cdrMemoryStream>* getBuffer() override;

    //! Takes the next datum into data.
    virtual Enum read(cdrMemoryStream& data) = 0;
    /*!
     * Takes the next datum as read does and shows it to the visitor; a
     * connector that reads a buffer shows the buffer's element where it
     * lies (no copy). Here: read into a stream of its own, then shown.
     */
    virtual Enum readInPlace(BufferBase<cdrMemoryStream>::Visitor& visit);
    //! The byte order of the connection's data, settled while it is set up.
    virtual void setEndian(bool littleEndian);
    virtual bool isLittleEndian();

  protected:
    Logger logger;
    ConnectorInfo connectorInfo;
    BufferBase<cdrMemoryStream>* buffer;
    bool littleEndian;
  };
}

#endif
