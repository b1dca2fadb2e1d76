#include <vela/PortBase.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

namespace RTC
{
  PortBase::PortBase(const char* name)
    : m_logger(name != nullptr ? name : ""),
      m_ownerInstanceName("unknown"),
      m_connectionLimit(-1),
      m_portConnectListeners(nullptr)
  {
    m_objectRef = _this();
    m_profile.name = CORBA::string_dup((std::string("unknown.") + (name != nullptr ? name : "")).c_str());
    m_profile.port_ref = ::RTC::PortService::_duplicate(m_objectRef);
    m_profile.owner = ::RTC::RTObject::_nil();
  }

  PortBase::~PortBase()
  {
    RTC_TRACE(m_logger, "~PortBase()");
    // Deactivated by the reference made at construction: asking the POA
    // for the servant's id instead would activate a servant that is no
    // longer active (the root POA activates implicitly).
    try
      {
        if (!CORBA::is_nil(m_objectRef))
          {
            PortableServer::POA_var poa = _default_POA();
            PortableServer::ObjectId_var oid = poa->reference_to_id(m_objectRef);
            poa->deactivate_object(oid);
          }
      }
    catch (const PortableServer::POA::ObjectNotActive&)
      {
        // Removed from its component already.
      }
    catch (const CORBA::Exception& e)
      {
        RTC_ERROR(m_logger, "%s", e._name());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Unknown exception caught.");
      }
  }

  PortProfile* PortBase::get_port_profile()
  {
    RTC_TRACE(m_logger, "get_port_profile()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return new PortProfile(m_profile);
  }

  const char* PortBase::getName() const
  {
    RTC_TRACE(m_logger, "getName() = %s", static_cast<const char*>(m_profile.name));
    return m_profile.name;
  }

  const PortProfile& PortBase::getProfile() const
  {
    RTC_TRACE(m_logger, "getProfile()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return m_profile;
  }

  const PortProfile& PortBase::getPortProfile() const
  {
    RTC_TRACE(m_logger, "getPortProfile()");
    return m_profile;
  }

  PortService_ptr PortBase::getPortRef()
  {
    RTC_TRACE(m_logger, "getPortRef()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return m_profile.port_ref;
  }

  void PortBase::setPortRef(PortService_ptr port_ref)
  {
    RTC_TRACE(m_logger, "setPortRef()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    m_profile.port_ref = ::RTC::PortService::_duplicate(port_ref);
  }

  void PortBase::setOwner(RTObject_ptr owner)
  {
    ComponentProfile_var prof = owner->get_component_profile();
    const std::string instance(prof->instance_name);
    RTC_TRACE(m_logger, "setOwner(%s)", instance.c_str());

    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    m_ownerInstanceName = instance;
    const std::vector<std::string> parts = plinth::split(std::string(m_profile.name), ".");
    const std::string last = parts.empty() ? std::string() : parts.back();
    m_profile.owner = ::RTC::RTObject::_duplicate(owner);
    m_profile.name = CORBA::string_dup((instance + "." + last).c_str());
  }

  void PortBase::setPortConnectListenerHolder(PortConnectListeners* portconnListeners)
  {
    m_portConnectListeners = portconnListeners;
  }

  void PortBase::setConnectionLimit(int limit_value)
  {
    m_connectionLimit = limit_value;
  }
}
