#ifndef VELA_DATAPORTBASE_H
#define VELA_DATAPORTBASE_H

#include <vela/ConnectorInfo.h>
#include <vela/ConnectorListener.h>
#include <vela/DataPortStatus.h>
#include <vela/Logger.h>
#include <vela/PortBase.h>
#include <vela/detail/ConnectorSet.h>

#include <plinth/Properties.h>
#include <plinth/StringUtil.h>

#include <string>
#include <vector>

namespace RTC
{
  /*!
   * What the output and input port bases share, over their kind of
   * connector: the port's own properties, the transport types it offers,
   * its connectors (a ConnectorSet) and their lookups, and the connector
   * listeners every connector of the port shares (also those made later).
   */
  template <class Connector>
  class DataPortBase : public PortBase, public DataPortStatus
  {
  public:
    typedef typename ConnectorSet<Connector>::Ref ConnectorRef;
    typedef typename ConnectorSet<Connector>::Snapshot ConnectorSnapshot;

    //! The texts logged at ERROR for a listener type out of range, in the
    //! order add data, remove data, add, remove.
    DataPortBase(const char* name, const char* const (&listener_errors)[4])
      : PortBase(name),
        m_littleEndian(true),
        m_listenerErrors(listener_errors)
    {
    }

    //! The port's own properties.
    plinth::Properties& properties()
    {
      RTC_TRACE(m_logger, "properties()");
      return m_properties;
    }

    //! The connectors, in creation order; each stays valid while its
    //! connection lasts. A caller that may race a disconnection on another
    //! thread uses connectorSnapshot.
    std::vector<Connector*> connectors() const
    {
      const ConnectorSnapshot list = connectorSnapshot();
      std::vector<Connector*> out;
      out.reserve(list->size());
      for (const ConnectorRef& connector : *list)
        {
          out.push_back(connector.get());
        }
      return out;
    }

    //! The connectors, in creation order, each held by the snapshot.
    ConnectorSnapshot connectorSnapshot() const
    {
      ConnectorSnapshot list = m_connectors.snapshot();
      RTC_TRACE(m_logger, "connectors(): size = %d", static_cast<int>(list->size()));
      return list;
    }

    std::vector<ConnectorInfo> getConnectorProfiles() const
    {
      std::vector<ConnectorInfo> profiles = m_connectors.profiles();
      RTC_TRACE(m_logger, "getConnectorProfiles(): size = %d", static_cast<int>(profiles.size()));
      return profiles;
    }

    std::vector<std::string> getConnectorIds() const
    {
      std::vector<std::string> ids = m_connectors.ids();
      RTC_TRACE(m_logger, "getConnectorIds(): %s", plinth::flatten(ids).c_str());
      return ids;
    }

    std::vector<std::string> getConnectorNames() const
    {
      std::vector<std::string> names = m_connectors.names();
      RTC_TRACE(m_logger, "getConnectorNames(): %s", plinth::flatten(names).c_str());
      return names;
    }

    //! The first connector with exactly this id or name; null (logged at
    //! WARN) when none has it. Valid while its connection lasts; see
    //! getHeldConnectorById.
    Connector* getConnectorById(const char* id) const { return getHeldConnectorById(id).get(); }

    Connector* getConnectorByName(const char* name) const
    {
      return getHeldConnectorByName(name).get();
    }

    //! getConnectorById, answering a reference that holds the connector
    //! even when another thread disconnects it meanwhile.
    ConnectorRef getHeldConnectorById(const char* id) const
    {
      RTC_TRACE(m_logger, "getConnectorById(id = %s)", id);
      return found(m_connectors.findById(id != nullptr ? id : ""), "id", id);
    }

    ConnectorRef getHeldConnectorByName(const char* name) const
    {
      RTC_TRACE(m_logger, "getConnectorByName(name = %s)", name);
      return found(m_connectors.findByName(name != nullptr ? name : ""), "name", name);
    }

    //! Copies the connector's profile; false (prof untouched) when there is
    //! no such connector.
    bool getConnectorProfileById(const char* id, ConnectorInfo& prof) const
    {
      RTC_TRACE(m_logger, "getConnectorProfileById(id = %s)", id);
      return copyProfile(getHeldConnectorById(id), prof);
    }

    bool getConnectorProfileByName(const char* name, ConnectorInfo& prof) const
    {
      RTC_TRACE(m_logger, "getConnectorProfileByName(name = %s)", name);
      return copyProfile(getHeldConnectorByName(name), prof);
    }

    //! An unknown type (negative ones included) is logged and refused.
    void addConnectorDataListener(ConnectorDataListenerType type, ConnectorDataListener* listener,
                                  bool autoclean = true)
    {
      if (auto* holder = holderOf(m_listeners.dataListeners, CONNECTOR_DATA_LISTENER_NUM, type, 0))
        {
          RTC_TRACE(m_logger, "addConnectorDataListener(%s)",
                    ConnectorDataListener::toString(type));
          holder->addListener(listener, autoclean);
        }
    }

    void removeConnectorDataListener(ConnectorDataListenerType type,
                                     ConnectorDataListener* listener)
    {
      if (auto* holder = holderOf(m_listeners.dataListeners, CONNECTOR_DATA_LISTENER_NUM, type, 1))
        {
          RTC_TRACE(m_logger, "removeConnectorDataListener(%s)",
                    ConnectorDataListener::toString(type));
          holder->removeListener(listener);
        }
    }

    void addConnectorListener(ConnectorListenerType type, ConnectorListener* listener,
                              bool autoclean = true)
    {
      if (auto* holder = holderOf(m_listeners.eventListeners, CONNECTOR_LISTENER_NUM, type, 2))
        {
          RTC_TRACE(m_logger, "addConnectorListener(%s)", ConnectorListener::toString(type));
          holder->addListener(listener, autoclean);
        }
    }

    void removeConnectorListener(ConnectorListenerType type, ConnectorListener* listener)
    {
      if (auto* holder = holderOf(m_listeners.eventListeners, CONNECTOR_LISTENER_NUM, type, 3))
        {
          RTC_TRACE(m_logger, "removeConnectorListener(%s)", ConnectorListener::toString(type));
          holder->removeListener(listener);
        }
    }

    //! The port's byte-order flag: true, unchanged; each connection keeps
    //! the byte order it agreed on in its connectors.
    bool isLittleEndian() const { return m_littleEndian; }

  protected:
    //! Deletes the connector of the connection (it goes with the last
    //! snapshot that holds it: now, or when a write or read using it has
    //! finished).
    void unsubscribeInterfaces(const ConnectorProfile& cprof) override
    {
      RTC_TRACE(m_logger, "unsubscribeInterfaces()");
      const std::string id(cprof.connector_id);
      RTC_PARANOID(m_logger, "connector_id: %s", id.c_str());
      if (!m_connectors.remove(id))
        {
          RTC_ERROR(m_logger, "specified connector not found: %s", id.c_str());
          return;
        }
      RTC_TRACE(m_logger, "delete connector: %s", id.c_str());
    }

    /*!
     * The byte order of a connection: the first item of
     * "serializer.cdr.endian" (little when prop has no "serializer" node);
     * false, littleEndian untouched, for anything but little or big.
     */
    bool checkEndian(const plinth::Properties& prop, bool& littleEndian)
    {
      if (prop.hasKey("serializer") == nullptr)
        {
          littleEndian = true;
          return true;
        }
      std::string endian = prop.getProperty("serializer.cdr.endian");
      RTC_DEBUG(m_logger, "endian_type: %s", endian.c_str());
      plinth::normalize(endian);
      const std::vector<std::string> items = plinth::split(endian, ",");
      if (items.empty() || (items.front() != "little" && items.front() != "big"))
        {
          return false;
        }
      littleEndian = items.front() == "little";
      return true;
    }

    plinth::Properties m_properties;
    std::vector<std::string> m_providerTypes;
    std::vector<std::string> m_consumerTypes;
    ConnectorSet<Connector> m_connectors;
    bool m_littleEndian;
    ConnectorListeners m_listeners;

  private:
    ConnectorRef found(ConnectorRef connector, const char* by, const char* wanted) const
    {
      if (!connector)
        {
          RTC_WARN(m_logger, "ConnectorProfile with the %s(%s) not found.", by,
                   wanted != nullptr ? wanted : "");
        }
      return connector;
    }

    static bool copyProfile(const ConnectorRef& connector, ConnectorInfo& prof)
    {
      if (!connector)
        {
          return false;
        }
      prof = connector->profile();
      return true;
    }

    template <class Holder, class Type>
    Holder* holderOf(Holder* holders, int count, Type type, int error)
    {
      const int index = static_cast<int>(type);
      if (index < 0 || index >= count)
        {
          RTC_ERROR(m_logger, "%s", m_listenerErrors[error]);
          return nullptr;
        }
      return &holders[index];
    }

    const char* const* m_listenerErrors;
  };
}

#endif
