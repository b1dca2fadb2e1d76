/*
 * Keeps the state of an SDO organization and answers CORBA calls on it: a property set, an owner,
 * a list of member SDOs and a dependency kind. Two locks split that state: m_propertyMutex covers
 * the properties, while m_memberMutex covers owner, members and dependency. Arguments are checked
 * before a lock is taken, so a bad call fails with InvalidParameter and changes nothing. Readers
 * hand out copies or duplicated references made under the lock, which stay valid when another
 * thread changes the original.
 */
#include <vela/detail/Organization_impl.h>

#include <vela/CORBA_SeqUtil.h>

#include <plinth/Guard.h>
#include <plinth/UUID.h>

#include <memory>

namespace SDOPackage
{
  namespace
  {
    bool isEmpty(const char* text)
    {
      return text == nullptr || text[0] == '\0';
    }

    // Yields an empty string when the generator returns no UUID; the constructor tests for that
    // and logs it rather than failing.
    std::string newOrganizationId()
    {
      plinth::UUID_Generator generator;
      generator.init();
      std::unique_ptr<plinth::UUID> uuid(generator.generateUUID(2, 0x01));
      return uuid ? std::string(uuid->to_string()) : std::string();
    }
  }

  // Asks the SDO itself for its id, which may be a remote call and may throw a CORBA system
  // exception. For that reason remove_member applies it with no lock held. The String_var frees
  // the returned string.
  bool Organization_impl::sdo_id::operator()(const SDO_ptr sdo) const
  {
    CORBA::String_var id = sdo->get_sdo_id();
    return m_id == static_cast<const char*>(id);
  }

  Organization_impl::Organization_impl(SDOSystemElement_ptr sdo)
    : m_logger("organization"),
      m_orgId(newOrganizationId()),
      m_ownerRef(SDOSystemElement::_duplicate(sdo)),
      m_dependencyType(OWN)
  {
    if (m_orgId.empty())
      {
        RTC_ERROR(m_logger, "No UUID could be made: the organization has an empty id.");
      }
    // Comes last because _this() makes the object reachable, so id, owner and dependency must be
    // set by then. The fields of a derived class do not exist yet at this point.
    m_selfRef = _this();
  }

  Organization_impl::~Organization_impl()
  {
  }

  Organization_ptr Organization_impl::getObjRef()
  {
    // No _duplicate here: the caller borrows the reference and must duplicate it to keep it.
    return m_selfRef;
  }

  char* Organization_impl::get_organization_id()
  {
    RTC_TRACE(m_logger, "get_organization_id() = %s", m_orgId.c_str());
    // The CORBA mapping makes the caller free a returned string, so it gets its own copy, never
    // the buffer of m_orgId.
    return CORBA::string_dup(m_orgId.c_str());
  }

  // ---- properties ---------------------------------------------------------------

  OrganizationProperty* Organization_impl::get_organization_property()
  {
    RTC_TRACE(m_logger, "get_organization_property()");
    plinth::Guard<plinth::Mutex> guard(m_propertyMutex);
    return new OrganizationProperty(m_property);
  }

  CORBA::Any* Organization_impl::get_organization_property_value(const char* name)
  {
    RTC_TRACE(m_logger, "get_organization_property_value(%s)", name != nullptr ? name : "");
    if (isEmpty(name))
      {
        throw InvalidParameter("Empty name.");
      }
    plinth::Guard<plinth::Mutex> guard(m_propertyMutex);
    // A negative index means that the name is absent, so it may be cast to unsigned only after the
    // test below.
    const CORBA::Long index = CORBA_SeqUtil::find(m_property.properties, nv_name(name));
    if (index < 0)
      {
        // Thrown outside the try block on purpose of type: the catch-all below would turn it into
        // an InternalError.
        throw InvalidParameter("Not found.");
      }
    try
      {
        return new CORBA::Any(m_property.properties[static_cast<CORBA::ULong>(index)].value);
      }
    catch (...)
      {
        throw InternalError("get_organization_property_value()");
      }
  }

  CORBA::Boolean
  Organization_impl::add_organization_property(const OrganizationProperty& organization_property)
  {
    RTC_TRACE(m_logger, "add_organization_property()");
    try
      {
        plinth::Guard<plinth::Mutex> guard(m_propertyMutex);
        // Replaces the whole property set instead of merging into it: with a and b stored, passing
        // a set that holds just c leaves c alone.
        m_property = organization_property;
        return true;
      }
    catch (...)
      {
        throw InternalError("add_organization_property()");
      }
  }

  // Updates the named value or appends a new pair if there is none. Starting from {a=1}, setting a
  // to 2 gives {a=2}, and then setting b to 3 gives {a=2, b=3}. An unknown name is thus no error
  // here, unlike in the getter and in remove_organization_property.
  CORBA::Boolean Organization_impl::set_organization_property_value(const char* name,
                                                                    const CORBA::Any& value)
  {
    RTC_TRACE(m_logger, "set_organization_property_value(name=%s)", name != nullptr ? name : "");
    if (isEmpty(name))
      {
        throw InvalidParameter("set_organization_property_value(): Enpty name.");
      }
    plinth::Guard<plinth::Mutex> guard(m_propertyMutex);
    const CORBA::Long index = CORBA_SeqUtil::find(m_property.properties, nv_name(name));
    if (index >= 0)
      {
        m_property.properties[static_cast<CORBA::ULong>(index)].value = value;
        return true;
      }
    NameValue nv;
    // The name member takes ownership of the duplicated string and frees it with nv.
    nv.name = CORBA::string_dup(name);
    nv.value = value;
    CORBA_SeqUtil::push_back(m_property.properties, nv);
    return true;
  }

  CORBA::Boolean Organization_impl::remove_organization_property(const char* name)
  {
    RTC_TRACE(m_logger, "remove_organization_property(%s)", name != nullptr ? name : "");
    if (isEmpty(name))
      {
        throw InvalidParameter("remove_organization_property(): Enpty name.");
      }
    plinth::Guard<plinth::Mutex> guard(m_propertyMutex);
    const CORBA::Long index = CORBA_SeqUtil::find(m_property.properties, nv_name(name));
    if (index < 0)
      {
        throw InvalidParameter("remove_organization_property(): Not found.");
      }
    try
      {
        CORBA_SeqUtil::erase(m_property.properties, static_cast<CORBA::ULong>(index));
        return true;
      }
    catch (...)
      {
        throw InternalError("remove_organization_property()");
      }
  }

  // ---- owner ------------------------------------------------------------------------

  SDOSystemElement_ptr Organization_impl::get_owner()
  {
    RTC_TRACE(m_logger, "get_owner()");
    std::lock_guard<std::mutex> guard(m_memberMutex);
    // Duplicated while the lock is held, so that set_owner cannot replace the reference between
    // reading and duplicating it.
    return SDOSystemElement::_duplicate(m_ownerRef);
  }

  CORBA::Boolean Organization_impl::set_owner(SDOSystemElement_ptr sdo)
  {
    RTC_TRACE(m_logger, "set_owner()");
    if (CORBA::is_nil(sdo))
      {
        throw InvalidParameter("set_owner()");
      }
    try
      {
        std::lock_guard<std::mutex> guard(m_memberMutex);
        m_ownerRef = SDOSystemElement::_duplicate(sdo);
        return true;
      }
    catch (...)
      {
        throw InternalError("set_owner()");
      }
  }

  // ---- members -------------------------------------------------------------------------

  SDOList* Organization_impl::get_members()
  {
    RTC_TRACE(m_logger, "get_members()");
    try
      {
        std::lock_guard<std::mutex> guard(m_memberMutex);
        return new SDOList(m_memberSdos);
      }
    catch (...)
      {
        throw InternalError("get_members()");
      }
  }

  // Runs before the callers take the lock or change the list, so one nil refuses the whole
  // request: for [A, nil, B] it throws at i = 1 and not even A is stored. It must also stay
  // outside their try blocks, whose catch-all would replace the InvalidParameter.
  void Organization_impl::checkNotNil(const SDOList& sdos, const char* operation)
  {
    for (CORBA::ULong i = 0; i < sdos.length(); ++i)
      {
        if (CORBA::is_nil(sdos[i]))
          {
            RTC_ERROR(m_logger, "%s: a nil reference was given.", operation);
            throw InvalidParameter((std::string(operation) + ": nil reference.").c_str());
          }
      }
  }

  CORBA::Boolean Organization_impl::set_members(const SDOList& sdos)
  {
    RTC_TRACE(m_logger, "set_members()");
    checkNotNil(sdos, "set_members()");
    try
      {
        std::lock_guard<std::mutex> guard(m_memberMutex);
        m_memberSdos = sdos;
        return true;
      }
    catch (...)
      {
        throw InternalError("set_members()");
      }
  }

  CORBA::Boolean Organization_impl::add_members(const SDOList& sdo_list)
  {
    RTC_TRACE(m_logger, "add_members()");
    checkNotNil(sdo_list, "add_members()");
    try
      {
        std::lock_guard<std::mutex> guard(m_memberMutex);
        // Appends without looking for duplicates; PeriodicECOrganization refuses those in
        // checkedMembers before it gets here.
        CORBA_SeqUtil::push_back_list(m_memberSdos, sdo_list);
        return true;
      }
    catch (...)
      {
        throw InternalError("add_members()");
      }
  }

  // Removes at most one entry, the first whose SDO reports this id. If that entry has left the
  // list in the meantime, the search goes on and may end in the InvalidParameter at the bottom.
  CORBA::Boolean Organization_impl::remove_member(const char* id)
  {
    RTC_TRACE(m_logger, "remove_member(%s)", id != nullptr ? id : "");
    if (isEmpty(id))
      {
        RTC_ERROR(m_logger, "remove_member(): Enpty name.");
        throw InvalidParameter("remove_member(): Enpty name.");
      }
    SDOList members;
    {
      std::lock_guard<std::mutex> guard(m_memberMutex);
      members = m_memberSdos;
    }
    // The members are asked with no lock held; the one that answers is
    // then taken out by identity, wherever it stands by then.
    const sdo_id matches(id);
    for (CORBA::ULong i = 0; i < members.length(); ++i)
      {
        try
          {
            if (!matches(members[i].in()))
              {
                continue;
              }
          }
        catch (const CORBA::SystemException& e)
          {
            // A member that is gone does not hide the others.
            RTC_WARN(m_logger, "remove_member(): a member did not answer: %s", e._name());
            continue;
          }
        try
          {
            std::lock_guard<std::mutex> guard(m_memberMutex);
            for (CORBA::ULong j = 0; j < m_memberSdos.length(); ++j)
              {
                // Compares pointers, which needs no remote call under the lock and relies on the
                // copy holding the same pointers as the list. The index i cannot be reused: with
                // [A, B, C] copied and A removed meanwhile, B matches at i = 1 but is erased at j
                // = 0.
                if (m_memberSdos[j].in() == members[i].in())
                  {
                    CORBA_SeqUtil::erase(m_memberSdos, j);
                    return true;
                  }
              }
          }
        catch (...)
          {
            RTC_ERROR(m_logger, "unknown exception");
            throw InternalError("remove_member(): Not found.");
          }
      }
    RTC_ERROR(m_logger, "remove_member(): Not found.");
    throw InvalidParameter("remove_member(): Not found.");
  }

  // ---- dependency ----------------------------------------------------------------------

  DependencyType Organization_impl::get_dependency()
  {
    RTC_TRACE(m_logger, "get_dependency()");
    std::lock_guard<std::mutex> guard(m_memberMutex);
    return m_dependencyType;
  }

  CORBA::Boolean Organization_impl::set_dependency(DependencyType dependency)
  {
    RTC_TRACE(m_logger, "set_dependency()");
    std::lock_guard<std::mutex> guard(m_memberMutex);
    m_dependencyType = dependency;
    return true;
  }
}
