// The component servant's port operations: ports are given their owner and
// the component's port-connect listeners, initialised from the component's
// "port." properties and registered in the port registry.

#include <vela/RTObject.h>

#include <vela/CorbaPort.h>
#include <vela/InPortBase.h>
#include <vela/OutPortBase.h>
#include <vela/PortBase.h>

#include <plinth/Guard.h>

#include <algorithm>

namespace RTC
{
  namespace
  {
    //! Merges the common node into the port's own node (both created when
    //! missing) and returns a copy of the port's node.
    plinth::Properties portNode(plinth::Properties& prop, const std::string& key,
                                const char* common)
    {
      // The caller must hold m_propertiesMutex, since this reference points into the component's
      // live tree. The copy returned can be used after the lock is gone, so a port's init runs
      // without it.
      plinth::Properties& node = prop.getNode(key);
      node << prop.getNode(common);
      return node;
    }
  }

  // Everything the port needs from its component is set before the registry sees it. onAddPort
  // runs before registration, so its listeners are told even when the registry then refuses the
  // port and the result is false.
  bool RTObject_impl::addPort(PortBase& port)
  {
    RTC_TRACE(m_logger, "addPort(PortBase&)");
    // The port and the transport it makes reach the ORB the component was
    // made with.
    if (!CORBA::is_nil(m_orb))
      {
        port.setOrbAccess(OrbAccess::over(m_orb.in(), m_poa.in()));
      }
    port.setOwner(getObjRef());
    // The port is given the address of the component's own holder, so listeners added to the
    // component later are in the same holder.
    port.setPortConnectListenerHolder(&m_portConnectListeners);
    onAddPort(port.getPortProfile());
    return m_portRegistry.addPort(port);
  }

  // A bare reference is only registered: there is no local port object to give an owner or
  // listeners, and onAddPort is not called.
  bool RTObject_impl::addPort(PortService_ptr port)
  {
    RTC_TRACE(m_logger, "addPort(PortService_ptr)");
    return m_portRegistry.addPort(port);
  }

  // The registerPort forms drop the result and log a failure; callers that must react to a refusal
  // use addPort.
  void RTObject_impl::registerPort(PortBase& port)
  {
    RTC_TRACE(m_logger, "registerPort(PortBase&)");
    if (!addPort(port))
      {
        RTC_ERROR(m_logger, "addPort(PortBase&) failed.");
      }
  }

  void RTObject_impl::registerPort(PortService_ptr port)
  {
    RTC_TRACE(m_logger, "registerPort(PortService_ptr)");
    if (!addPort(port))
      {
        RTC_ERROR(m_logger, "addPort(PortService_ptr) failed.");
      }
  }

  bool RTObject_impl::addPort(CorbaPort& port)
  {
    RTC_TRACE(m_logger, "addPort(CorbaPort&)");
    // One node for every service port of the component: the key holds no
    // port name.
    plinth::Properties node;
    {
      plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
      node = portNode(m_componentProperties, "port.corbaport.", "port.corba");
    }
    // A service port is initialised before it is registered, while data ports are initialised
    // after.
    port.init(node);
    // The cast selects the PortBase overload. Without it the call would resolve to this same
    // method and recurse without end.
    return addPort(static_cast<PortBase&>(port));
  }

  void RTObject_impl::registerPort(CorbaPort& port)
  {
    RTC_TRACE(m_logger, "registerPort(CorbaPort&)");
    if (!addPort(port))
      {
        RTC_ERROR(m_logger, "addPort(CorbaPort&) failed.");
      }
  }

  // Reads the port's settings, registers it, initialises it and lastly lists it. A port named "in"
  // uses the node "port.inport.in". When registration fails the port is neither initialised nor
  // listed.
  bool RTObject_impl::addInPort(const char* name, InPortBase& inport)
  {
    // Building a std::string from a null pointer is undefined, so a null name becomes an empty
    // one.
    const std::string portName(name != nullptr ? name : "");
    RTC_TRACE(m_logger, "addInPort(%s)", portName.c_str());
    plinth::Properties node;
    {
      plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
      node = portNode(m_componentProperties, "port.inport." + portName, "port.inport.dataport");
    }
    if (!addPort(inport))
      {
        RTC_ERROR(m_logger, "addInPort() failed.");
        return false;
      }
    inport.init(node);
    std::lock_guard<std::mutex> guard(m_portListsMutex);
    // Only the address is kept: the port must be taken out with removeInPort before it is
    // destroyed.
    m_inPortList.push_back(&inport);
    return true;
  }

  void RTObject_impl::registerInPort(const char* name, InPortBase& inport)
  {
    RTC_TRACE(m_logger, "registerInPort(%s)", name != nullptr ? name : "");
    if (!addInPort(name, inport))
      {
        RTC_ERROR(m_logger, "addInPort(%s) failed.", name != nullptr ? name : "");
      }
  }

  // Same order as addInPort, with the "port.outport." nodes and the out-port list.
  bool RTObject_impl::addOutPort(const char* name, OutPortBase& outport)
  {
    const std::string portName(name != nullptr ? name : "");
    RTC_TRACE(m_logger, "addOutPort(%s)", portName.c_str());
    plinth::Properties node;
    {
      plinth::Guard<plinth::Mutex> guard(m_propertiesMutex);
      node = portNode(m_componentProperties, "port.outport." + portName, "port.outport.dataport");
    }
    if (!addPort(outport))
      {
        RTC_ERROR(m_logger, "addOutPort() failed.");
        return false;
      }
    outport.init(node);
    std::lock_guard<std::mutex> guard(m_portListsMutex);
    m_outPortList.push_back(&outport);
    return true;
  }

  void RTObject_impl::registerOutPort(const char* name, OutPortBase& outport)
  {
    RTC_TRACE(m_logger, "registerOutPort(%s)", name != nullptr ? name : "");
    if (!addOutPort(name, outport))
      {
        RTC_ERROR(m_logger, "addOutPort(%s) failed.", name != nullptr ? name : "");
      }
  }

  // The registry is asked first, and if it refuses, the list stays as it was. A port registered
  // through addPort instead of addInPort is in no in-port list: it leaves the registry, yet the
  // answer is false.
  bool RTObject_impl::removeInPort(InPortBase& port)
  {
    RTC_TRACE(m_logger, "removeInPort()");
    if (!removePort(port))
      {
        return false;
      }
    std::lock_guard<std::mutex> guard(m_portListsMutex);
    // Ports are matched by address, not by name.
    auto it = std::find(m_inPortList.begin(), m_inPortList.end(), &port);
    if (it == m_inPortList.end())
      {
        return false;
      }
    m_inPortList.erase(it);
    return true;
  }

  bool RTObject_impl::removeOutPort(OutPortBase& port)
  {
    RTC_TRACE(m_logger, "removeOutPort()");
    if (!removePort(port))
      {
        return false;
      }
    std::lock_guard<std::mutex> guard(m_portListsMutex);
    auto it = std::find(m_outPortList.begin(), m_outPortList.end(), &port);
    if (it == m_outPortList.end())
      {
        return false;
      }
    m_outPortList.erase(it);
    return true;
  }

  // onRemovePort is called while the port is still registered, and before it is known whether the
  // registry holds it at all.
  bool RTObject_impl::removePort(PortBase& port)
  {
    RTC_TRACE(m_logger, "removePort(PortBase&)");
    onRemovePort(port.getPortProfile());
    return m_portRegistry.removePort(port);
  }

  bool RTObject_impl::removePort(PortService_ptr port)
  {
    RTC_TRACE(m_logger, "removePort(PortService_pt)");
    return m_portRegistry.removePort(port);
  }

  bool RTObject_impl::removePort(CorbaPort& port)
  {
    RTC_TRACE(m_logger, "removePort(CorbaPort&)");
    // As in addPort(CorbaPort&), the cast prevents endless recursion.
    return removePort(static_cast<PortBase&>(port));
  }

  // The deletePort forms take the port out and log a failure; nothing here frees the port object,
  // which stays with its owner.
  void RTObject_impl::deletePort(PortBase& port)
  {
    RTC_TRACE(m_logger, "deletePort(PortBase&)");
    if (!removePort(port))
      {
        RTC_ERROR(m_logger, "removePort(PortBase&) failed.");
      }
  }

  void RTObject_impl::deletePort(PortService_ptr port)
  {
    RTC_TRACE(m_logger, "deletePort(PortService_pt)");
    if (!removePort(port))
      {
        RTC_ERROR(m_logger, "removePort(PortService_pt) failed.");
      }
  }

  void RTObject_impl::deletePort(CorbaPort& port)
  {
    RTC_TRACE(m_logger, "deletePort(CorbaPort&)");
    if (!removePort(port))
      {
        RTC_ERROR(m_logger, "removePort(CorbaPort) failed.");
      }
  }

  // Goes straight to the registry by name: onRemovePort is not called from here, and the in-port
  // and out-port lists are not touched.
  void RTObject_impl::deletePortByName(const char* port_name)
  {
    RTC_TRACE(m_logger, "deletePortByName(%s)", port_name != nullptr ? port_name : "");
    m_portRegistry.deletePortByName(port_name);
  }
}
