// The "corba_cdr" in-port provider: receives the data of a push connection
// over Corbel::InPortCdr and stores them in its connector's buffer.

#include <vela/ConnectorListener.h>
#include <vela/CORBA_SeqUtil.h>
#include <vela/InPortConnector.h>
#include <vela/InPortCorbaCdrProvider.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>

#include <plinth/Factory.h>

#include <exception>

namespace RTC
{
  namespace
  {
    //! An element lent by the buffer, given back however put ends.
    class Reservation
    {
    public:
      explicit Reservation(BufferBase<cdrMemoryStream>& buffer)
        : m_buffer(buffer), m_data(buffer.reserve())
      {
      }
      ~Reservation() { m_buffer.release(m_data); }
      Reservation(const Reservation&) = delete;
      Reservation& operator=(const Reservation&) = delete;
      cdrMemoryStream& data() { return *m_data; }

    private:
      BufferBase<cdrMemoryStream>& m_buffer;
      cdrMemoryStream* m_data;
    };
  }

  InPortCorbaCdrProvider::InPortCorbaCdrProvider()
  {
    setInterfaceType("corba_cdr");
    m_objectRef = _this();
    // Deactivated later by the POA and id it was activated with: asking a
    // POA for the id of a servant no longer active would activate it again.
    m_poa = _default_POA();
    m_objectId = m_poa->reference_to_id(m_objectRef.in());
    CORBA::String_var ior = Manager::instance().getORB()->object_to_string(m_objectRef.in());
    CORBA_SeqUtil::push_back(m_properties,
                             NVUtil::newNV("dataport.corba_cdr.inport_ior", ior.in()));
    CORBA_SeqUtil::push_back(m_properties,
                             NVUtil::newNV("dataport.corba_cdr.inport_ref", m_objectRef.in()));
  }

  InPortCorbaCdrProvider::~InPortCorbaCdrProvider()
  {
    // Nothing more when destroy ran first; deleted directly, the
    // provider is retired here, and its memory goes whatever the wait found.
    m_lifetime.retire(m_poa.in(), &m_objectId.in(), m_logger, "in-port provider");
  }

  void InPortCorbaCdrProvider::destroy(InPortProvider*& provider)
  {
    // The factory offers every object to every destructor: another
    // class's is left alone.
    auto* self = dynamic_cast<InPortCorbaCdrProvider*>(provider);
    if (self != nullptr)
      {
        provider = nullptr;
        self->m_lifetime.release(self->m_poa.in(), &self->m_objectId.in(), self->m_logger,
                                 "in-port provider", [self] { delete self; });
      }
  }

  void InPortCorbaCdrProvider::_add_ref()
  {
    m_lifetime.add();
  }

  void InPortCorbaCdrProvider::_remove_ref()
  {
    // The POA's references only delay the provider's end (see destroy).
    m_lifetime.remove();
  }

  void InPortCorbaCdrProvider::init(plinth::Properties& /*prop*/)
  {
  }

  void InPortCorbaCdrProvider::setBuffer(BufferBase<cdrMemoryStream>* buffer)
  {
    m_buffer.store(buffer, std::memory_order_release);
  }

  void InPortCorbaCdrProvider::setListener(ConnectorInfo& info, ConnectorListeners* listeners)
  {
    m_connectorInfo = info;
    m_listeners.store(listeners, std::memory_order_release);
  }

  void InPortCorbaCdrProvider::setConnector(InPortConnector* connector)
  {
    m_connector.store(connector, std::memory_order_release);
  }

  void InPortCorbaCdrProvider::onEvent(int type, const cdrMemoryStream& data)
  {
    ConnectorListeners* listeners = m_listeners.load(std::memory_order_acquire);
    if (listeners == nullptr)
      {
        return;
      }
    // A listener's failure is its own: the datum's fate and the sender's
    // answer do not depend on it.
    try
      {
        listeners->dataListeners[type].notify(m_connectorInfo, data);
      }
    catch (const std::exception& e)
      {
        RTC_ERROR(m_logger, "listener %s failed: %s",
                  ConnectorDataListener::toString(static_cast<ConnectorDataListenerType>(type)),
                  e.what());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "listener %s failed",
                  ConnectorDataListener::toString(static_cast<ConnectorDataListenerType>(type)));
      }
  }

  ::Corbel::PortStatus InPortCorbaCdrProvider::refuse(const ::Corbel::CdrData& data,
                                                       const char* why)
  {
    // Not above DEBUG: any peer can send such puts, as often as it likes.
    RTC_DEBUG(m_logger, "put() refused: %s", why);
    cdrMemoryStream stream;
    if (data.length() > 0)
      {
        stream.put_octet_array(data.get_buffer(), static_cast<int>(data.length()));
      }
    onEvent(ON_RECEIVER_ERROR, stream);
    return ::Corbel::PORT_ERROR;
  }

  ::Corbel::PortStatus InPortCorbaCdrProvider::put(const ::Corbel::CdrData& data)
  {
    RTC_PARANOID(m_logger, "InPortCorbaCdrProvider::put()");
    BufferBase<cdrMemoryStream>* buffer = m_buffer.load(std::memory_order_acquire);
    if (buffer == nullptr)
      {
        return refuse(data, "no buffer");
      }
    InPortConnector* connector = m_connector.load(std::memory_order_acquire);
    if (connector == nullptr)
      {
        // The connector gives the byte order: without it a datum could be
        // read in the wrong order.
        return refuse(data, "no connector");
      }
    const CORBA::ULong size = data.length();
    RTC_PARANOID(m_logger, "received data size: %d", static_cast<int>(size));
    if (size == 0)
      {
        // Every datum marshals to at least one octet.
        return refuse(data, "empty datum");
      }

    const bool little = connector->isLittleEndian();
    RTC_TRACE(m_logger, "connector endian: %s", little ? "little" : "big");

    // The octets go once, straight into an element of the buffer, which
    // is rewound so that its memory from earlier data is reused.
    Reservation slot(*buffer);
    cdrMemoryStream& stream = slot.data();
    stream.rewindPtrs();
    stream.setByteSwapFlag(little);
    stream.put_octet_array(data.get_buffer(), static_cast<int>(size));
    RTC_PARANOID(m_logger, "converted CDR data size: %d", static_cast<int>(stream.bufSize()));

    onEvent(ON_RECEIVED, stream);

    switch (buffer->commit(&stream, -1, 0))
      {
      case BufferStatus::BUFFER_OK:
        onEvent(ON_BUFFER_WRITE, stream);
        return ::Corbel::PORT_OK;
      case BufferStatus::BUFFER_ERROR:
      case BufferStatus::PRECONDITION_NOT_MET:
        onEvent(ON_RECEIVER_ERROR, stream);
        return ::Corbel::PORT_ERROR;
      case BufferStatus::BUFFER_FULL:
        onEvent(ON_BUFFER_FULL, stream);
        onEvent(ON_RECEIVER_FULL, stream);
        return ::Corbel::BUFFER_FULL;
      case BufferStatus::BUFFER_EMPTY:
        return ::Corbel::BUFFER_EMPTY;
      case BufferStatus::TIMEOUT:
        onEvent(ON_BUFFER_WRITE_TIMEOUT, stream);
        onEvent(ON_RECEIVER_TIMEOUT, stream);
        return ::Corbel::BUFFER_TIMEOUT;
      default:
        return ::Corbel::UNKNOWN_ERROR;
      }
  }
}

extern "C"
{
  void InPortCorbaCdrProviderFactoryInit()
  {
    RTC::InPortProviderFactory::instance().addFactory(
      "corba_cdr",
      plinth::Creator<RTC::InPortProvider, RTC::InPortCorbaCdrProvider>,
      &RTC::InPortCorbaCdrProvider::destroy);
  }
}
