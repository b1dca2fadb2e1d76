#ifndef VELA_DATAPORTBASE_H
#define VELA_DATAPORTBASE_H

#include <vela/ConnectorInfo.h>
#include <vela/ConnectorListener.h>
#include <vela/DataPortStatus.h>
#include <vela/Logger.h>
#include <vela/PortBase.h>
#include <vela/detail/ConnectorSet.h>
#include <vela/detail/ConnectorTeardown.h>

#include <plinth/Properties.h>
#include <plinth/StringUtil.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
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
        m_teardown(std::make_shared<ConnectorTeardown>(name)),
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
    /*!
     * The connection flow both data ports share. A side makes its
     * connector in the step where it can: the side with the provider
     * ("push" for an input port, "pull" for an output port) when it
     * publishes, so that the provider's reference goes out with the
     * profile; the other side when it subscribes, from what its peers
     * published. The connector is made whole with no port lock held (its
     * pieces, buffer, byte order and listeners set; ON_CONNECT listeners,
     * which its constructor fires, may call any port), and only then put
     * into the set in one step, from which writers, readers and the
     * provider reach it. Taking a connection down is the reverse: the
     * connector is taken out of the set, and the connection goes (ON_DISCONNECT
     * fired, a sending thread stopped and joined) when the last holder lets
     * go, never under a lock of the port.
     */
    struct ConnectionView
    {
      plinth::Properties prop; //!< the port's properties, overlaid with the connection's
      std::string flow;        //!< "dataflow_type", trimmed and lower case
      bool byteOrderKnown;     //!< false: "serializer.cdr.endian" names neither order
      bool littleEndian;       //!< the connection's byte order
    };

    //! The connection as this side sees it.
    virtual ConnectionView viewOf(const ConnectorProfile& cprof) = 0;
    //! The flow of which this side makes its connector when it publishes.
    virtual const char* publishingFlow() const = 0;
    //! The flow of which it makes its connector when it subscribes.
    virtual const char* subscribingFlow() const = 0;
    //! Makes the connector of a publishing-flow connection (its provider
    //! published into cprof) and puts it into the set; BAD_PARAMETER when
    //! no provider could be made, RTC_ERROR when no connector could.
    virtual ReturnCode_t openPublished(ConnectorProfile& cprof, ConnectionView& view) = 0;
    //! The same for a subscribing-flow connection, with a consumer.
    virtual ReturnCode_t openSubscribed(const ConnectorProfile& cprof, ConnectionView& view) = 0;

    //! publishInterfaces of both data ports.
    ReturnCode_t publishConnection(ConnectorProfile& cprof)
    {
      RTC_TRACE(m_logger, "publishInterfaces()");
      const ReturnCode_t limit = _publishInterfaces();
      if (limit != RTC_OK)
        {
          return limit;
        }
      ConnectionView view = viewOf(cprof);
      RTC_DEBUG(m_logger, "ConnectorProfile::properties are as follows.");
      RTC_DEBUG_STR(m_logger, view.prop);
      if (view.flow == publishingFlow())
        {
          if (!view.byteOrderKnown)
            {
              RTC_ERROR(m_logger, "unsupported endian");
              return UNSUPPORTED;
            }
          RTC_DEBUG(m_logger, "dataflow_type = %s .... create connector", view.flow.c_str());
          return openPublished(cprof, view);
        }
      if (view.flow == subscribingFlow())
        {
          RTC_DEBUG(m_logger, "dataflow_type = %s .... do nothing", view.flow.c_str());
          return RTC_OK;
        }
      RTC_ERROR(m_logger, "unsupported dataflow_type: %s", view.flow.c_str());
      return BAD_PARAMETER;
    }

    //! subscribeInterfaces of both data ports.
    ReturnCode_t subscribeConnection(const ConnectorProfile& cprof)
    {
      RTC_TRACE(m_logger, "subscribeInterfaces()");
      ConnectionView view = viewOf(cprof);
      RTC_DEBUG(m_logger, "ConnectorProfile::properties are as follows.");
      RTC_DEBUG_STR(m_logger, view.prop);
      if (!view.byteOrderKnown)
        {
          RTC_ERROR(m_logger, "unsupported endian");
          return UNSUPPORTED;
        }
      RTC_TRACE(m_logger, "endian: %s", view.littleEndian ? "little" : "big");
      if (view.flow == publishingFlow())
        {
          // Made whole when this side published; not there when that
          // step failed, which it logged.
          if (!m_connectors.findById(std::string(cprof.connector_id)))
            {
              RTC_DEBUG(m_logger, "specified connector not found: %s",
                        static_cast<const char*>(cprof.connector_id));
              return RTC_ERROR;
            }
          return RTC_OK;
        }
      if (view.flow == subscribingFlow())
        {
          RTC_DEBUG(m_logger, "dataflow_type is %s.", view.flow.c_str());
          return openSubscribed(cprof, view);
        }
      RTC_ERROR(m_logger, "unsupported dataflow_type: %s", view.flow.c_str());
      return BAD_PARAMETER;
    }

    /*!
     * Puts a whole connector into the set: from now on writers, readers
     * and lookups reach it. The connector's byte order is set and a
     * provider told its connector before.
     */
    void publishConnector(const ConnectorRef& connector)
    {
      const std::size_t size = m_connectors.add(connector);
      RTC_PARANOID(m_logger, "connector added: size = %d", static_cast<int>(size));
    }

    /*!
     * Takes the connector of the connection out of the set. It goes (its
     * ON_DISCONNECT fired, a sending thread stopped and joined) when the
     * last holder lets go: retire, with no lock of the port held, or the
     * end of a write or read that still uses it.
     */
    void unsubscribeInterfaces(const ConnectorProfile& cprof) override
    {
      RTC_TRACE(m_logger, "unsubscribeInterfaces()");
      const std::string id(cprof.connector_id);
      RTC_PARANOID(m_logger, "connector_id: %s", id.c_str());
      ConnectorRef removed = m_connectors.remove(id);
      if (!removed)
        {
          // None was made (the connection failed before, as a failed
          // connect's clean-up finds it), or it went already.
          RTC_DEBUG(m_logger, "specified connector not found: %s", id.c_str());
          return;
        }
      RTC_TRACE(m_logger, "delete connector: %s", id.c_str());
      retire(std::move(removed));
    }

    /*!
     * Lets go of a connector taken out of the set, with no lock of the
     * port held. Here: when nobody else holds it, it goes at once on the
     * calling thread (the chain's); else when the last holder lets go, on
     * the port's clean-up thread.
     */
    virtual void retire(ConnectorRef connector)
    {
      const ConnectorTeardown::InlineEnd here(connector.get());
      connector.reset();
    }

    /*!
     * The one reference to a connector just made, from which every other
     * comes: when the last goes, end(connector) runs on the port's
     * clean-up thread (or on the thread of an InlineEnd scope of it), never
     * on the thread that let go. mayEndHere (null: always) tells whether
     * the thread letting go could run it itself should no clean-up thread
     * start: false on the connector's own sending thread.
     */
    ConnectorRef ownConnector(Connector* made, std::function<void(Connector*)> end = nullptr,
                              bool (*mayEndHere)(Connector*) = nullptr)
    {
      if (!end)
        {
          end = [](Connector* c) { delete c; };
        }
      std::shared_ptr<ConnectorTeardown> teardown = m_teardown;
      return ConnectorRef(made, [teardown, end, mayEndHere](Connector* c) {
        if (ConnectorTeardown::endsInline(c))
          {
            end(c);
            return;
          }
        teardown->post([end, c] { end(c); }, mayEndHere == nullptr || mayEndHere(c));
      });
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
    //! Where the connectors end (see ownConnector) and lost connections
    //! are cleaned up; the derived port's destructor drains it once its
    //! connectors are out of the set.
    std::shared_ptr<ConnectorTeardown> m_teardown;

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
