#ifndef VELA_PERIODICECORGANIZATION_H
#define VELA_PERIODICECORGANIZATION_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/Organization_impl.h>
#include <vela/detail/ServantLifetime.h>
#include <vela/idl/Corbel.hh>
#include <vela/idl/RTC.hh>

#include <mutex>
#include <string>
#include <vector>

namespace RTC
{
  class PeriodicECSharedComposite;
}

namespace SDOPackage
{
  /*!
   * The organization of a shared-context composite: it joins components
   * of this process to the composite and lets them go again.
   *
   * Joining a component stops the component's own contexts, lists this
   * organization in the component's SDO configuration, makes the
   * component (once) a participant of the composite's first own context
   * (the shared context), and delegates the component's ports named in
   * the composite's "conf.default.exported_ports" (their references join
   * the composite's port list). Leaving undoes it in reverse order and
   * starts the component's own contexts again; the other members keep
   * running. Members are matched by exact instance name.
   *
   * Lists that name nil references, objects that are no component of
   * this process, the composite itself, a component twice, a component
   * already joined (add_members), or more than maxMembers entries, are
   * refused with InvalidParameter and change nothing. A member that
   * stops answering is logged and passed over.
   *
   * Locks: m_membershipMutex serialises the membership operations and
   * the port updates and guards the records, the exported-port list, the
   * shared context and the participant list; it is held while members,
   * their contexts and ports are called. The configuration listeners call
   * updateDelegatedPorts with the composite's property lock held, so the
   * order is: property lock, then m_membershipMutex; nothing here takes
   * the property lock while holding m_membershipMutex.
   */
  class VELA_API PeriodicECOrganization : public Organization_impl
  {
  public:
    //! The largest member list accepted at once.
    static constexpr CORBA::ULong maxMembers = 256;

    explicit PeriodicECOrganization(RTC::PeriodicECSharedComposite* rtobj);
    //! Leaves the members as they are.
    ~PeriodicECOrganization() override;

    //! Releases every member, then joins the given ones.
    CORBA::Boolean set_members(const SDOList& sdos) override;
    //! Joins the given components.
    CORBA::Boolean add_members(const SDOList& sdo_list) override;
    //! Releases the member of that exact instance name, then drops it from
    //! the member list (InvalidParameter when no member answers the id).
    CORBA::Boolean remove_member(const char* id) override;

    //! Releases every member.
    void removeAllMembers();
    //! Withdraws the ports no longer named in "conf.default.exported_ports"
    //! and delegates the newly named ones.
    void updateDelegatedPorts();
    /*!
     * Deactivates the servant and waits, within a bound (wait_bounds::kServant), until no
     * request runs in it: true then; false, logged at ERROR, when one
     * outlives the bound. The composite's exit calls it, while the ORB still
     * runs, never from a request of this servant; a second call only
     * answers again.
     */
    bool retire();
    /*!
     * The end of the servant (after retire, or deactivated now without a
     * wait: this may run inside the POA's destruction): deleted, and free
     * run, once the POA holds it no more, at once or at its last
     * _remove_ref, when the last request in it ends. True when at once.
     */
    bool release(std::function<void()> free);

    //! Count the POA's hold on the servant (see ServantLifetime).
    void _add_ref() override;
    void _remove_ref() override;

    //! What the organization keeps of one joined component, read once
    //! when it joins.
    class VELA_API Member
    {
    public:
      explicit Member(RTC::RTObject_ptr rtobj);
      Member(const Member& x);
      Member& operator=(const Member& x);
      virtual ~Member();
      void swap(Member& x);

      RTC::RTObject_var component;
      RTC::ComponentProfile_var profile;
      RTC::ExecutionContextList_var ownedContexts;
      Configuration_var sdoConfiguration;
    };

  protected:
    using PortList = std::vector<std::string>;

    //! The SDO as a data-flow component; false for nil or another kind.
    bool sdoToDFC(const SDO_ptr sdo, ::Corbel::DataFlowComponent_ptr& dfc);
    void stopOwnedEC(Member& member);
    void startOwnedEC(Member& member);
    void addOrganizationToTarget(Member& member);
    void removeOrganizationFromTarget(Member& member);
    void addParticipantToEC(Member& member);
    void removeParticipantFromEC(Member& member);
    void addPort(Member& member, PortList& portlist);
    void removePort(Member& member, PortList& portlist);

  private:
    //! The components of the list as data-flow components; raises
    //! InvalidParameter for a list that cannot join (see the class).
    std::vector<::Corbel::DataFlowComponent_var>
    checkedMembers(const SDOList& sdos, const char* operation, bool addToCurrent);
    //! set_members (replace) and add_members: true when every component
    //! joined.
    CORBA::Boolean joinList(const SDOList& sdos, bool replace);
    //! Joins each component; the list of those that joined.
    SDOList join(const std::vector<::Corbel::DataFlowComponent_var>& dfcs);
    //! Runs call; a CORBA exception from it is logged with the step's name.
    template <class Call>
    void tryCall(const char* step, Call call);
    //! addPort and removePort: delegates, or withdraws, the member's ports
    //! named in the list (a withdrawn name leaves the list).
    void walkPorts(Member& member, PortList& portlist, bool withdraw);
    //! Releases every record; exported is the exported-port list then.
    void releaseAll(const PortList& exported);
    //! The shared context, found on first use; false when the composite
    //! owns none.
    bool sharedContext(bool leaving);
    //! Whether the component takes part in the shared context through
    //! this organization.
    bool isParticipant(RTC::LightweightRTObject_ptr comp) const;
    //! Whether the component is one of the joined members.
    bool isMember(RTC::LightweightRTObject_ptr comp) const;
    //! The data-flow members of the other organizations the member
    //! belongs to (this one excluded); organizations that do not answer
    //! are passed over.
    std::vector<::Corbel::DataFlowComponent_var> fellowMembers(Member& member);

    RTC::Logger m_logger;
    RTC::PeriodicECSharedComposite* m_composite;
    //! Where it was activated: it is deactivated by these.
    PortableServer::POA_var m_poa;
    PortableServer::ObjectId_var m_objectId;
    //! The requests in the servant (they use m_composite), which release
    //! waits for.
    RTC::ServantLifetime m_lifetime{RTC::wait_bounds::kServant};
    RTC::ExecutionContext_var m_sharedContext;
    std::vector<Member> m_memberRecords; //!< in joining order
    PortList m_exportedPorts;
    //! What this organization made a participant of the shared context.
    std::vector<RTC::LightweightRTObject_var> m_participants;
    std::mutex m_membershipMutex;
  };
}

#endif
