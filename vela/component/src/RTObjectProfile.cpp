// The component servant's identity, properties and profile, and its SDO
// operations.

#include <vela/RTObject.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/NVUtil.h>
#include <vela/detail/Configuration_impl.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <memory>

namespace RTC
{
  namespace
  {
    // The order must match the cases of profileField, and the count must match the loop in
    // copyIdentity. Index 4, for example, is "vendor" here and prof.vendor there; swapping two
    // entries on one side only would put values into the wrong fields.
    const char* const identityKeys[] = {
      "instance_name", "type_name", "description", "version", "vendor", "category",
    };

    // Returns the member itself, by reference, so that an assignment through it changes the
    // profile. Index 5 falls to the default case.
    CORBA::String_member& profileField(ComponentProfile& prof, int i)
    {
      switch (i)
        {
        case 0:
          return prof.instance_name;
        case 1:
          return prof.type_name;
        case 2:
          return prof.description;
        case 3:
          return prof.version;
        case 4:
          return prof.vendor;
        default:
          return prof.category;
        }
    }

    //! Copies the six identity keys of the tree into the profile; reading
    //! creates the keys that are missing. A field is replaced only when its
    //! value changes: getInstanceName and its kin hand out the field's
    //! text, which must stay valid for callers while other properties
    //! change.
    void copyIdentity(plinth::Properties& prop, ComponentProfile& prof)
    {
      for (int i = 0; i < 6; ++i)
        {
          const std::string& value = prop[identityKeys[i]];
          CORBA::String_member& field = profileField(prof, i);
          // The null test has to come first, because comparing a std::string with a null pointer
          // is undefined. If the field holds "Arm" and the value is still "Arm", the old text
          // stays where it is; a new value frees it, and pointers handed out earlier end there.
          if (field.in() == nullptr || value != field.in())
            {
              field = value.c_str();
            }
        }
    }
  }

  // ---- identity and properties -------------------------------------------------------

  const char* RTObject_impl::getInstanceName()
  {
    // The lock covers only the reading of the pointer. The text belongs to m_componentProfile and
    // stays valid until the instance name changes, so a caller that keeps it longer should copy
    // it.
    RTC_TRACE(m_logger, "getInstanceName()");
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    return m_componentProfile.instance_name;
  }

  void RTObject_impl::setInstanceName(const char* instance_name)
  {
    const char* name = instance_name != nullptr ? instance_name : "";
    // Renaming the logger first makes the trace below appear under the new name.
    m_logger.setName(name);
    RTC_TRACE(m_logger, "setInstanceName(%s)", name);
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    // The tree and the profile are changed under one lock to keep them in step: getInstanceName
    // reads the profile, while get_component_profile reads the tree. If only the profile were set,
    // the next setProperties would copy the old name back.
    m_componentProperties["instance_name"] = name;
    // An unchanged name keeps its buffer, by the same rule as in copyIdentity.
    if (std::string(m_componentProfile.instance_name.in()) != name)
      {
        m_componentProfile.instance_name = name;
      }
  }

  const char* RTObject_impl::getTypeName()
  {
    RTC_TRACE(m_logger, "getTypeName()");
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    // Lent from the profile, valid until the type name changes.
    return m_componentProfile.type_name;
  }

  const char* RTObject_impl::getCategory()
  {
    RTC_TRACE(m_logger, "getCategory()");
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    return m_componentProfile.category;
  }

  std::vector<std::string> RTObject_impl::getNamingNames()
  {
    RTC_TRACE(m_logger, "getNamingNames()");
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    // The value is cut at the commas, so "a,b" gives two names.
    return plinth::split(m_componentProperties["naming.names"], ",");
  }

  void RTObject_impl::setObjRef(const RTObject_ptr rtobj)
  {
    RTC_TRACE(m_logger, "setObjRef()");
    // The component keeps its own duplicate, so the caller still has its reference to release.
    // addPort and activate pass on whatever reference is set when they are called, so this has to
    // be set before them.
    m_selfRef = ::RTC::RTObject::_duplicate(rtobj);
  }

  // Hands out the stored reference without duplicating it. Callers borrow it: they must not
  // release it, and must duplicate it before putting it into a _var.
  RTObject_ptr RTObject_impl::getObjRef() const
  {
    RTC_TRACE(m_logger, "getObjRef()");
    return m_selfRef;
  }

  void RTObject_impl::setProperties(const plinth::Properties& prop)
  {
    RTC_TRACE(m_logger, "setProperties()");
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    // A merge, not a replacement: keys that prop does not mention keep their values. The identity
    // fields are then refreshed under the same lock, so no getter sees the new tree with the old
    // profile.
    m_componentProperties << prop;
    copyIdentity(m_componentProperties, m_componentProfile);
  }

  plinth::Properties& RTObject_impl::getProperties()
  {
    RTC_TRACE(m_logger, "getProperties()");
    // This is the live tree, not a copy. A "category" written through it shows in
    // get_component_profile at once, but in getCategory only after the next setProperties
    // refreshes the stored profile.
    return m_componentProperties;
  }

  void RTObject_impl::updateParameters(const char* config_set)
  {
    RTC_TRACE(m_logger, "updateParameters(%s)", config_set != nullptr ? config_set : "");
    m_configAdmin.update(config_set);
  }

  // ---- SDO services -------------------------------------------------------------------

  bool RTObject_impl::addSdoServiceProvider(const SDOPackage::ServiceProfile& prof,
                                            SdoServiceProviderBase* provider)
  {
    return m_sdoServiceAdmin.addSdoServiceProvider(prof, provider);
  }

  bool RTObject_impl::removeSdoServiceProvider(const char* id)
  {
    return m_sdoServiceAdmin.removeSdoServiceProvider(id);
  }

  bool RTObject_impl::addSdoServiceConsumer(const SDOPackage::ServiceProfile& prof)
  {
    return m_sdoServiceAdmin.addSdoServiceConsumer(prof);
  }

  bool RTObject_impl::removeSdoServiceConsumer(const char* id)
  {
    return m_sdoServiceAdmin.removeSdoServiceConsumer(id);
  }

  // ---- RTC::RTObject -----------------------------------------------------------------------

  ComponentProfile* RTObject_impl::get_component_profile()
  {
    RTC_TRACE(m_logger, "get_component_profile()");
    // Held by a unique_ptr so that it is freed if a later step throws; release at the end passes
    // it to the caller.
    std::unique_ptr<ComponentProfile> profile(new ComponentProfile());
    {
      plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
      // Identity is read from the tree, not from m_componentProfile, so it agrees with the
      // property list copied on the next line.
      copyIdentity(m_componentProperties, *profile);
      NVUtil::copyFromProperties(profile->properties, m_componentProperties);
    }
    // The ports are asked with no lock held; a port that no longer
    // answers makes the whole request fail with the ORB's exception.
    try
      {
        profile->port_profiles = m_portRegistry.getPortProfileList();
      }
    catch (const CORBA::Exception&)
      {
        // CORBA exceptions go on unchanged, so the client sees the real cause. Anything else
        // becomes INTERNAL, because a C++ exception of another kind cannot be sent to a remote
        // caller.
        throw;
      }
    catch (...)
      {
        throw CORBA::INTERNAL();
      }
    return profile.release();
  }

  PortServiceList* RTObject_impl::get_ports()
  {
    RTC_TRACE(m_logger, "get_ports()");
    return m_portRegistry.getPortServiceList();
  }

  // ---- SDOPackage::SDOSystemElement and SDOPackage::SDO --------------------------------

  SDOPackage::OrganizationList* RTObject_impl::get_owned_organizations()
  {
    RTC_TRACE(m_logger, "get_owned_organizations()");
    try
      {
        plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
        // The list is copied while the lock is held, and the copy belongs to the caller.
        return new SDOPackage::OrganizationList(m_ownedOrganizations);
      }
    catch (...)
      {
        throw SDOPackage::NotAvailable();
      }
  }

  char* RTObject_impl::get_sdo_id()
  {
    RTC_TRACE(m_logger, "get_sdo_id()");
    try
      {
        plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
        // The SDO id is the instance name. It is duplicated because the receiver frees a returned
        // CORBA string, and the profile must keep its own.
        return CORBA::string_dup(m_componentProfile.instance_name);
      }
    catch (...)
      {
        throw SDOPackage::InternalError("get_sdo_id()");
      }
  }

  char* RTObject_impl::get_sdo_type()
  {
    RTC_TRACE(m_logger, "get_sdo_type()");
    try
      {
        plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
        // The SDO type is taken from the description, not from type_name.
        return CORBA::string_dup(m_componentProfile.description);
      }
    catch (...)
      {
        throw SDOPackage::InternalError("get_sdo_type()");
      }
  }

  SDOPackage::DeviceProfile* RTObject_impl::get_device_profile()
  {
    RTC_TRACE(m_logger, "get_device_profile()");
    try
      {
        return new SDOPackage::DeviceProfile(m_sdoConfigServant->getDeviceProfile());
      }
    catch (...)
      {
        throw SDOPackage::InternalError("get_device_profile()");
      }
  }

  SDOPackage::ServiceProfileList* RTObject_impl::get_service_profiles()
  {
    RTC_TRACE(m_logger, "get_service_profiles()");
    try
      {
        return m_sdoServiceAdmin.getServiceProviderProfiles();
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Unknown exception cought in get_service_profiles().");
        throw SDOPackage::InternalError("get_service_profiles()");
      }
  }

  SDOPackage::ServiceProfile* RTObject_impl::get_service_profile(const char* id)
  {
    // Checked before the trace, which prints the id with %s and must not be given null.
    if (id == nullptr)
      {
        throw SDOPackage::InvalidParameter("get_service_profile(): Empty name.");
      }
    RTC_TRACE(m_logger, "get_service_profile(%s)", id);
    try
      {
        return m_sdoServiceAdmin.getServiceProviderProfile(id);
      }
    catch (const SDOPackage::InvalidParameter&)
      {
        RTC_ERROR(m_logger, "InvalidParameter exception: name (%s) is not found", id);
        throw;
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Unknown exception cought in get_service_profile(%s).", id);
        throw SDOPackage::InternalError("get_service_profile()");
      }
  }

  SDOPackage::SDOService_ptr RTObject_impl::get_sdo_service(const char* id)
  {
    RTC_TRACE(m_logger, "get_sdo_service(%s)", id != nullptr ? id : "");
    if (id == nullptr)
      {
        // Thrown outside the try block, so it reaches the caller as it is.
        throw SDOPackage::InvalidParameter("get_service(): Empty name.");
      }
    try
      {
        return m_sdoServiceAdmin.getServiceProvider(id);
      }
    catch (const SDOPackage::InvalidParameter&)
      {
        throw;
      }
    catch (...)
      {
        throw SDOPackage::InternalError("get_service()");
      }
  }

  SDOPackage::Configuration_ptr RTObject_impl::get_configuration()
  {
    RTC_TRACE(m_logger, "get_configuration()");
    // Tested outside the try block: inside it, the catch-all would turn InterfaceNotImplemented
    // into InternalError.
    if (CORBA::is_nil(m_sdoConfigRef))
      {
        throw SDOPackage::InterfaceNotImplemented();
      }
    try
      {
        // The caller gets a reference of its own to release, and the component keeps
        // m_sdoConfigRef.
        return SDOPackage::Configuration::_duplicate(m_sdoConfigRef);
      }
    catch (...)
      {
        throw SDOPackage::InternalError("get_configuration()");
      }
  }

  SDOPackage::Monitoring_ptr RTObject_impl::get_monitoring()
  {
    RTC_TRACE(m_logger, "get_monitoring()");
    // No monitoring is offered, so each call ends in this exception.
    throw SDOPackage::InterfaceNotImplemented();
  }

  SDOPackage::OrganizationList* RTObject_impl::get_organizations()
  {
    RTC_TRACE(m_logger, "get_organizations()");
    try
      {
        // Kept by the configuration servant, which organizations tell.
        const SDOPackage::OrganizationList joined = m_sdoConfigServant->getOrganizations();
        // Taken only after the servant has answered, so the properties lock is not held during
        // that call. The member is overwritten with the fresh list, and the caller receives a
        // separate copy.
        plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
        m_joinedOrganizations = joined;
        return new SDOPackage::OrganizationList(m_joinedOrganizations);
      }
    catch (...)
      {
        throw SDOPackage::InternalError("get_organizations()");
      }
  }

  SDOPackage::NVList* RTObject_impl::get_status_list()
  {
    RTC_TRACE(m_logger, "get_status_list()");
    try
      {
        plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
        // Copied under the lock, so later changes to the status list do not reach the caller's
        // copy.
        return new SDOPackage::NVList(m_statusList);
      }
    catch (...)
      {
        throw SDOPackage::InternalError("get_status_list()");
      }
  }

  CORBA::Any* RTObject_impl::get_status(const char* name)
  {
    RTC_TRACE(m_logger, "get_status(%s)", name != nullptr ? name : "");
    // Held for the whole method, because the index found below is only good while the list does
    // not change. A null name is looked up as an empty one.
    plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
    const CORBA::Long index =
      CORBA_SeqUtil::find(m_statusList, nv_name(name != nullptr ? name : ""));
    if (index < 0)
      {
        // A negative index means no entry has that name. The exception is thrown before the try
        // block, so it is not changed into InternalError.
        throw SDOPackage::InvalidParameter("get_status(): Not found");
      }
    try
      {
        // Only the entry's value is copied, without its name, and the new Any belongs to the
        // caller.
        return new CORBA::Any(m_statusList[index].value);
      }
    catch (...)
      {
        throw SDOPackage::InternalError("get_status()");
      }
  }
}
