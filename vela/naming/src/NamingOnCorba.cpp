// Publishing object references in one CORBA naming service.

#include <vela/detail/NamingOnCorba.h>

#include <vela/RTObject.h>
#include <vela/detail/CORBA_IORUtil.h>
#include <vela/detail/RemoteManagerHooks.h>

#include <plinth/Endpoint.h>
#include <plinth/StringUtil.h>

#include <vector>

namespace RTC
{
  // Publishes object references under string names in one naming server and removes them again.
  // Both bind overloads meet in bindReference(), which looks up the current holder of the name
  // before it rebinds. The reference sent out comes from publishedReference(), which may swap its
  // endpoint for the one the constructor found, and unbinding converts the reference in the same
  // way before comparing. Refused means that only this name was turned down; other exceptions pass
  // through, and NamingManager then drops the server.
  NamingOnCorba::NamingOnCorba(CORBA::ORB_ptr orb, const char* address)
    : NamingOnCorba(orb, address, false)
  {
  }

  NamingOnCorba::NamingOnCorba(CORBA::ORB_ptr orb, const char* address, bool replaceEndpoint)
    : m_logger("NamingOnCorba"),
      m_client(orb, address),
      m_orb(CORBA::ORB::_duplicate(orb)),
      m_replaceEndpoint(replaceEndpoint)
  {

    // Only the part before the first colon is looked up: "localhost:2809" gives "localhost".
    const std::vector<std::string> pieces = plinth::split(address != nullptr ? address : "", ":");
    const std::string host = pieces.empty() ? std::string() : pieces[0];
    if (plinth::dest_to_endpoint(host, m_endpoint))
      {
        RTC_INFO(m_logger, "Endpoint for the CORBA naming service (%s) is %s.", host.c_str(),
                 m_endpoint.c_str());
      }
    else
      {
        // An empty endpoint makes publishedReference() leave references as they are, even with
        // m_replaceEndpoint set.
        m_endpoint.clear();
        RTC_WARN(m_logger, "No endpoint for the CORBA naming service (%s) was found.",
                 host.c_str());
      }
  }

  NamingOnCorba::~NamingOnCorba() = default;

  // rtobj must not be null, unlike the manager in the overload below.
  void NamingOnCorba::bindObject(const char* name, const RTObject_impl* rtobj)
  {
    RTC_TRACE(m_logger, "bindObject(name = %s, rtobj)", name);
    bindReference(name, rtobj->getObjRef(), false);
  }

  void NamingOnCorba::bindObject(const char* name, const Vela::ManagerServant* mgr)
  {
    RTC_TRACE(m_logger, "bindObject(name = %s, mgr)", name);
    RemoteManagerHooks* hooks = RemoteManagerHooks::process();
    if (mgr == nullptr || hooks == nullptr)
      {
        return;
      }
    bindReference(name, hooks->reference(mgr), true);
  }

  namespace
  {
    // Whether an object answers that it exists. A call that fails (the
    // process is gone, or does not answer within the call time-out) counts
    // as no.
    bool answers(CORBA::Object_ptr obj)
    {
      try
        {
          // A remote call, so it can block until the call time-out.
          return !obj->_non_existent();
        }
      catch (...)
        {
          return false;
        }
    }
  }

  // Throws Refused when the name cannot be had. The servant flag only selects the wording of a
  // debug message.
  void NamingOnCorba::bindReference(const char* name, CORBA::Object_ptr obj, bool servant)
  {
    CORBA::Object_var published = publishedReference(obj, servant);
    // Another object bound there that still answers keeps its name: a
    // component must not take over a manager's or another component's.
    CORBA::Object_var held = boundUnder(name);
    // The order matters: the holder is called only if it is a different object. Binding the same
    // object again passes without that call, and a reference left by a dead process is replaced.
    if (!CORBA::is_nil(held) && !held->_is_equivalent(published.in()) && answers(held.in()))
      {
        throw Refused{"another live object is bound under it"};
      }
    try
      {
        m_client.rebindByString(name, published.in(), true);
      }
    catch (const CosNaming::NamingContext::NotFound&)
      {
        throw Refused{"NotFound"};
      }
    catch (const CosNaming::NamingContext::CannotProceed&)
      {
        throw Refused{"CannotProceed: a part of the name is bound to an object"};
      }
    catch (const CosNaming::NamingContext::InvalidName&)
      {
        throw Refused{"InvalidName"};
      }
  }

  // The caller owns the result, a duplicate or a new reference.
  CORBA::Object_ptr NamingOnCorba::publishedReference(CORBA::Object_ptr obj, bool servant)
  {
    if (m_endpoint.empty() || !m_replaceEndpoint)
      {
        return CORBA::Object::_duplicate(obj);
      }
    // The endpoint is replaced in the string form, which is then turned back into a reference.
    CORBA::String_var text = m_orb->object_to_string(obj);
    std::string ior(text.in());
    // The macros format (and so decode the reference) only at DEBUG.
    RTC_DEBUG(m_logger, "Original IOR information:\n %s",
              CORBA_IORUtil::formatIORinfo(ior.c_str()).c_str());
    CORBA_IORUtil::replaceEndpoint(ior, m_endpoint);
    CORBA::Object_var replaced = m_orb->string_to_object(ior.c_str());
    RTC_DEBUG(m_logger,
              servant ? "Modified IOR information]\n %s" : "Modified IOR information:\n %s",
              CORBA_IORUtil::formatIORinfo(ior.c_str()).c_str());
    return replaced._retn();
  }

  // Nil means that the name leads to no object. Communication failures are not caught, so an
  // unreachable server is not mistaken for a free name. The caller owns the result.
  CORBA::Object_ptr NamingOnCorba::boundUnder(const char* name)
  {
    try
      {
        return m_client.resolve(name);
      }
    catch (const CosNaming::NamingContext::NotFound&)
      {
      }
    catch (const CosNaming::NamingContext::CannotProceed&)
      {
      }
    catch (const CosNaming::NamingContext::InvalidName&)
      {
      }
    return CORBA::Object::_nil();
  }

  // Removes the binding whatever object it holds, and leaves naming exceptions to the caller.
  void NamingOnCorba::unbindObject(const char* name)
  {
    RTC_TRACE(m_logger, "unbindObject(name  = %s)", name);
    m_client.unbind(name);
  }

  void NamingOnCorba::unbindObject(const char* name, CORBA::Object_ptr bound)
  {
    RTC_TRACE(m_logger, "unbindObject(name  = %s)", name);
    CORBA::Object_var held = boundUnder(name);
    // Already unbound counts as success.
    if (CORBA::is_nil(held))
      {
        return;
      }
    // The server was given the converted reference, so the comparison needs that form too.
    CORBA::Object_var published = publishedReference(bound, false);
    if (!held->_is_equivalent(published.in()))
      {
        throw Refused{"it is bound to another object"};
      }
    try
      {
        m_client.unbind(name);
      }
    catch (const CosNaming::NamingContext::NotFound&)
      {
        // Gone meanwhile.
      }
  }

  // NamingManager::update() treats false and an exception alike: the server is dropped.
  bool NamingOnCorba::isAlive()
  {
    RTC_TRACE(m_logger, "isAlive()");
    return m_client.isAlive();
  }
}
