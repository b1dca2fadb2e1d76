// The abstract transport classes: what providers share (publishing their
// pairs into a connector profile), and the reference holder of consumers.

#include <vela/CORBA_SeqUtil.h>
#include <vela/CorbaConsumer.h>
#include <vela/NVUtil.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/InPortProvider.h>
#include <vela/detail/OutPortConsumer.h>
#include <vela/detail/OutPortProvider.h>
#include <vela/detail/PublisherBase.h>

namespace RTC
{
  namespace
  {
    const char* const INTERFACE_TYPE_KEY = "dataport.interface_type";

    /*!
     * Appends the provider's own pairs. A pair of the same name already in
     * the profile goes first: a profile from a caller must not keep another
     * object's reference under the provider's key, which a consumer might
     * find before the provider's own and send the port's data to.
     */
    void appendOwn(SDOPackage::NVList& properties, const SDOPackage::NVList& own)
    {
      for (CORBA::ULong i = 0; i < own.length(); ++i)
        {
          const char* name = own[i].name;
          CORBA::Long at;
          // One name may occur several times, and each erase shifts the later pairs, so the search
          // starts afresh until nothing is found. With own holding A=9, a profile of A=1, B=2, A=3
          // shrinks to B=2 and ends as B=2, A=9.
          while ((at = NVUtil::find_index(properties, name)) >= 0)
            {
              CORBA_SeqUtil::erase(properties, at);
            }
        }
      NVUtil::append(properties, own);
    }

    // Offers the interface type without looking at what the profile asks for, unlike publish,
    // which answers a profile that has already chosen one.
    void publishProfile(SDOPackage::NVList& properties, const std::string& type,
                        const SDOPackage::NVList& own)
    {
      NVUtil::appendStringValue(properties, INTERFACE_TYPE_KEY, type.c_str());
      appendOwn(properties, own);
    }

    bool publish(SDOPackage::NVList& properties, const std::string& type,
                 const SDOPackage::NVList& own)
    {
      // A profile that chose another interface type is returned untouched, with false, so that
      // another provider can answer it.
      if (!NVUtil::isStringValue(properties, INTERFACE_TYPE_KEY, type.c_str()))
        {
          return false;
        }
      appendOwn(properties, own);
      return true;
    }
  }

  // ---- providers ---------------------------------------------------------

  InPortProvider::InPortProvider() : m_logger("InPortProvier")
  {
  }

  InPortProvider::~InPortProvider() = default;

  void InPortProvider::publishInterfaceProfile(SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "publishInterfaceProfile()");
    publishProfile(properties, m_interfaceType, m_properties);
  }

  // The base declines: it neither calls nor keeps the callback, so freeing the buffer stays with
  // the caller.
  bool InPortProvider::takeBufferEnd(std::function<void()> /*freeBuffer*/)
  {
    return false;
  }

  bool InPortProvider::publishInterface(SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "publishInterface()");
    RTC_DEBUG(m_logger, "%s", NVUtil::toString(properties).c_str());
    return publish(properties, m_interfaceType, m_properties);
  }

  // The name set here is what publish compares with the profile, so it has to be set before
  // publishing. It must not be null, as it is logged and stored as a string.
  void InPortProvider::setInterfaceType(const char* type)
  {
    RTC_TRACE(m_logger, "setInterfaceType(%s)", type);
    m_interfaceType = type;
  }

  void InPortProvider::setDataFlowType(const char* type)
  {
    RTC_TRACE(m_logger, "setDataFlowType(%s)", type);
    m_dataflowType = type;
  }

  void InPortProvider::setSubscriptionType(const char* type)
  {
    RTC_TRACE(m_logger, "setSubscriptionType(%s)", type);
    m_subscriptionType = type;
  }

  OutPortProvider::OutPortProvider() : m_logger("")
  {
  }

  OutPortProvider::~OutPortProvider() = default;

  void OutPortProvider::init(plinth::Properties& /*prop*/)
  {
  }

  // Publishes m_properties as it stands at the moment of the call, so a derived provider has to
  // fill in its pairs first, as OutPortCorbaCdrProvider does with addReference.
  void OutPortProvider::publishInterfaceProfile(SDOPackage::NVList& properties)
  {
    publishProfile(properties, m_interfaceType, m_properties);
  }

  bool OutPortProvider::publishInterface(SDOPackage::NVList& properties)
  {
    return publish(properties, m_interfaceType, m_properties);
  }

  void OutPortProvider::setPortType(const char* type)
  {
    m_portType = type;
  }
  void OutPortProvider::setDataType(const char* type)
  {
    m_dataType = type;
  }
  void OutPortProvider::setInterfaceType(const char* type)
  {
    m_interfaceType = type;
  }
  void OutPortProvider::setDataFlowType(const char* type)
  {
    m_dataflowType = type;
  }
  void OutPortProvider::setSubscriptionType(const char* type)
  {
    m_subscriptionType = type;
  }

  // ---- consumers ---------------------------------------------------------

  InPortConsumer::~InPortConsumer() = default;

  // Fallback for consumers with no gathered send of their own: the pieces are joined into one
  // stream and go through put.
  DataPortStatus::Enum InPortConsumer::putGathered(CdrGatherStream& data)
  {
    return put(data.flat());
  }

  OutPortConsumer::OutPortConsumer() : m_logger("")
  {
  }

  OutPortConsumer::~OutPortConsumer() = default;

  CorbaConsumerBase::CorbaConsumerBase() : m_object(CORBA::Object::_nil())
  {
  }

  CorbaConsumerBase::~CorbaConsumerBase()
  {
    releaseObject();
  }

  // A nil reference is refused and the one held before is kept; use releaseObject to clear it.
  bool CorbaConsumerBase::setObject(CORBA::Object_ptr obj)
  {
    if (CORBA::is_nil(obj))
      {
        return false;
      }
    std::lock_guard<std::mutex> guard(m_mutex);
    // The caller keeps its own reference, so the holder takes a counted one. The assignment
    // releases the reference held until now.
    m_object = CORBA::Object::_duplicate(obj);
    return true;
  }

  // The reference returned is lent, not duplicated: the caller must not release it, and must
  // duplicate it to keep it beyond the next setObject or releaseObject. The lock covers reading
  // the member, not the later use of the result.
  CORBA::Object_ptr CorbaConsumerBase::getObject()
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_object.in();
  }

  void CorbaConsumerBase::releaseObject()
  {
    // Takes the same mutex as setObject and getObject, so it must not be called with that mutex
    // already held. Calling it again when the reference is nil does no harm, which lets the
    // destructor call it in every case.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_object = CORBA::Object::_nil();
  }

  // ---- publishers --------------------------------------------------------

  PublisherBase::~PublisherBase() = default;

  // Fallback for publishers with no gathered path: the data is flattened and goes through write
  // with the same timeout, so write's checks and results apply unchanged.
  DataPortStatus::Enum PublisherBase::writeGathered(CdrGatherStream& data, unsigned long sec,
                                                    unsigned long usec)
  {
    return write(data.flat(), sec, usec);
  }

  // The base holds nothing that needs giving up.
  void PublisherBase::release()
  {
  }
}
