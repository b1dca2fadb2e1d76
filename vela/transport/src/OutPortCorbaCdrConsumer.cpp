/*
 * Pulls data from a remote out-port over CORBA and hands each datum to the caller as a CDR stream.
 * subscribeInterface takes the out-port's reference from the connector profile and stores it
 * through setObject; get then calls that object, copies the octets into the caller's stream and
 * tells the connector's listeners, while convertReturn turns other answers into local status
 * codes. setListener supplies the listeners, the connector information and the byte order that get
 * relies on, so it belongs before the first get. unsubscribeInterface drops the reference when the
 * profile names the same object.
 */
#include <vela/ConnectorListener.h>
#include <vela/NVUtil.h>
#include <vela/OrbAccess.h>
#include <vela/detail/OutPortCorbaCdrConsumer.h>

#include <plinth/Factory.h>
#include <plinth/StringUtil.h>

#include <string>
#include <vector>

namespace RTC
{
  namespace
  {
    const char* const IOR_KEY = "dataport.corba_cdr.outport_ior";

    // The byte order the ports agreed for the connection: little unless
    // the first word of "serializer.cdr.endian" is "big".
    bool littleEndianOf(const plinth::Properties& prop)
    {
      // A profile with no serializer entry at all skips the parsing and counts as little endian.
      if (prop.hasKey("serializer") == nullptr)
        {
          return true;
        }
      std::string endian = prop.getProperty("serializer.cdr.endian");
      plinth::normalize(endian);
      const std::vector<std::string> words = plinth::split(endian, ",");
      // Just the first entry decides: "big,little" splits into "big" and "little" and gives false,
      // while "little,big" gives true. An empty list or an unknown word also gives true, so little
      // endian is the fallback.
      return words.empty() || words[0] != "big";
    }
  }

  OutPortCorbaCdrConsumer::OutPortCorbaCdrConsumer()
    : m_buffer(nullptr),
      m_listeners(nullptr),
      m_littleEndian(true)
  {
    m_logger.setName("OutPortCorbaCdrConsumer");
  }

  OutPortCorbaCdrConsumer::~OutPortCorbaCdrConsumer() = default;

  void OutPortCorbaCdrConsumer::init(plinth::Properties& /*prop*/)
  {
    RTC_TRACE(m_logger, "OutPortCorbaCdrConsumer::init()");
  }

  void OutPortCorbaCdrConsumer::setBuffer(BufferBase<cdrMemoryStream>* buffer)
  {
    RTC_TRACE(m_logger, "OutPortCorbaCdrConsumer::setBuffer()");
    m_buffer = buffer;
  }

  void OutPortCorbaCdrConsumer::setListener(ConnectorInfo& info, ConnectorListeners* listeners)
  {
    RTC_TRACE(m_logger, "OutPortCorbaCdrConsumer::setListener()");
    m_listeners = listeners;
    m_connectorInfo = info;
    // Worked out once here and kept for each later get; until this runs the constructor's value,
    // little endian, applies.
    m_littleEndian = littleEndianOf(info.properties);
  }

  DataPortStatus::Enum OutPortCorbaCdrConsumer::get(cdrMemoryStream& data)
  {
    RTC_TRACE(m_logger, "OutPortCorbaCdrConsumer::get()");
    try
      {
        ::Corbel::CdrData_var cdr;
        // The _var owns the sequence the call returns and frees it on every way out of the block,
        // exceptions included.
        const ::Corbel::PortStatus status = _ptr()->get(cdr.out());
        if (status != ::Corbel::PORT_OK)
          {
            return convertReturn(status);
          }
        RTC_DEBUG(m_logger, "get() successful");
        const CORBA::ULong size = cdr->length();
        if (size == 0)
          {
            // No datum is zero octets long: the sender had nothing.
            onConnectorEvent(ON_SENDER_EMPTY);
            return BUFFER_EMPTY;
          }
        // The octets below are copied in unchanged, so the stream has to be told their byte order
        // for whoever decodes values from it later.
        data.setByteSwapFlag(m_littleEndian);
        data.put_octet_array(cdr->get_buffer(), static_cast<int>(size));
        RTC_PARANOID(m_logger, "CDR data length: %d", static_cast<int>(size));

        // The datum is not written to m_buffer in this method. The listeners hear of the receipt
        // and the buffer write here, and the buffer is looked at just to report that it is full,
        // which does not change the PORT_OK result.
        onDataEvent(ON_RECEIVED, data);
        onDataEvent(ON_BUFFER_WRITE, data);
        if (m_buffer != nullptr && m_buffer->full())
          {
            RTC_INFO(m_logger, "InPort buffer is full.");
            onDataEvent(ON_BUFFER_FULL, data);
            onDataEvent(ON_RECEIVER_FULL, data);
          }
        return PORT_OK;
      }
    catch (...)
      {
        // Whatever is thrown inside the block ends here, not just failures of the remote call, and
        // the caller sees a lost connection.
        RTC_WARN(m_logger, "Exception caought from OutPort::get().");
        return CONNECTION_LOST;
      }
  }

  // Called by get for answers other than PORT_OK, so PORT_OK has no case of its own. Each answer
  // fires its sender event before the local code is returned, except BUFFER_FULL, which is passed
  // on silently.
  DataPortStatus::Enum OutPortCorbaCdrConsumer::convertReturn(::Corbel::PortStatus status)
  {
    switch (status)
      {
      case ::Corbel::PORT_ERROR:
        onConnectorEvent(ON_SENDER_ERROR);
        return PORT_ERROR;
      case ::Corbel::BUFFER_FULL:
        return BUFFER_FULL;
      case ::Corbel::BUFFER_EMPTY:
        onConnectorEvent(ON_SENDER_EMPTY);
        return BUFFER_EMPTY;
      case ::Corbel::BUFFER_TIMEOUT:
        onConnectorEvent(ON_SENDER_TIMEOUT);
        return BUFFER_TIMEOUT;
      default:
        onConnectorEvent(ON_SENDER_ERROR);
        return UNKNOWN_ERROR;
      }
  }

  void OutPortCorbaCdrConsumer::onConnectorEvent(int type)
  {
    if (m_listeners != nullptr)
      {
        // The type is used directly as an index, so it must be one of the connector event
        // constants and not a data event.
        m_listeners->eventListeners[type].notify(m_connectorInfo);
      }
  }

  void OutPortCorbaCdrConsumer::onDataEvent(int type, const cdrMemoryStream& data)
  {
    if (m_listeners != nullptr)
      {
        m_listeners->dataListeners[type].notify(m_connectorInfo, data);
      }
  }

  bool OutPortCorbaCdrConsumer::subscribeInterface(const SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "OutPortCorbaCdrConsumer::subscribeInterface()");
    const CORBA::Long index = NVUtil::find_index(properties, IOR_KEY);
    if (index < 0)
      {
        RTC_DEBUG(m_logger, "dataport.corba_cdr.outport_ior not found.");
        return false;
      }
    // Has to come before the extraction below, whose own result is not tested: a value of another
    // type would leave ior null.
    if (!NVUtil::isString(properties, IOR_KEY))
      {
        return false;
      }
    RTC_DEBUG(m_logger, "dataport.corba_cdr.outport_ior found.");
    const char* ior = nullptr;
    properties[index].value >>= ior;
    CORBA::Object_var obj = orbAccess().string_to_object(ior);
    // The result of setObject becomes the result of the subscription, so a reference it refuses
    // makes the connector see a failure.
    const bool ok = setObject(obj.in());
    if (ok)
      {
        RTC_DEBUG(m_logger, "CorbaConsumer was set successfully.");
      }
    else
      {
        RTC_ERROR(m_logger, "Invalid object reference.");
      }
    return ok;
  }

  void OutPortCorbaCdrConsumer::unsubscribeInterface(const SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "OutPortCorbaCdrConsumer::unsubscribeInterface()");
    const CORBA::Long index = NVUtil::find_index(properties, IOR_KEY);
    if (index < 0)
      {
        RTC_DEBUG(m_logger, "dataport.corba_cdr.outport_ior not found.");
        return;
      }
    const char* ior = nullptr;
    // The extraction fails when the value is not a string, and the reference held is then kept.
    if (!(properties[index].value >>= ior))
      {
        return;
      }
    RTC_DEBUG(m_logger, "dataport.corba_cdr.outport_ior found.");
    CORBA::Object_var obj = orbAccess().string_to_object(ior);
    // The ORB compares the objects rather than the strings, and a profile naming a different
    // object must not release the reference in use.
    if (!CORBA::is_nil(getObject()) && getObject()->_is_equivalent(obj.in()))
      {
        releaseObject();
        RTC_DEBUG(m_logger, "CorbaConsumer's reference was released.");
      }
    else
      {
        RTC_ERROR(m_logger, "hmm. Inconsistent object reference.");
      }
  }
}

extern "C"
{
  void OutPortCorbaCdrConsumerFactoryInit()
  {
    // Has to run before the factory can make a consumer by the name "corba_cdr".
    RTC::OutPortConsumerFactory::instance().addFactory(
      "corba_cdr", plinth::Creator<RTC::OutPortConsumer, RTC::OutPortCorbaCdrConsumer>,
      plinth::Destructor<RTC::OutPortConsumer, RTC::OutPortCorbaCdrConsumer>);
  }
}
