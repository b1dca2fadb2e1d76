#ifndef VELA_INPORT_H
#define VELA_INPORT_H

#include <vela/InPortBase.h>
#include <vela/PortCallback.h>
#include <vela/detail/CdrCheckStream.h>
#include <vela/detail/DataTypeId.h>
#include <vela/detail/MalformedDataReport.h>

#include <string>
#include <vector>

namespace RTC
{
  /*!
   * A data input port of the IDL type DataType, bound to the component's
   * variable. read() takes the next datum the port received (on any of its
   * connections; see InPortBase::readNext) and decodes it straight from
   * where the connector keeps it (a push connection's buffer element) into
   * the variable, once it is known to decode.
   *
   * One port is read by one thread at a time (normally the component's
   * execution-context thread): the bound variable and the port's scratch
   * value are used without a lock. Connections may come and go on ORB
   * threads meanwhile; the connector list is a snapshot, which keeps the
   * connector being read alive.
   */
  template <class DataType>
  class InPort : public InPortBase
  {
  public:
    /*!
     * The buffer length, blocking flags and time-outs are accepted for
     * compatibility and not used: each connection sets its buffer up from
     * its own properties.
     */
    InPort(const char* name, DataType& value, int bufsize = 64, bool read_block = false,
           bool write_block = false, int read_timeout = 0, int write_timeout = 0)
      : InPortBase(name, ::dataTypeId<DataType>()),
        m_name(name != nullptr ? name : ""),
        m_value(value),
        m_onRead(nullptr),
        m_onReadConvert(nullptr),
        m_status(1, PORT_OK)
    {
      static_cast<void>(bufsize);
      static_cast<void>(read_block);
      static_cast<void>(write_block);
      static_cast<void>(read_timeout);
      static_cast<void>(write_timeout);
    }

    ~InPort() override {}

    //! The name given at construction.
    virtual const char* name() { return m_name.c_str(); }

    //! Whether a datum is waiting.
    virtual bool isNew()
    {
      RTC_TRACE(m_logger, "isNew()");
      const ConnectorSnapshot list = m_connectors.snapshot();
      if (list->empty())
        {
          RTC_DEBUG(m_logger, "no connectors");
          return false;
        }
      const std::size_t count = readableCount(list);
      if (count > 0)
        {
          RTC_DEBUG(m_logger, "isNew() = true, readable data: %d", static_cast<int>(count));
          return true;
        }
      RTC_DEBUG(m_logger, "isNew() = false, no readable data");
      return false;
    }

    //! Whether no datum is waiting (also with no connection).
    virtual bool isEmpty()
    {
      RTC_TRACE(m_logger, "isEmpty()");
      const ConnectorSnapshot list = m_connectors.snapshot();
      if (list->empty())
        {
          RTC_DEBUG(m_logger, "no connectors");
          return true;
        }
      if (readableCount(list) == 0)
        {
          RTC_DEBUG(m_logger, "isEmpty() = true, buffer is empty");
          return true;
        }
      RTC_DEBUG(m_logger, "isEmpty() = false, data exists in the buffer");
      return false;
    }

    //! Takes the next datum into the bound variable; true when one was
    //! read. When no datum was read, or it was malformed (dropped,
    //! PORT_ERROR, logged once per connection and then counted; see
    //! decode), the variable keeps its value.
    bool read() override
    {
      RTC_TRACE(m_logger, "DataType read()");
      if (m_onRead != nullptr)
        {
          (*m_onRead)();
          RTC_TRACE(m_logger, "OnRead called");
        }
      Enum ret;
      Decoder decoder(*this);
      {
        const ConnectorSnapshot list = m_connectors.snapshot();
        if (list->empty())
          {
            RTC_DEBUG(m_logger, "no connectors");
            return false;
          }
        ret = readNext(list, decoder);
        m_status[0] = ret;
        if (ret == PORT_OK && !decoder.decoded)
          {
            m_malformed.dropped(m_logger, getName(), ::dataTypeId<DataType>(), list);
          }
      }
      switch (ret)
        {
        case PORT_OK:
          RTC_DEBUG(m_logger, "data read succeeded");
          if (!decoder.decoded)
            {
              m_status[0] = PORT_ERROR;
              return false;
            }
          if (m_onReadConvert != nullptr)
            {
              m_value = (*m_onReadConvert)(m_value);
              RTC_DEBUG(m_logger, "OnReadConvert called");
            }
          return true;
        case BUFFER_EMPTY:
          RTC_WARN(m_logger, "buffer empty");
          return false;
        case BUFFER_TIMEOUT:
          RTC_WARN(m_logger, "buffer read timeout");
          return false;
        default:
          RTC_ERROR(m_logger, "unknown retern value from buffer.read()");
          return false;
        }
    }

    //! The same as read().
    virtual bool update() { return read(); }

    //! Installs or replaces the callback (null removes it); never deleted
    //! by the port.
    void setOnRead(OnRead<DataType>* on_read) { m_onRead = on_read; }
    void setOnReadConvert(OnReadConvert<DataType>* on_rconvert) { m_onReadConvert = on_rconvert; }

    //! The result of the last read that found a connector.
    const std::vector<DataPortStatus::Enum>& getStatusList() const { return m_status; }
    DataPortStatus::Enum getStatus(std::size_t index) const
    {
      return index < m_status.size() ? m_status[index] : PORT_ERROR;
    }

  private:
    //! Decodes the datum the connector shows, where it lies.
    class Decoder : public BufferBase<cdrMemoryStream>::Visitor
    {
    public:
      explicit Decoder(InPort& port) : m_port(port) {}
      void operator()(const cdrMemoryStream& datum) override { decoded = m_port.decode(datum); }
      bool decoded = false;

    private:
      InPort& m_port;
    };

    /*!
     * Decodes the datum into the bound variable. The octets come from
     * another process: a datum too short for the type, one whose lengths
     * point past its end, or one with octets left over (a value of another
     * type) is refused, and the variable is left as it was. Whether it
     * decodes is found first, into a scratch value that copies no large
     * array (CdrCheckStream); only then is the variable decoded, from
     * the datum's own octets (a read-only stream over them), so the datum
     * is copied once, into the variable.
     */
    bool decode(const cdrMemoryStream& datum)
    {
      try
        {
          CdrCheckStream check(datum);
          m_check <<= check;
          if (check.checkInputOverrun(1, 1))
            {
              return false;
            }
          cdrMemoryStream in(const_cast<void*>(datum.bufPtr()), datum.bufSize());
          in.setByteSwapFlag(CdrCheckStream::littleEndian(datum));
          m_value <<= in;
        }
      catch (const CORBA::SystemException&)
        {
          return false;
        }
      return true;
    }

    std::string m_name;
    DataType& m_value;
    OnRead<DataType>* m_onRead;
    OnReadConvert<DataType>* m_onReadConvert;
    std::vector<DataPortStatus::Enum> m_status;
    //! What a datum is decoded into to see whether it decodes; its large
    //! arrays keep their memory (untouched) from read to read.
    DataType m_check;
    //! The lines about dropped data: one per connection, then counts.
    detail::MalformedDataReport m_malformed;
  };
}

#endif
