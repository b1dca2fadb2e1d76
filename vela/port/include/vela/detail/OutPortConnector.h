#ifndef VELA_OUTPORTCONNECTOR_H
#define VELA_OUTPORTCONNECTOR_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/ConnectorBase.h>

namespace RTC
{
  /*!
   * The output side of a connection: the typed output port marshals each
   * value into the connector's own stream, which is rewound and reused for
   * every datum (its memory stays), and writes that stream.
   */
  class VELA_API OutPortConnector : public ConnectorBase
  {
  public:
    explicit OutPortConnector(ConnectorInfo& info);
    ~OutPortConnector() override;

    const ConnectorInfo& profile() override;
    const char* id() override;
    const char* name() override;

    //! Sends or stores one marshalled datum.
    virtual Enum write(const cdrMemoryStream& data) = 0;
    //! The byte order in which data of this connection are marshalled.
    virtual void setEndian(bool littleEndian);
    virtual bool isLittleEndian();

    //! Marshals the value into the connector's stream, in the connection's
    //! byte order, and writes that stream.
    template <class DataType>
    Enum write(const DataType& data)
    {
      marshalStream.rewindPtrs();
      RTC_TRACE(logger, "connector endian: %s", littleEndian ? "little" : "big");
      marshalStream.setByteSwapFlag(littleEndian);
      data >>= marshalStream;
      return write(marshalStream);
    }

  protected:
    Logger logger;
    ConnectorInfo connectorInfo;
    bool littleEndian;
    cdrMemoryStream marshalStream;
  };
}

#endif
