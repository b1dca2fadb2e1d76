#include <vela/ConnectorListener.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/OutPortCorbaCdrProvider.h>

#include <plinth/Factory.h>

#include <chrono>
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

    // How long destruction waits for the requests still running in the
    // servant (a get may wait for data under the block policy): a bound,
    // so that teardown ends whatever a peer does; logged when it passes.
    const std::chrono::seconds RELEASE_WAIT(10);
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
    CORBA::String_var ior = Manager::instance().getORB()->object_to_string(m_objectRef.in());
    const CORBA::ULong at = m_properties.length();
    m_properties.length(at + 2);
    m_properties[at] = NVUtil::newNV(IOR_KEY, ior.in());
    m_properties[at + 1] = NVUtil::newNV(REF_KEY, m_objectRef.in());
  }

  OutPortCorbaCdrProvider::~OutPortCorbaCdrProvider()
  {
    bool deactivating = false;
    try
      {
        // Fails once the POA is gone (with the ORB's shutdown), when no
        // request can run any more.
        m_poa->deactivate_object(m_objectId.in());
        deactivating = true;
      }
    catch (const PortableServer::POA::ObjectNotActive& e)
      {
        RTC_ERROR(m_logger, "%s", e._name());
      }
    catch (const PortableServer::POA::WrongPolicy& e)
      {
        RTC_ERROR(m_logger, "%s", e._name());
      }
    catch (const CORBA::OBJECT_NOT_EXIST&)
      {
        // The POA was destroyed: the servant went with it.
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Unknown exception caught.");
      }
    // The POA lets the servant go once no request runs in it any more;
    // until then the memory must stay.
    if (deactivating)
      {
        std::unique_lock<std::mutex> lock(m_releaseMutex);
        if (!m_released.wait_for(lock, RELEASE_WAIT, [this] { return _refcount_value() <= 1; }))
          {
            RTC_ERROR(m_logger, "a request still runs in the deleted out-port provider");
          }
      }
  }

  void OutPortCorbaCdrProvider::_remove_ref()
  {
    std::lock_guard<std::mutex> lock(m_releaseMutex);
    PortableServer::ServantBase::_remove_ref();
    m_released.notify_all();
  }

  void OutPortCorbaCdrProvider::init(plinth::Properties& /*prop*/)
  {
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
      "corba_cdr",
      plinth::Creator<RTC::OutPortProvider, RTC::OutPortCorbaCdrProvider>,
      plinth::Destructor<RTC::OutPortProvider, RTC::OutPortCorbaCdrProvider>);
  }
}
