#include <vela/ConnectorListener.h>
#include <vela/NVUtil.h>
#include <vela/OrbAccess.h>
#include <vela/detail/OutPortCorbaCdrProvider.h>

#include <plinth/Factory.h>

#include <cstring>
#include <string>
#include <utility>

namespace RTC
{
  namespace
  {
    const char* const IOR_KEY = "dataport.corba_cdr.outport_ior";
    const char* const REF_KEY = "dataport.corba_cdr.outport_ref";
    const char* const INTERFACE_TYPE_KEY = "dataport.interface_type";

  }

  OutPortCorbaCdrProvider::OutPortCorbaCdrProvider()
    : m_buffer(nullptr),
      m_listeners(nullptr),
      m_connector(nullptr)
  {
    setInterfaceType("corba_cdr");
    m_objectRef = _this();
    // The POA and id it was activated with: asking a POA for the id of a
    // servant that is no longer active would activate it again (in a new
    // root POA, once the ORB has shut down).
    m_poa = _default_POA();
    m_objectId = m_poa->reference_to_id(m_objectRef.in());
  }

  OutPortCorbaCdrProvider::~OutPortCorbaCdrProvider()
  {
    // Nothing more when destroy ran first; deleted directly, the
    // provider is retired here, and its memory goes whatever the wait found.
    m_lifetime.retire(m_poa.in(), &m_objectId.in(), m_logger, "out-port provider");
  }

  void OutPortCorbaCdrProvider::destroy(OutPortProvider*& provider)
  {
    // The factory offers every object to every destructor: another
    // class's is left alone.
    auto* self = dynamic_cast<OutPortCorbaCdrProvider*>(provider);
    if (self != nullptr)
      {
        provider = nullptr;
        self->m_lifetime.release(self->m_poa.in(), &self->m_objectId.in(), self->m_logger,
                                 "out-port provider", [self] { delete self; });
      }
  }

  void OutPortCorbaCdrProvider::_add_ref()
  {
    m_lifetime.add();
  }

  void OutPortCorbaCdrProvider::_remove_ref()
  {
    // The POA's references only delay the provider's end (see destroy).
    m_lifetime.remove();
  }

  void OutPortCorbaCdrProvider::init(plinth::Properties& /*prop*/)
  {
  }

  void OutPortCorbaCdrProvider::publishInterfaceProfile(SDOPackage::NVList& properties)
  {
    addReference();
    OutPortProvider::publishInterfaceProfile(properties);
  }

  void OutPortCorbaCdrProvider::addReference()
  {
    // Made when first published, not by the constructor: the string form
    // comes from the ORB access the port hands in after the factory made
    // the provider.
    if (NVUtil::find_index(m_properties, IOR_KEY) >= 0)
      {
        return;
      }
    CORBA::String_var ior = orbAccess().object_to_string(m_objectRef.in());
    const CORBA::ULong at = m_properties.length();
    m_properties.length(at + 2);
    m_properties[at] = NVUtil::newNV(IOR_KEY, ior.in());
    m_properties[at + 1] = NVUtil::newNV(REF_KEY, m_objectRef.in());
  }

  void OutPortCorbaCdrProvider::setBuffer(BufferBase<cdrMemoryStream>* buffer)
  {
    m_buffer = buffer;
  }

  void OutPortCorbaCdrProvider::setListener(ConnectorInfo& info, ConnectorListeners* listeners)
  {
    m_connectorInfo = info;
    m_listeners = listeners;
  }

  void OutPortCorbaCdrProvider::setConnector(OutPortConnector* connector)
  {
    m_connector = connector;
  }

  bool OutPortCorbaCdrProvider::publishInterface(SDOPackage::NVList& properties)
  {
    if (!NVUtil::isStringValue(properties, INTERFACE_TYPE_KEY, m_interfaceType.c_str()))
      {
        return false;
      }
    addReference();
    // Pairs of this provider's names already in the profile came from
    // whoever made the profile: they go, so that the reader finds this
    // provider's reference and no other.
    SDOPackage::NVList kept;
    kept.length(properties.length());
    CORBA::ULong count = 0;
    for (CORBA::ULong i = 0; i < properties.length(); ++i)
      {
        if (NVUtil::find_index(m_properties, properties[i].name) < 0)
          {
            kept[count++] = properties[i];
          }
      }
    kept.length(count);
    NVUtil::append(kept, m_properties);
    properties = kept;
    return true;
  }

  ::Corbel::PortStatus OutPortCorbaCdrProvider::get(::Corbel::CdrData_out data)
  {
    RTC_PARANOID(m_logger, "OutPortCorbaCdrProvider::get()");
    data = new ::Corbel::CdrData();
    if (m_buffer == nullptr)
      {
        onConnectorEvent(ON_SENDER_ERROR);
        return ::Corbel::UNKNOWN_ERROR;
      }

    std::unique_ptr<cdrMemoryStream> stream = takeStream();
    const BufferStatus::Enum status = m_buffer->read(*stream, -1, -1);
    if (status == BufferStatus::BUFFER_OK)
      {
        const CORBA::ULong size = stream->bufSize();
        RTC_PARANOID(m_logger, "converted CDR data size: %d", static_cast<int>(size));
        if (size == 0)
          {
            RTC_ERROR(m_logger, "buffer is empty.");
            returnStream(std::move(stream));
            return ::Corbel::BUFFER_EMPTY;
          }
        data->length(size);
        std::memcpy(data->get_buffer(), stream->bufPtr(), size);
      }
    const ::Corbel::PortStatus result = convertReturn(status, *stream);
    returnStream(std::move(stream));
    return result;
  }

  ::Corbel::PortStatus OutPortCorbaCdrProvider::convertReturn(BufferStatus::Enum status,
                                                              const cdrMemoryStream& data)
  {
    switch (status)
      {
      case BufferStatus::BUFFER_OK:
        if (m_listeners != nullptr)
          {
            m_listeners->dataListeners[ON_BUFFER_READ].notify(m_connectorInfo, data);
            m_listeners->dataListeners[ON_SEND].notify(m_connectorInfo, data);
          }
        return ::Corbel::PORT_OK;
      case BufferStatus::BUFFER_ERROR:
      case BufferStatus::PRECONDITION_NOT_MET:
        onConnectorEvent(ON_SENDER_ERROR);
        return ::Corbel::PORT_ERROR;
      case BufferStatus::BUFFER_FULL:
        return ::Corbel::BUFFER_FULL;
      case BufferStatus::BUFFER_EMPTY:
        onConnectorEvent(ON_BUFFER_EMPTY);
        onConnectorEvent(ON_SENDER_EMPTY);
        return ::Corbel::BUFFER_EMPTY;
      case BufferStatus::TIMEOUT:
        onConnectorEvent(ON_BUFFER_READ_TIMEOUT);
        onConnectorEvent(ON_SENDER_TIMEOUT);
        return ::Corbel::BUFFER_TIMEOUT;
      default:
        return ::Corbel::UNKNOWN_ERROR;
      }
  }

  void OutPortCorbaCdrProvider::onConnectorEvent(int type)
  {
    if (m_listeners != nullptr)
      {
        m_listeners->eventListeners[type].notify(m_connectorInfo);
      }
  }

  std::unique_ptr<cdrMemoryStream> OutPortCorbaCdrProvider::takeStream()
  {
    {
      std::lock_guard<std::mutex> lock(m_streamsMutex);
      if (!m_streams.empty())
        {
          std::unique_ptr<cdrMemoryStream> stream = std::move(m_streams.back());
          m_streams.pop_back();
          return stream;
        }
    }
    return std::make_unique<cdrMemoryStream>();
  }

  void OutPortCorbaCdrProvider::returnStream(std::unique_ptr<cdrMemoryStream> stream)
  {
    std::lock_guard<std::mutex> lock(m_streamsMutex);
    m_streams.push_back(std::move(stream));
  }
}

extern "C"
{
  void OutPortCorbaCdrProviderFactoryInit()
  {
    RTC::OutPortProviderFactory::instance().addFactory(
      "corba_cdr", plinth::Creator<RTC::OutPortProvider, RTC::OutPortCorbaCdrProvider>,
      &RTC::OutPortCorbaCdrProvider::destroy);
  }
}
