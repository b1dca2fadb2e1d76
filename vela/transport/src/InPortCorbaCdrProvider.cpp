// The "corba_cdr" in-port provider: receives the data of a push connection
// over Corbel::InPortCdr and stores them in its connector's buffer.

#include <vela/CORBA_SeqUtil.h>
#include <vela/ConnectorListener.h>
#include <vela/NVUtil.h>
#include <vela/OrbAccess.h>
#include <vela/detail/InPortConnector.h>
#include <vela/detail/InPortCorbaCdrProvider.h>

#include <plinth/Factory.h>

#include <omniORB4/callDescriptor.h>
#include <omniORB4/callHandle.h>

#include <chrono>
#include <exception>

namespace RTC
{
  /*!
   * One datum received: where its octets go, and what becomes of it. take
   * finds an element of the buffer for the datum's size (reserve, under
   * the buffer's byte budget) and has the octets written straight into it;
   * finish stores it (or answers why not). The element goes back to the
   * buffer (release) with the receipt, however the put ends.
   */
  class InPortCorbaCdrProvider::Receipt
  {
  public:
    explicit Receipt(InPortCorbaCdrProvider& provider) : m_provider(provider) {}
    ~Receipt()
    {
      if (m_element != nullptr)
        {
          m_buffer->release(m_element);
        }
    }
    Receipt(const Receipt&) = delete;
    Receipt& operator=(const Receipt&) = delete;

    /*!
     * fill(stream) writes the datum's size octets at the end of the
     * (rewound) stream; skip() passes over them when the datum is not
     * taken.
     */
    template <class Fill, class Skip>
    void take(CORBA::ULong size, Fill fill, Skip skip)
    {
      m_buffer = m_provider.m_buffer.load(std::memory_order_acquire);
      InPortConnector* connector = m_provider.m_connector.load(std::memory_order_acquire);
      if (m_buffer == nullptr)
        {
          m_refusal = "no buffer";
        }
      else if (connector == nullptr)
        {
          // The connector gives the byte order: without it a datum could be
          // read in the wrong order.
          m_refusal = "no connector";
        }
      else if (size == 0)
        {
          // Every datum marshals to at least one octet.
          m_refusal = "empty datum";
        }
      if (m_refusal != nullptr)
        {
          // Kept for the listeners of the refusal.
          fill(m_refused);
          return;
        }
      m_element = m_buffer->reserve(size);
      if (m_element == nullptr)
        {
          skip();
          return;
        }
      // Rewound, so that its memory from earlier data is reused.
      m_element->rewindPtrs();
      m_element->setByteSwapFlag(connector->isLittleEndian());
      fill(*m_element);
    }

    ::Corbel::PortStatus finish()
    {
      if (m_refusal != nullptr)
        {
          return m_provider.refuse(m_refused, m_refusal);
        }
      if (m_element == nullptr)
        {
          // Over the buffer's byte budget: the datum was not kept, and the
          // listeners see no octets.
          RTC_DEBUG(m_provider.m_logger, "put() refused: over the buffer's byte budget");
          m_provider.onEvent(ON_BUFFER_FULL, m_refused);
          m_provider.onEvent(ON_RECEIVER_FULL, m_refused);
          return ::Corbel::BUFFER_FULL;
        }
      return m_provider.store(*m_buffer, *m_element);
    }

  private:
    InPortCorbaCdrProvider& m_provider;
    BufferBase<cdrMemoryStream>* m_buffer = nullptr;
    cdrMemoryStream* m_element = nullptr;
    const char* m_refusal = nullptr;
    cdrMemoryStream m_refused;
  };

  namespace
  {
    /*!
     * The server side of a remote put: the octet sequence's length is read
     * from the request and its octets go from the request straight into
     * the buffer's element (no sequence of the ORB's own in between); the
     * bytes of the request are those of the generated skeleton's.
     */
    class PutCall : public omniCallDescriptor
    {
    public:
      explicit PutCall(InPortCorbaCdrProvider::Receipt& receipt)
        : omniCallDescriptor(&PutCall::upcall, "put", 4, 0, nullptr, 0, 1),
          m_receipt(receipt)
      {
      }

      void unmarshalArguments(cdrStream& in) override
      {
        CORBA::ULong size;
        size <<= in;
        if (!in.checkInputOverrun(1, size))
          {
            throw CORBA::MARSHAL(omni::MARSHAL_PassEndOfMessage, CORBA::COMPLETED_NO);
          }
        m_receipt.take(
          size, [&in, size](cdrStream& to) { in.copy_to(to, static_cast<int>(size)); },
          [&in, size] { in.skipInput(size); });
      }

      void marshalReturnedValues(cdrStream& out) override { m_result >>= out; }

    private:
      static void upcall(omniCallDescriptor* descriptor, omniServant*)
      {
        PutCall* call = static_cast<PutCall*>(descriptor);
        call->m_result = call->m_receipt.finish();
      }

      InPortCorbaCdrProvider::Receipt& m_receipt;
      ::Corbel::PortStatus m_result = ::Corbel::UNKNOWN_ERROR;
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
  }

  InPortCorbaCdrProvider::~InPortCorbaCdrProvider()
  {
    // Nothing more when destroy ran first; deleted directly, the
    // provider is retired here, and its memory goes whatever the wait found.
    m_lifetime.retire(m_poa.in(), &m_objectId.in(), m_logger, "in-port provider");
    // The connector's buffer goes with the last put that may write into it.
    if (m_bufferEnd)
      {
        m_bufferEnd();
      }
  }

  bool InPortCorbaCdrProvider::takeBufferEnd(std::function<void()> freeBuffer)
  {
    m_bufferEnd = std::move(freeBuffer);
    return true;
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

  void InPortCorbaCdrProvider::publishInterfaceProfile(SDOPackage::NVList& properties)
  {
    addReference();
    InPortProvider::publishInterfaceProfile(properties);
  }

  bool InPortCorbaCdrProvider::publishInterface(SDOPackage::NVList& properties)
  {
    addReference();
    return InPortProvider::publishInterface(properties);
  }

  void InPortCorbaCdrProvider::addReference()
  {
    // Made when first published, not by the constructor: the string form
    // comes from the ORB access the port hands in after the factory made
    // the provider.
    if (NVUtil::find_index(m_properties, "dataport.corba_cdr.inport_ior") >= 0)
      {
        return;
      }
    CORBA::String_var ior = orbAccess().object_to_string(m_objectRef.in());
    CORBA_SeqUtil::push_back(m_properties,
                             NVUtil::newNV("dataport.corba_cdr.inport_ior", ior.in()));
    CORBA_SeqUtil::push_back(m_properties,
                             NVUtil::newNV("dataport.corba_cdr.inport_ref", m_objectRef.in()));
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

  ::Corbel::PortStatus InPortCorbaCdrProvider::refuse(const cdrMemoryStream& data, const char* why)
  {
    // Not above DEBUG: any peer can send such puts, as often as it likes.
    RTC_DEBUG(m_logger, "put() refused: %s", why);
    onEvent(ON_RECEIVER_ERROR, data);
    return ::Corbel::PORT_ERROR;
  }

  CORBA::Boolean InPortCorbaCdrProvider::_dispatch(omniCallHandle& handle)
  {
    if (omni::strMatch(handle.operation_name(), "put"))
      {
        RTC_PARANOID(m_logger, "InPortCorbaCdrProvider::put()");
        Receipt receipt(*this);
        PutCall call(receipt);
        handle.upcall(static_cast<Corbel::_impl_InPortCdr*>(this), call);
        return 1;
      }
    return POA_Corbel::InPortCdr::_dispatch(handle);
  }

  ::Corbel::PortStatus InPortCorbaCdrProvider::put(const ::Corbel::CdrData& data)
  {
    // A call from this process (remote ones come through _dispatch): the
    // sequence is the caller's, copied once into the element.
    RTC_PARANOID(m_logger, "InPortCorbaCdrProvider::put()");
    Receipt receipt(*this);
    const CORBA::ULong size = data.length();
    receipt.take(
      size,
      [&data, size](cdrMemoryStream& to) {
        if (size > 0)
          {
            to.put_octet_array(data.get_buffer(), static_cast<int>(size));
          }
      },
      [] {});
    return receipt.finish();
  }

  ::Corbel::PortStatus InPortCorbaCdrProvider::store(BufferBase<cdrMemoryStream>& buffer,
                                                     cdrMemoryStream& stream)
  {
    RTC_PARANOID(m_logger, "received data size: %d", static_cast<int>(stream.bufSize()));
    onEvent(ON_RECEIVED, stream);

    switch (buffer.commit(&stream, -1, 0))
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
      "corba_cdr", plinth::Creator<RTC::InPortProvider, RTC::InPortCorbaCdrProvider>,
      &RTC::InPortCorbaCdrProvider::destroy);
  }
}
