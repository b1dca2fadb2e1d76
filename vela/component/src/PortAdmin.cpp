/*
 * Registers a component's ports in two places: references with their names, under
 * m_referencesMutex, and port objects in m_portObjects, which has its own lock. Adding a port
 * object fills the reference list first and takes the entry back if the object is refused. Lookups
 * and removals work on a snapshot of the references, since matching by name calls each port,
 * possibly in another process, and then drop the found entry by identity. finalizePorts
 * deactivates the interfaces of the port objects and then removes them one by one.
 */
#include <vela/detail/PortAdmin.h>

#include <vela/CORBA_SeqUtil.h>

#include <algorithm>
#include <vector>

namespace RTC
{
  // Any exception counts as no match, so one port that cannot be reached does not stop a search
  // through the others.
  bool PortAdmin::find_port_name::operator()(const PortService_ptr p) const
  {
    try
      {
        PortProfile_var prof = p->get_port_profile();
        return m_name == static_cast<const char*>(prof->name);
      }
    catch (...)
      {
        return false;
      }
  }

  bool PortAdmin::find_port::operator()(const PortService_ptr port) const
  {
    return m_port->_is_equivalent(port);
  }

  // Lets an exception of the port through, which ends the walk in getPortProfileList.
  void PortAdmin::port_prof_collect2::operator()(const PortService_ptr port)
  {
    PortProfile_var prof = port->get_port_profile();
    CORBA_SeqUtil::push_back(m_p, prof.in());
  }

  PortAdmin::PortAdmin(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa)
    : m_orb(CORBA::ORB::_duplicate(orb)),
      m_poa(PortableServer::POA::_duplicate(poa)),
      m_logger("portadmin")
  {
  }

  PortAdmin::~PortAdmin()
  {
  }

  PortServiceList PortAdmin::snapshot() const
  {
    std::lock_guard<std::mutex> guard(m_referencesMutex);
    return m_portReferences;
  }

  // Compares pointers, not profiles, so no port is called under the lock. Finding nothing is no
  // error: another thread may have dropped the entry since the snapshot was taken.
  void PortAdmin::eraseReference(PortService_ptr port)
  {
    std::lock_guard<std::mutex> guard(m_referencesMutex);
    for (CORBA::ULong i = 0; i < m_portReferences.length(); ++i)
      {
        // A copy of the list holds the same reference objects.
        if (m_portReferences[i].in() == port)
          {
            CORBA_SeqUtil::erase(m_portReferences, i);
            // Erased at the same index, to keep m_portNames in step with m_portReferences.
            m_portNames.erase(m_portNames.begin() + i);
            return;
          }
      }
  }

  // The copy is made under the lock, and the caller deletes it.
  PortServiceList* PortAdmin::getPortServiceList() const
  {
    std::lock_guard<std::mutex> guard(m_referencesMutex);
    return new PortServiceList(m_portReferences);
  }

  PortProfileList PortAdmin::getPortProfileList() const
  {
    PortServiceList refs = snapshot();
    PortProfileList profiles;
    CORBA_SeqUtil::for_each(refs, port_prof_collect2(profiles));
    return profiles;
  }

  PortService_var PortAdmin::getPortRef(const char* port_name) const
  {
    // The copy's references are the caller's; the ports are asked for
    // their names with no lock held.
    PortServiceList refs = snapshot();
    const CORBA::Long index = CORBA_SeqUtil::find(refs, find_port_name(port_name));
    if (index < 0)
      {
        return ::RTC::PortService::_nil();
      }
    return ::RTC::PortService::_duplicate(refs[index].in());
  }

  PortBase* PortAdmin::getPort(const char* port_name) const
  {
    if (port_name == nullptr)
      {
        return nullptr;
      }
    return m_portObjects.find(port_name);
  }

  bool PortAdmin::insertReference(const std::string& name, PortService_ptr port)
  {
    // The name test and the append are one step, so two adds of one name
    // at once cannot both pass the test.
    std::lock_guard<std::mutex> guard(m_referencesMutex);
    // Tests the names noted at registration, which needs no call to a port and so can be done
    // under the lock.
    if (std::find(m_portNames.begin(), m_portNames.end(), name) != m_portNames.end())
      {
        return false;
      }
    // Duplicated, so that the list has a reference of its own beside the caller's.
    CORBA_SeqUtil::push_back(m_portReferences, ::RTC::PortService::_duplicate(port));
    m_portNames.push_back(name);
    return true;
  }

  bool PortAdmin::addPort(PortBase& port)
  {
    // The name is copied once and serves as the key in the reference list.
    const std::string name(port.getName());
    PortService_var ref = port.getPortRef();
    if (!insertReference(name, ref.in()))
      {
        return false;
      }
    if (!m_portObjects.registerObject(&port))
      {
        // Undoes the first half, so that a refused port object leaves no reference behind.
        eraseReference(ref.in());
        return false;
      }
    return true;
  }

  bool PortAdmin::addPort(PortService_ptr port)
  {
    std::string name;
    try
      {
        // Asked with no lock held: the port may be in another process.
        PortProfile_var prof = port->get_port_profile();
        name = static_cast<const char*>(prof->name);
      }
    catch (...)
      {
        return false;
      }
    return insertReference(name, port);
  }

  void PortAdmin::registerPort(PortBase& port)
  {
    if (!addPort(port))
      {
        RTC_ERROR(m_logger, "registerPort(PortBase&) failed.");
      }
  }

  void PortAdmin::registerPort(PortService_ptr port)
  {
    if (!addPort(port))
      {
        RTC_ERROR(m_logger, "registerPort(PortService_ptr) failed.");
      }
  }

  // The order matters: the search by name asks the ports for their profiles, so it comes before
  // the deactivation, after which this port would no longer answer. An exception ends the removal
  // at that step, and what was done before it stays done.
  bool PortAdmin::removePort(PortBase& port)
  {
    try
      {
        // Refuses connections from now on, before the last disconnect: a
        // chain running in the port meanwhile stores nothing.
        port.beginClosing();
        port.disconnect_all();
        // Copied, as it is used again for the unregistration at the end.
        const std::string name(port.getProfile().name);

        PortServiceList refs = snapshot();
        const CORBA::Long index = CORBA_SeqUtil::find(refs, find_port_name(name.c_str()));
        if (index >= 0)
          {
            eraseReference(refs[index].in());
          }

        PortableServer::ObjectId_var oid = m_poa->servant_to_id(&port);
        m_poa->deactivate_object(oid);
        port.setPortRef(::RTC::PortService::_nil());

        return m_portObjects.unregisterObject(name.c_str()) != nullptr;
      }
    catch (...)
      {
        return false;
      }
  }

  // Touches the reference list alone: the port is neither disconnected nor deactivated, and a
  // reference that is not listed still gives true.
  bool PortAdmin::removePort(PortService_ptr port)
  {
    try
      {
        PortServiceList refs = snapshot();
        const CORBA::Long index = CORBA_SeqUtil::find(refs, find_port(port));
        if (index >= 0)
          {
            eraseReference(refs[index].in());
          }
        return true;
      }
    catch (...)
      {
        return false;
      }
  }

  void PortAdmin::deletePort(PortBase& port)
  {
    if (!removePort(port))
      {
        RTC_ERROR(m_logger, "deletePort(PortBase&) failed.");
      }
  }

  void PortAdmin::deletePort(PortService_ptr port)
  {
    if (!removePort(port))
      {
        RTC_ERROR(m_logger, "deletePort(PortService_ptr) failed.");
      }
  }

  void PortAdmin::deletePortByName(const char* port_name)
  {
    if (port_name == nullptr)
      {
        return;
      }
    PortBase* port = m_portObjects.find(port_name);
    if (port == nullptr)
      {
        return;
      }
    // The result is dropped; deletePort(PortBase&) is the variant that logs a failure.
    removePort(*port);
  }

  std::vector<PortBase*> PortAdmin::portObjects() const
  {
    return m_portObjects.getObjects();
  }

  void PortAdmin::activatePorts()
  {
    for (PortBase* port : m_portObjects.getObjects())
      {
        port->activateInterfaces();
      }
  }

  void PortAdmin::deactivatePorts()
  {
    for (PortBase* port : m_portObjects.getObjects())
      {
        port->deactivateInterfaces();
      }
  }

  void PortAdmin::finalizePorts()
  {
    // All interfaces are deactivated before the first port is removed.
    deactivatePorts();
    // A copy, because each removePort takes its port out of the registered list during the walk.
    std::vector<PortBase*> ports = m_portObjects.getObjects();
    std::for_each(ports.begin(), ports.end(), del_port(this));
  }
}
