#ifndef VELA_OUTPORTCONNECTOR_H
#define VELA_OUTPORTCONNECTOR_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/CdrGatherStream.h>
#include <vela/detail/ConnectorBase.h>

#include <atomic>

namespace RTC
{
  /*!
   * The output side of a connection: the typed output port marshals each
   * value into the connector's own stream, which is rewound and reused for
   * every datum (its memory stays), and writes that stream. Large arrays
   * of the value are not copied into the stream (CdrGatherStream): a
   * connector that can marshal the value straight into its send during the
   * write does so (writeGathered), any other gets the datum in one piece.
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
    /*!
     * Sends or stores one datum marshalled into a gathering stream, which
     * may leave the written value's large arrays out until the send: the
     * value lives during this call only. By default the datum goes to
     * write in one piece (data.flat()).
     */
    virtual Enum writeGathered(CdrGatherStream& data);
    //! The byte order in which data of this connection are marshalled.
    virtual void setEndian(bool littleEndian);
    virtual bool isLittleEndian();

    //! Marshals the value into the connector's stream, in the connection's
    //! byte order, and writes that stream.
    template <class DataType>
    Enum write(const DataType& data)
    {
      RTC_TRACE(logger, "connector endian: %s", littleEndian ? "little" : "big");
      // The stream refers to the value only until the write returns.
      struct Restart
      {
        CdrGatherStream& stream;
        bool little;
        ~Restart() { stream.restart(little); }
      } restart{marshalStream, littleEndian};
      marshalStream.restart(littleEndian);
      marshalStream.marshal(data);
      return writeGathered(marshalStream);
    }

    //! Marks the connection lost (a write found it so); true the first
    //! time only. A lost connection is written to no more: it is being
    //! taken down.
    bool markLost() { return !m_lost.exchange(true); }
    bool isLost() const { return m_lost.load(std::memory_order_relaxed); }

  protected:
    Logger logger;
    ConnectorInfo connectorInfo;
    bool littleEndian;
    CdrGatherStream marshalStream;

  private:
    std::atomic<bool> m_lost{false};
  };
}

#endif
