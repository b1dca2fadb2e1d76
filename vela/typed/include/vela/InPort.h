#ifndef VELA_INPORT_H
#define VELA_INPORT_H

#include <vela/DataTypeId.h>
#include <vela/InPortBase.h>
#include <vela/PortCallback.h>

#include <string>
#include <vector>

namespace RTC
{
  /*!
   * A data input port of the IDL type DataType, bound to the component's
   * variable. read() takes the next datum the port received (on any of its
   * connections; see InPortBase::readNext) and decodes it straight into the
   * variable.
   *
   * One port is read by one thread at a time (normally the component's
   * execution-context thread): the bound variable and the port's read
   * stream are used without a lock. Connections may come and go on ORB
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
    virtual const char* name()
    {
      return m_name.c_str();
    }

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
    //! read. When no datum was read the variable keeps its value; a
    //! malformed datum is dropped (PORT_ERROR, logged; see decode).
    bool read() override
    {
      RTC_TRACE(m_logger, "DataType read()");
      if (m_onRead != nullptr)
        {
          (*m_onRead)();
          RTC_TRACE(m_logger, "OnRead called");
        }
      Enum ret;
      {
        const ConnectorSnapshot list = m_connectors.snapshot();
        if (list->empty())
          {
            RTC_DEBUG(m_logger, "no connectors");
            return false;
          }
        ret = readNext(list, m_cdr);
        m_status[0] = ret;
      }
      switch (ret)
        {
        case PORT_OK:
          RTC_DEBUG(m_logger, "data read succeeded");
          if (!decode())
            {
              RTC_ERROR(m_logger, "malformed datum dropped: it is no %s",
                        ::dataTypeId<DataType>());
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
    virtual bool update()
    {
      return read();
    }

    //! Installs or replaces the callback (null removes it); never deleted
    //! by the port.
    void setOnRead(OnRead<DataType>* on_read)
    {
      m_onRead = on_read;
    }
    void setOnReadConvert(OnReadConvert<DataType>* on_rconvert)
    {
      m_onReadConvert = on_rconvert;
    }

    //! The result of the last read that found a connector.
    const std::vector<DataPortStatus::Enum>& getStatusList() const
    {
      return m_status;
    }
    DataPortStatus::Enum getStatus(std::size_t index) const
    {
      return index < m_status.size() ? m_status[index] : PORT_ERROR;
    }

  private:
    /*!
     * Decodes the datum into the bound variable. The octets come from
     * another process: a datum too short for the type, one whose lengths
     * point past its end, or one with octets left over (a value of another
     * type) is refused, and the variable may then hold part of it.
     */
    bool decode()
    {
      try
        {
          m_value <<= m_cdr;
        }
      catch (const CORBA::SystemException&)
        {
          return false;
        }
      return !m_cdr.checkInputOverrun(1, 1);
    }

    std::string m_name;
    DataType& m_value;
    OnRead<DataType>* m_onRead;
    OnReadConvert<DataType>* m_onReadConvert;
    std::vector<DataPortStatus::Enum> m_status;
    //! The datum being read: rewound and refilled by the buffer for every
    //! read, so its memory is reused.
    cdrMemoryStream m_cdr;
  };
}

#endif
