/*
 * Runs the members of a composite component in the composite's own execution context and exposes
 * their chosen ports on it. A request is first checked as a whole; then a joining component has
 * its own contexts stopped, is told of this organization, enters the shared context and has its
 * ports delegated, and leaving undoes these steps. m_memberRecords holds what is needed for that
 * undoing, beside the SDO list kept by the base class. m_membershipMutex guards the records, the
 * participants and the exported port names, and the composite's port property is read or written
 * outside it.
 */
#include <vela/detail/PeriodicECOrganization.h>

#include <vela/detail/PeriodicECSharedComposite.h>

#include <plinth/StringUtil.h>

#include <algorithm>
#include <iterator>

namespace SDOPackage
{
  namespace
  {
    using PortList = std::vector<std::string>;

    //! Whether the object is a component served by this process's POA,
    //! and whether it is that very composite.
    bool isLocalComponent(PortableServer::POA_ptr poa, CORBA::Object_ptr obj,
                          const RTC::RTObject_impl* self, bool& isSelf)
    {
      try
        {
          // The POA throws for a reference it did not create or whose object is not active, which
          // leads to the catch below. The _var drops the servant reference it was given.
          PortableServer::ServantBase_var servant = poa->reference_to_servant(obj);
          const RTC::RTObject_impl* comp = dynamic_cast<RTC::RTObject_impl*>(servant.in());
          // Written only when the lookup succeeds, so the caller must set it to false beforehand.
          isSelf = comp == self;
          return comp != nullptr;
        }
      catch (...)
        {
          // Served elsewhere, not active, or not an object of this POA.
          return false;
        }
    }
  }

  // ---- member record --------------------------------------------------------------

  PeriodicECOrganization::Member::Member(RTC::RTObject_ptr rtobj)
    : component(RTC::RTObject::_duplicate(rtobj)),
      profile(rtobj->get_component_profile()),
      ownedContexts(rtobj->get_owned_contexts()),
      sdoConfiguration(rtobj->get_configuration())
  {
  }

  // Duplicates the references and copies the profile and context list, so that a record can be
  // erased while a copy of it is still in use, as remove_member and releaseAll do.
  PeriodicECOrganization::Member::Member(const Member& x)
    : component(RTC::RTObject::_duplicate(x.component.in())),
      profile(new RTC::ComponentProfile(x.profile.in())),
      ownedContexts(new RTC::ExecutionContextList(x.ownedContexts.in())),
      sdoConfiguration(Configuration::_duplicate(x.sdoConfiguration.in()))
  {
  }

  PeriodicECOrganization::Member& PeriodicECOrganization::Member::operator=(const Member& x)
  {
    // Everything that can throw happens while making tmp, so a failed copy leaves this record as
    // it was. Self-assignment works too.
    Member tmp(x);
    tmp.swap(*this);
    return *this;
  }

  PeriodicECOrganization::Member::~Member()
  {
  }

  void PeriodicECOrganization::Member::swap(Member& x)
  {
    // _retn() gives up ownership without releasing, and assigning a raw pointer to a _var takes
    // ownership. The pairs below therefore change hands with no reference count touched and
    // nothing copied.
    RTC::RTObject_ptr comp = component._retn();
    component = x.component._retn();
    x.component = comp;
    RTC::ComponentProfile* prof = profile._retn();
    profile = x.profile._retn();
    x.profile = prof;
    RTC::ExecutionContextList* ecs = ownedContexts._retn();
    ownedContexts = x.ownedContexts._retn();
    x.ownedContexts = ecs;
    Configuration_ptr config = sdoConfiguration._retn();
    sdoConfiguration = x.sdoConfiguration._retn();
    x.sdoConfiguration = config;
  }

  // ---- construction -------------------------------------------------------------------

  PeriodicECOrganization::PeriodicECOrganization(RTC::PeriodicECSharedComposite* rtobj)
    : Organization_impl(rtobj->getObjRef()),
      m_logger("PeriodicECOrganization"),
      m_composite(rtobj)
  {
    // The base activated it, before this class's _add_ref could count the
    // POA's reference: counted here.
    m_lifetime.add();
    // Deactivated later by the POA and id it was
    // activated with: asking a POA for the id of a servant no longer
    // active would activate it again.
    m_poa = _default_POA();
    m_objectId = m_poa->reference_to_id(getObjRef());
  }

  PeriodicECOrganization::~PeriodicECOrganization()
  {
    // Nothing more after release; deleted directly, it is retired here,
    // and its memory goes whatever the wait found.
    m_lifetime.retire(m_poa.in(), &m_objectId.in(), m_logger, "organization");
  }

  bool PeriodicECOrganization::retire()
  {
    return m_lifetime.retire(m_poa.in(), &m_objectId.in(), m_logger, "organization");
  }

  bool PeriodicECOrganization::release(std::function<void()> free)
  {
    // The callback destroys this object, so it may touch no field after the delete. That is why
    // free is moved into the callback; it may be empty, hence the test.
    return m_lifetime.drop(m_poa.in(), &m_objectId.in(), m_logger, "organization",
                           [this, free = std::move(free)] {
                             delete this;
                             if (free)
                               {
                                 free();
                               }
                           });
  }

  void PeriodicECOrganization::_add_ref()
  {
    m_lifetime.add();
  }

  void PeriodicECOrganization::_remove_ref()
  {
    // The POA's references only delay the servant's end (see release).
    m_lifetime.remove();
  }

  // ---- membership ------------------------------------------------------------------------

  std::vector<::Corbel::DataFlowComponent_var>
  PeriodicECOrganization::checkedMembers(const SDOList& sdos, const char* operation,
                                         bool addToCurrent)
  {
    // Checks the whole list before the caller changes anything. refuse always throws, so the code
    // after each call to it can rely on the condition having held.
    const auto refuse = [this, operation](const char* reason) {
      const std::string text = std::string(operation) + ": " + reason;
      RTC_ERROR(m_logger, "%s", text.c_str());
      throw InvalidParameter(text.c_str());
    };
    // Tested first, since the loop below calls into the components and compares each entry with
    // those before it, work that grows with the square of the length.
    if (sdos.length() > maxMembers)
      {
        refuse("too many members.");
      }
    PortableServer::POA_var poa = m_composite->_default_POA();
    std::vector<::Corbel::DataFlowComponent_var> dfcs;
    for (CORBA::ULong i = 0; i < sdos.length(); ++i)
      {
        if (CORBA::is_nil(sdos[i]))
          {
            refuse("nil reference.");
          }
        bool isSelf = false;
        if (!isLocalComponent(poa, sdos[i], m_composite, isSelf))
          {
            refuse("not a component of this process.");
          }
        if (isSelf)
          {
            refuse("the composite itself.");
          }
        ::Corbel::DataFlowComponent_ptr dfc = ::Corbel::DataFlowComponent::_nil();
        // On success dfc is a new reference that belongs to us. The _var below takes it, so it is
        // released even when a later check throws.
        if (!sdoToDFC(sdos[i], dfc))
          {
            refuse("not a data-flow component.");
          }
        ::Corbel::DataFlowComponent_var held(dfc);
        // For [A, B, A] the third entry is compared with A and B and refused. _is_equivalent is
        // used because two references to one object need not be the same pointer.
        for (const ::Corbel::DataFlowComponent_var& other : dfcs)
          {
            if (other->_is_equivalent(held))
              {
                refuse("a component listed twice.");
              }
          }
        // Checked only when adding. With set_members the current members are released first, so
        // the new list may name them again.
        if (addToCurrent && isMember(held))
          {
            refuse("already a member.");
          }
        dfcs.push_back(held);
      }
    return dfcs;
  }

  // Returns the components that really joined, which can be fewer than were passed in. The caller
  // holds m_membershipMutex and has already set m_exportedPorts, from which the ports to delegate
  // are chosen.
  SDOList PeriodicECOrganization::join(const std::vector<::Corbel::DataFlowComponent_var>& dfcs)
  {
    SDOList joined;
    for (const ::Corbel::DataFlowComponent_var& dfc : dfcs)
      {
        try
          {
            // Fetches profile, owned contexts and configuration from the component. If it does not
            // answer, this throws before anything about it has been changed.
            Member member(dfc.in());
            // Comes before entering the shared context, so that the component is not driven by its
            // own context and the shared one at once.
            stopOwnedEC(member);
            addOrganizationToTarget(member);
            addParticipantToEC(member);
            addPort(member, m_exportedPorts);
            // Recorded after the steps above, so a component whose joining threw on the way is not
            // taken for a member.
            m_memberRecords.push_back(member);
            const CORBA::ULong n = joined.length();
            joined.length(n + 1);
            joined[n] = SDO::_duplicate(dfc.in());
          }
        catch (const CORBA::Exception& e)
          {
            // A component that stopped answering does not keep the others
            // out.
            RTC_WARN(m_logger, "A component could not join: %s", e._name());
          }
      }
    return joined;
  }

  CORBA::Boolean PeriodicECOrganization::set_members(const SDOList& sdos)
  {
    RTC_DEBUG(m_logger, "set_members()");
    return joinList(sdos, true);
  }

  CORBA::Boolean PeriodicECOrganization::add_members(const SDOList& sdo_list)
  {
    RTC_DEBUG(m_logger, "add_members()");
    return joinList(sdo_list, false);
  }

  // Returns false when some components could not join, yet those that did remain members: with
  // three given and two joined, 2 == 3 fails but both are listed.
  CORBA::Boolean PeriodicECOrganization::joinList(const SDOList& sdos, bool replace)
  {
    // Read before m_membershipMutex is taken, because the composite's property lock comes first in
    // the lock order.
    const PortList exported = plinth::split(m_composite->exportedPorts(), ",");
    std::lock_guard<std::mutex> guard(m_membershipMutex);
    // Must come before releaseAll: a refused list then leaves the present members in place.
    const std::vector<::Corbel::DataFlowComponent_var> dfcs =
      checkedMembers(sdos, replace ? "set_members()" : "add_members()", !replace);
    if (replace)
      {
        releaseAll(exported);
      }
    // Set after releaseAll, which empties m_exportedPorts, and before join, which reads it.
    m_exportedPorts = exported;
    const SDOList joined = join(dfcs);
    const CORBA::Boolean listed =
      replace ? Organization_impl::set_members(joined) : Organization_impl::add_members(joined);
    return listed && joined.length() == sdos.length();
  }

  CORBA::Boolean PeriodicECOrganization::remove_member(const char* id)
  {
    // A null id becomes an empty string for the comparison; the base class call at the end then
    // refuses it with InvalidParameter.
    const std::string name(id != nullptr ? id : "");
    RTC_DEBUG(m_logger, "remove_member(id = %s)", name.c_str());
    bool released = false;
    std::string exported;
    {
      std::lock_guard<std::mutex> guard(m_membershipMutex);
      for (auto it = m_memberRecords.begin(); it != m_memberRecords.end();)
        {
          // Records are matched by instance name, and the walk continues after a hit, so several
          // records with the same name would all leave.
          if (name != static_cast<const char*>(it->profile->instance_name))
            {
              ++it;
              continue;
            }
          // Out of the list first, so that the walk over the shared
          // context sees only the members that stay.
          Member member(*it);
          it = m_memberRecords.erase(it);
          // Also erases the withdrawn names from m_exportedPorts, so the text built next holds
          // what remains. If x.in and y.out are exported and the leaving member owns x.in, the
          // stored text names y.out alone.
          removePort(member, m_exportedPorts);
          exported = plinth::flatten(m_exportedPorts);
          released = true;
          removeParticipantFromEC(member);
          removeOrganizationFromTarget(member);
          startOwnedEC(member);
        }
    }
    // Stored once the membership lock is released: the property lock is
    // always taken before it.
    if (released)
      {
        m_composite->setExportedPorts(exported);
      }
    // Called for an unknown id as well; the base class then reports it as not found.
    return Organization_impl::remove_member(id);
  }

  void PeriodicECOrganization::removeAllMembers()
  {
    RTC_TRACE(m_logger, "removeAllMembers()");
    const PortList exported = plinth::split(m_composite->exportedPorts(), ",");
    std::lock_guard<std::mutex> guard(m_membershipMutex);
    releaseAll(exported);
  }

  // The caller holds m_membershipMutex. The names are passed in because reading them from the
  // composite here would break the lock order.
  void PeriodicECOrganization::releaseAll(const PortList& exported)
  {
    m_exportedPorts = exported;
    while (!m_memberRecords.empty())
      {
        // A copy, since the record is erased on the next line. Erasing before the calls to the
        // component means each pass shortens the list, so the loop ends whatever they do.
        Member member(m_memberRecords.front());
        m_memberRecords.erase(m_memberRecords.begin());
        removePort(member, m_exportedPorts);
        removeParticipantFromEC(member);
        removeOrganizationFromTarget(member);
        startOwnedEC(member);
        try
          {
            // The qualified call is essential: the override in this class would lock
            // m_membershipMutex again, and a std::mutex already held by this thread cannot be
            // locked twice. The base takes m_memberMutex, which is thus always the inner of the
            // two.
            Organization_impl::remove_member(member.profile->instance_name);
          }
        catch (const CORBA::Exception& e)
          {
            // Its entry may be gone already; the others still leave.
            RTC_WARN(m_logger, "removeAllMembers(): %s stays listed: %s",
                     static_cast<const char*>(member.profile->instance_name), e._name());
          }
      }
    // Drops the names that matched no port of a member. The composite's own property is not
    // written here.
    m_exportedPorts.clear();
  }

  bool PeriodicECOrganization::isMember(RTC::LightweightRTObject_ptr comp) const
  {
    for (const Member& member : m_memberRecords)
      {
        if (member.component->_is_equivalent(comp))
          {
            return true;
          }
      }
    return false;
  }

  // ---- the steps of joining and leaving ----------------------------------------------------

  bool PeriodicECOrganization::sdoToDFC(const SDO_ptr sdo, ::Corbel::DataFlowComponent_ptr& dfc)
  {
    if (CORBA::is_nil(sdo))
      {
        return false;
      }
    // _narrow gives a new reference, nil if the object is of another type. The caller owns it;
    // both callers put it in a _var at once.
    dfc = ::Corbel::DataFlowComponent::_narrow(sdo);
    return !CORBA::is_nil(dfc);
  }

  // Runs one step and turns a CORBA exception into a warning, so that the remaining steps still
  // take place. Exceptions of other types pass through.
  template <class Call>
  void PeriodicECOrganization::tryCall(const char* step, Call call)
  {
    try
      {
        call();
      }
    catch (const CORBA::Exception& e)
      {
        // A member or context that does not answer holds no other step up.
        RTC_WARN(m_logger, "%s: %s", step, e._name());
      }
  }

  // Works on the context list stored in the record when the component joined, so startOwnedEC
  // later starts the same contexts that were stopped here.
  void PeriodicECOrganization::stopOwnedEC(Member& member)
  {
    RTC::ExecutionContextList& ecs = member.ownedContexts.inout();
    for (CORBA::ULong i = 0; i < ecs.length(); ++i)
      {
        tryCall("stopOwnedEC()", [&] { ecs[i]->stop(); });
      }
  }

  void PeriodicECOrganization::startOwnedEC(Member& member)
  {
    RTC::ExecutionContextList& ecs = member.ownedContexts.inout();
    for (CORBA::ULong i = 0; i < ecs.length(); ++i)
      {
        tryCall("startOwnedEC()", [&] { ecs[i]->start(); });
      }
  }

  void PeriodicECOrganization::addOrganizationToTarget(Member& member)
  {
    if (!CORBA::is_nil(member.sdoConfiguration))
      {
        tryCall("addOrganizationToTarget()",
                [&] { member.sdoConfiguration->add_organization(m_selfRef); });
      }
  }

  void PeriodicECOrganization::removeOrganizationFromTarget(Member& member)
  {
    if (!CORBA::is_nil(member.sdoConfiguration))
      {
        // Removes by the organization id, while adding passes the object reference; m_orgId is
        // what ties the two together.
        tryCall("removeOrganizationFromTarget()",
                [&] { member.sdoConfiguration->remove_organization(m_orgId.c_str()); });
      }
  }

  // Finds the composite's first owned context once and keeps it for later calls. Without one it
  // returns false and the caller skips its step; the leaving flag decides only whether that is
  // logged as fatal.
  bool PeriodicECOrganization::sharedContext(bool leaving)
  {
    if (!CORBA::is_nil(m_sharedContext))
      {
        return true;
      }
    RTC::ExecutionContextList_var ecs = m_composite->get_owned_contexts();
    if (ecs->length() == 0)
      {
        if (leaving)
          {
            RTC_FATAL(m_logger, "no owned EC");
          }
        return false;
      }
    m_sharedContext = RTC::ExecutionContext::_duplicate(ecs[0]);
    return true;
  }

  bool PeriodicECOrganization::isParticipant(RTC::LightweightRTObject_ptr comp) const
  {
    for (const RTC::LightweightRTObject_var& participant : m_participants)
      {
        if (participant->_is_equivalent(comp))
          {
            return true;
          }
      }
    return false;
  }

  // Collects the data-flow components that belong to the member's other organizations. One that
  // sits in two of them appears twice, which does no harm: adding skips known participants, and a
  // second removal finds nothing.
  std::vector<::Corbel::DataFlowComponent_var> PeriodicECOrganization::fellowMembers(Member& member)
  {
    std::vector<::Corbel::DataFlowComponent_var> fellows;
    OrganizationList_var orgs;
    try
      {
        orgs = member.component->get_organizations();
      }
    catch (const CORBA::Exception& e)
      {
        RTC_WARN(m_logger, "get_organizations(): %s", e._name());
        return fellows;
      }
    for (CORBA::ULong i = 0; i < orgs->length(); ++i)
      {
        try
          {
            // This organization is skipped because its members enter the shared context through
            // their own joining.
            if (orgs[i]->_is_equivalent(m_selfRef))
              {
                continue;
              }
            SDOList_var sdos = orgs[i]->get_members();
            for (CORBA::ULong j = 0; j < sdos->length(); ++j)
              {
                ::Corbel::DataFlowComponent_ptr dfc = ::Corbel::DataFlowComponent::_nil();
                if (!sdoToDFC(sdos[j], dfc))
                  {
                    continue;
                  }
                ::Corbel::DataFlowComponent_var held(dfc);
                // Keeps the composite itself from being added to the context it owns.
                if (!held->_is_equivalent(m_composite->getObjRef()))
                  {
                    fellows.push_back(held);
                  }
              }
          }
        catch (const CORBA::Exception& e)
          {
            // An organization that does not answer hides none of the others.
            RTC_WARN(m_logger, "An organization did not answer: %s", e._name());
          }
      }
    return fellows;
  }

  // Brings in the member and its fellows. If A joins and another organization holds A and B, both
  // A and B end up in the shared context.
  void PeriodicECOrganization::addParticipantToEC(Member& member)
  {
    if (!sharedContext(false))
      {
        return;
      }
    const auto add = [this](RTC::LightweightRTObject_ptr comp) {
      if (isParticipant(comp))
        {
          return;
        }
      tryCall("add_component()", [&] {
        // Recorded only once the context has accepted it, so that removeParticipantFromEC does not
        // try to take out something that never went in.
        if (m_sharedContext->add_component(comp) == RTC::RTC_OK)
          {
            m_participants.emplace_back(RTC::LightweightRTObject::_duplicate(comp));
          }
      });
    };
    add(member.component);
    for (const ::Corbel::DataFlowComponent_var& fellow : fellowMembers(member))
      {
        add(fellow);
      }
  }

  void PeriodicECOrganization::removeParticipantFromEC(Member& member)
  {
    if (!sharedContext(true))
      {
        return;
      }
    const auto remove = [this](RTC::LightweightRTObject_ptr comp) {
      for (auto it = m_participants.begin(); it != m_participants.end(); ++it)
        {
          if (!(*it)->_is_equivalent(comp))
            {
              continue;
            }
          // Forgotten first, so a context that does not answer leaves no stale entry. comp stays
          // valid because it belongs to the caller, not to the erased element, and the return
          // below is needed since the iterator no longer is.
          m_participants.erase(it);
          tryCall("remove_component()", [&] { m_sharedContext->remove_component(comp); });
          return;
        }
    };
    remove(member.component);
    // What came in with it from its other organizations leaves with it,
    // unless it is a member here itself.
    for (const ::Corbel::DataFlowComponent_var& fellow : fellowMembers(member))
      {
        // Relies on the leaving member's record having been erased already, as both callers of
        // this step do.
        if (!isMember(fellow))
          {
            remove(fellow);
          }
      }
  }

  // ---- port delegation -----------------------------------------------------------------------

  void PeriodicECOrganization::addPort(Member& member, PortList& portlist)
  {
    walkPorts(member, portlist, false);
  }

  void PeriodicECOrganization::removePort(Member& member, PortList& portlist)
  {
    walkPorts(member, portlist, true);
  }

  void PeriodicECOrganization::walkPorts(Member& member, PortList& portlist, bool withdraw)
  {
    // Flattened once for the log messages, so they keep showing the names the walk began with even
    // after some are erased.
    const std::string plist = plinth::flatten(portlist);
    RTC_TRACE(m_logger, withdraw ? "removePort(%s)" : "addPort(%s)", plist.c_str());
    if (portlist.empty())
      {
        return;
      }
    const RTC::PortProfileList& ports = member.profile->port_profiles;
    for (CORBA::ULong i = 0; i < ports.length(); ++i)
      {
        const std::string name(ports[i].name);
        RTC_DEBUG(m_logger, "port_name: %s is in %s?", name.c_str(), plist.c_str());
        // Compares whole names, so an entry in the list must equal the port name in the
        // component's profile exactly.
        const auto found = std::find(portlist.begin(), portlist.end(), name);
        if (found == portlist.end())
          {
            RTC_DEBUG(m_logger, "Not found: %s is in %s?", name.c_str(), plist.c_str());
            continue;
          }
        RTC_DEBUG(m_logger, "Found: %s is in %s", name.c_str(), plist.c_str());
        if (withdraw)
          {
            m_composite->removePort(ports[i].port_ref);
            // A later member does not match the name again.
            portlist.erase(found);
            RTC_DEBUG(m_logger, "Port %s was deleted.", name.c_str());
          }
        else
          {
            m_composite->addPort(ports[i].port_ref);
            RTC_DEBUG(m_logger, "Port %s was delegated.", name.c_str());
          }
      }
  }

  // Applies a changed port list to the present members by touching just the difference. From a,b
  // to b,c it withdraws a and delegates c, while b stays connected to the composite undisturbed.
  void PeriodicECOrganization::updateDelegatedPorts()
  {
    PortList newPorts = plinth::split(m_composite->exportedPorts(), ",");
    std::lock_guard<std::mutex> guard(m_membershipMutex);
    PortList oldPorts = m_exportedPorts;
    // set_difference needs both ranges sorted; a copy of the old names is sorted so that
    // m_exportedPorts is unchanged until the end.
    std::sort(oldPorts.begin(), oldPorts.end());
    std::sort(newPorts.begin(), newPorts.end());
    PortList removed;
    PortList added;
    std::set_difference(oldPorts.begin(), oldPorts.end(), newPorts.begin(), newPorts.end(),
                        std::back_inserter(removed));
    std::set_difference(newPorts.begin(), newPorts.end(), oldPorts.begin(), oldPorts.end(),
                        std::back_inserter(added));
    RTC_VERBOSE(m_logger, "old    ports: %s", plinth::flatten(oldPorts).c_str());
    RTC_VERBOSE(m_logger, "new    ports: %s", plinth::flatten(newPorts).c_str());
    RTC_VERBOSE(m_logger, "remove ports: %s", plinth::flatten(removed).c_str());
    RTC_VERBOSE(m_logger, "add    ports: %s", plinth::flatten(added).c_str());
    for (Member& member : m_memberRecords)
      {
        // Names are erased from removed as their ports are found, while addPort leaves added as it
        // is for the next member.
        removePort(member, removed);
        addPort(member, added);
      }
    // Holds the names in sorted order from here on, including any that matched no port.
    m_exportedPorts = newPorts;
  }
}
