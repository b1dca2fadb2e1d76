#ifndef VELA_ORGANIZATION_IMPL_H
#define VELA_ORGANIZATION_IMPL_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/idl/SDOPackage.hh>

#include <plinth/Mutex.h>

#include <mutex>
#include <string>

namespace SDOPackage
{
  /*!
   * The servant of an SDO organization: an id of its own (a UUID, fixed at
   * construction), an owner, member SDOs in the order given, the
   * dependency between owner and members and a list of name-value
   * properties. It keeps the data only; of its members it asks nothing
   * but their SDO id, when one is to be removed.
   *
   * Active in the root POA from construction on; whoever makes it
   * deactivates it before it goes.
   *
   * Locks: m_propertyMutex guards the properties, m_memberMutex the
   * members, the owner and the dependency. Neither is held while a member
   * is asked for its id.
   */
  class VELA_API Organization_impl : public virtual POA_SDOPackage::Organization
  {
  public:
    explicit Organization_impl(SDOSystemElement_ptr sdo);
    ~Organization_impl() override;
    Organization_impl(const Organization_impl&) = delete;
    Organization_impl& operator=(const Organization_impl&) = delete;

    char* get_organization_id() override;
    OrganizationProperty* get_organization_property() override;
    CORBA::Any* get_organization_property_value(const char* name) override;
    CORBA::Boolean
    add_organization_property(const OrganizationProperty& organization_property) override;
    CORBA::Boolean set_organization_property_value(const char* name,
                                                   const CORBA::Any& value) override;
    CORBA::Boolean remove_organization_property(const char* name) override;
    SDOSystemElement_ptr get_owner() override;
    CORBA::Boolean set_owner(SDOSystemElement_ptr sdo) override;
    SDOList* get_members() override;
    //! Replaces the members; a list holding a nil reference is refused.
    CORBA::Boolean set_members(const SDOList& sdos) override;
    //! Appends the members; a list holding a nil reference is refused.
    CORBA::Boolean add_members(const SDOList& sdo_list) override;
    /*!
     * Removes the first member that answers the id; a member that cannot
     * be reached is passed over. InvalidParameter for an empty id and
     * when no member answers it.
     */
    CORBA::Boolean remove_member(const char* id) override;
    DependencyType get_dependency() override;
    CORBA::Boolean set_dependency(DependencyType dependency) override;

    //! The organization's reference as held (not duplicated).
    Organization_ptr getObjRef();

    //! Accepts a name-value entry of the held name.
    struct VELA_API nv_name
    {
      explicit nv_name(const char* name) : m_name(name != nullptr ? name : "") {}
      bool operator()(const NameValue& nv) const
      {
        return m_name == static_cast<const char*>(nv.name);
      }
      std::string m_name;
    };

    //! Accepts an SDO that answers the held id (a call to the SDO).
    struct VELA_API sdo_id
    {
      explicit sdo_id(const char* id) : m_id(id != nullptr ? id : "") {}
      bool operator()(const SDO_ptr sdo) const;
      std::string m_id;
    };

  protected:
    RTC::Logger m_logger;
    Organization_var m_selfRef;
    std::string m_orgId;

  private:
    //! Refuses a list that holds a nil reference.
    void checkNotNil(const SDOList& sdos, const char* operation);

    SDOList m_memberSdos;
    SDOSystemElement_var m_ownerRef;
    DependencyType m_dependencyType;
    std::mutex m_memberMutex; //!< guards the members, the owner and the dependency
    OrganizationProperty m_property;
    plinth::Mutex m_propertyMutex; //!< guards m_property
  };
}

#endif
