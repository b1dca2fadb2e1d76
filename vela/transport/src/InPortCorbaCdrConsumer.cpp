// The "corba_cdr" in-port consumer: sends the data of a push connection to
// the remote input port's Corbel::InPortCdr.

#include <vela/NVUtil.h>
#include <vela/OrbAccess.h>
#include <vela/detail/InPortCorbaCdrConsumer.h>

#include <plinth/Factory.h>

#include <omniORB4/callDescriptor.h>

namespace RTC
{
  namespace
  {
    const char* const IOR_KEY = "dataport.corba_cdr.inport_ior";
    const char* const REF_KEY = "dataport.corba_cdr.inport_ref";

    //! The value of the first pair of that name, or null.
    const CORBA::Any* valueOf(const SDOPackage::NVList& properties, const char* name)
    {
      const CORBA::Long index = NVUtil::find_index(properties, name);
      return index < 0 ? nullptr : &properties[static_cast<CORBA::ULong>(index)].value;
    }

    /*!
     * The datum as the sequence a put sends: the ORB marshals straight
     * from the stream, which the sequence borrows (release false) and
     * which stays as it is until the call returns.
     */
    ::Corbel::CdrData borrowed(const cdrMemoryStream& data)
    {
      const CORBA::ULong size = data.bufSize();
      return ::Corbel::CdrData(size, size, static_cast<CORBA::Octet*>(data.bufPtr()), false);
    }

    /*!
     * The client side of a put of a gathered datum: the request's
     * arguments are the octet sequence's length and then the datum's
     * octets, which the written value's marshalling hands to the ORB's
     * stream as it goes (CdrGatherStream::marshalInto), the octets a put of
     * the datum in one piece would send. omniORB sends a large array
     * straight from where the marshalling puts it, before that put
     * returns. A servant in this process is called with the datum in one
     * piece.
     */
    class GatheredPut : public omniCallDescriptor
    {
    public:
      explicit GatheredPut(CdrGatherStream& data)
        : omniCallDescriptor(&GatheredPut::local, "put", 4, 0, NO_USER_EXCEPTIONS, 0, 0),
          m_data(data)
      {
      }

      void marshalArguments(cdrStream& out) override
      {
        m_data.length() >>= out;
        m_data.marshalInto(out);
      }

      void unmarshalReturnedValues(cdrStream& in) override { m_result <<= in; }

      ::Corbel::PortStatus result() const { return m_result; }

    private:
      static void local(omniCallDescriptor* descriptor, omniServant* servant)
      {
        GatheredPut* call = static_cast<GatheredPut*>(descriptor);
        auto* receiver = static_cast<::Corbel::_impl_InPortCdr*>(
          servant->_ptrToInterface(::Corbel::InPortCdr::_PD_repoId));
        call->m_result = receiver->put(borrowed(call->m_data.flat()));
      }

      static constexpr const char* NO_USER_EXCEPTIONS[] = {nullptr};

      CdrGatherStream& m_data;
      ::Corbel::PortStatus m_result = ::Corbel::UNKNOWN_ERROR;
    };
  }

  InPortCorbaCdrConsumer::InPortCorbaCdrConsumer() : m_logger("InPortCorbaCdrConsumer")
  {
  }

  InPortCorbaCdrConsumer::~InPortCorbaCdrConsumer()
  {
    RTC_PARANOID(m_logger, "~InPortCorbaCdrConsumer()");
  }

  void InPortCorbaCdrConsumer::init(plinth::Properties& prop)
  {
    m_properties = prop;
  }

  template <class Send>
  DataPortStatus::Enum InPortCorbaCdrConsumer::call(Send send)
  {
    RTC_PARANOID(m_logger, "put()");
    ::Corbel::InPortCdr_ptr receiver = _ptr();
    if (CORBA::is_nil(receiver))
      {
        RTC_WARN(m_logger, "put(): no receiver");
        return CONNECTION_LOST;
      }
    try
      {
        switch (send(receiver))
          {
          case ::Corbel::PORT_OK:
            return PORT_OK;
          case ::Corbel::PORT_ERROR:
            return PORT_ERROR;
          case ::Corbel::BUFFER_FULL:
            return SEND_FULL;
          case ::Corbel::BUFFER_TIMEOUT:
            return SEND_TIMEOUT;
          default:
            return UNKNOWN_ERROR;
          }
      }
    catch (const CORBA::SystemException& e)
      {
        RTC_WARN(m_logger, "put() failed: %s (minor 0x%08lx): connection lost", e._name(),
                 static_cast<unsigned long>(e.minor()));
      }
    catch (const CORBA::Exception& e)
      {
        RTC_WARN(m_logger, "put() failed: %s: connection lost", e._name());
      }
    catch (...)
      {
        RTC_WARN(m_logger, "put() failed: connection lost");
      }
    return CONNECTION_LOST;
  }

  DataPortStatus::Enum InPortCorbaCdrConsumer::put(const cdrMemoryStream& data)
  {
    return call(
      [&data](::Corbel::InPortCdr_ptr receiver) { return receiver->put(borrowed(data)); });
  }

  DataPortStatus::Enum InPortCorbaCdrConsumer::putGathered(CdrGatherStream& data)
  {
    if (data.isComplete())
      {
        return put(data);
      }
    return call([&data](::Corbel::InPortCdr_ptr receiver) {
      GatheredPut put(data);
      receiver->_invoke(put);
      return put.result();
    });
  }

  void InPortCorbaCdrConsumer::publishInterfaceProfile(SDOPackage::NVList& /*properties*/)
  {
  }

  bool InPortCorbaCdrConsumer::subscribeInterface(const SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "subscribeInterface()");
    RTC_DEBUG(m_logger, "%s", NVUtil::toString(properties).c_str());
    return subscribeFromIor(properties) || subscribeFromRef(properties);
  }

  void InPortCorbaCdrConsumer::unsubscribeInterface(const SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "unsubscribeInterface()");
    RTC_DEBUG(m_logger, "%s", NVUtil::toString(properties).c_str());
    if (!unsubscribeFromIor(properties))
      {
        unsubscribeFromRef(properties);
      }
  }

  const char* InPortCorbaCdrConsumer::iorString(const SDOPackage::NVList& properties,
                                                const char* notString)
  {
    const CORBA::Any* value = valueOf(properties, IOR_KEY);
    if (value == nullptr)
      {
        RTC_ERROR(m_logger, "inport_ior not found");
        return nullptr;
      }
    const char* ior = nullptr;
    if (!(*value >>= ior))
      {
        RTC_ERROR(m_logger, "%s", notString);
        return nullptr;
      }
    return ior;
  }

  CORBA::Object_ptr InPortCorbaCdrConsumer::fromString(const char* ior)
  {
    // The profile comes from another process: a malformed string is a
    // failed subscription, not an exception for the port.
    try
      {
        return orbAccess().string_to_object(ior);
      }
    catch (const CORBA::SystemException& e)
      {
        RTC_ERROR(m_logger, "malformed IOR string: %s", e._name());
        return CORBA::Object::_nil();
      }
  }

  bool InPortCorbaCdrConsumer::hold(CORBA::Object_ptr obj, Logger::LogLevel level)
  {
    // Narrowing may ask the object for its type; one that cannot be
    // reached is not held.
    try
      {
        if (setObject(obj))
          {
            return true;
          }
      }
    catch (const CORBA::SystemException& e)
      {
        RTC_ERROR(m_logger, "%s while asking the object for its type", e._name());
        releaseObject();
      }
    RTC_LOG(m_logger, level, "Setting object to consumer failed.");
    return false;
  }

  bool InPortCorbaCdrConsumer::subscribeFromIor(const SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "subscribeFromIor()");
    const char* ior = iorString(properties, "inport_ior has no string");
    if (ior == nullptr)
      {
        return false;
      }
    CORBA::Object_var obj = fromString(ior);
    if (CORBA::is_nil(obj.in()))
      {
        RTC_ERROR(m_logger, "invalid IOR string has been passed");
        return false;
      }
    return hold(obj.in(), Logger::WARN);
  }

  bool InPortCorbaCdrConsumer::subscribeFromRef(const SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "subscribeFromRef()");
    const CORBA::Any* value = valueOf(properties, REF_KEY);
    if (value == nullptr)
      {
        RTC_ERROR(m_logger, "inport_ref not found");
        return false;
      }
    CORBA::Object_var obj;
    if (!(*value >>= CORBA::Any::to_object(obj.out())) || CORBA::is_nil(obj.in()))
      {
        RTC_ERROR(m_logger, "prop[inport_ref] is not objref");
        return false;
      }
    return hold(obj.in(), Logger::ERROR);
  }

  bool InPortCorbaCdrConsumer::releaseIfHeld(CORBA::Object_ptr obj)
  {
    if (CORBA::is_nil(getObject()) || CORBA::is_nil(obj) || !getObject()->_is_equivalent(obj))
      {
        return false;
      }
    releaseObject();
    return true;
  }

  bool InPortCorbaCdrConsumer::unsubscribeFromIor(const SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "unsubscribeFromIor()");
    const char* ior = iorString(properties, "prop[inport_ior] is not string");
    if (ior == nullptr)
      {
        return false;
      }
    CORBA::Object_var obj = fromString(ior);
    if (releaseIfHeld(obj.in()))
      {
        return true;
      }
    RTC_ERROR(m_logger, "connector property inconsistency");
    return false;
  }

  bool InPortCorbaCdrConsumer::unsubscribeFromRef(const SDOPackage::NVList& properties)
  {
    RTC_TRACE(m_logger, "unsubscribeFromRef()");
    const CORBA::Any* value = valueOf(properties, REF_KEY);
    CORBA::Object_var obj;
    return value != nullptr && (*value >>= CORBA::Any::to_object(obj.out())) &&
           releaseIfHeld(obj.in());
  }
}

extern "C"
{
  void InPortCorbaCdrConsumerFactoryInit()
  {
    RTC::InPortConsumerFactory::instance().addFactory(
      "corba_cdr", plinth::Creator<RTC::InPortConsumer, RTC::InPortCorbaCdrConsumer>,
      plinth::Destructor<RTC::InPortConsumer, RTC::InPortCorbaCdrConsumer>);
  }
}
