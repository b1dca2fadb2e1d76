#ifndef VELA_PORTBASE_H
#define VELA_PORTBASE_H

#include <vela/ConnectionCallback.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/NVUtil.h>
#include <vela/OrbAccess.h>
#include <vela/PortConnectListener.h>
#include <vela/detail/ServantLifetime.h>
#include <vela/idl/RTC.hh>

#include <plinth/Guard.h>
#include <plinth/Mutex.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace RTC
{
  /*!
   * The base of every port: the servant of RTC::PortService. It keeps the
   * port's profile with one connector profile per live connection and runs
   * the connection chain; what a port publishes into a connection, and
   * what it makes of what its peers published, belongs to the derived port
   * (publishInterfaces, subscribeInterfaces, unsubscribeInterfaces).
   *
   * A connection is described by a connector profile that lists two or
   * more ports. connect gives it an id (a UUID) and starts notify_connect
   * on the first listed port; each port publishes, hands the profile to
   * the next listed port, subscribes once that call has returned, and
   * stores the profile. disconnect runs notify_disconnect along the list
   * the same way.
   *
   * Locks: no lock of the port is held across a call to another port, a
   * callback or a listener, so chains over the same ports in any order,
   * within one process or between processes, never wait on each other.
   * The derived steps (publishing, subscribing, unsubscribing) run with no
   * lock held and take m_connectorsMutex themselves around the state it
   * guards; the chain holds it while the profile is stored;
   * m_profileMutex guards the profile and the ids of the chains running in
   * the port, and is taken after m_connectorsMutex, never before. A chain
   * claims its connector id in the port first (a second chain with the
   * same id is refused meanwhile), and notify_disconnect takes the stored
   * profile out before it calls on, so a repeated or re-entrant
   * notify_disconnect of that id finds nothing. See README.md.
   *
   * Accessors hand out copies: nothing returned points into the guarded
   * profile.
   */
  class VELA_API PortBase : public POA_RTC::PortService
  {
  public:
    //! A port named "unknown.<name>", active in the root POA.
    explicit PortBase(const char* name = "");
    //! Deactivates the servant if it is still active (a derived port
    //! that must not be freed under a running request calls withdraw
    //! first).
    ~PortBase() override;

    //! Count the POA's hold on the servant (see withdraw); the port's
    //! owner deletes it, never the POA.
    void _add_ref() override;
    void _remove_ref() override;

    // RTC::PortService

    //! A copy of the profile, after dead connections were dropped.
    PortProfile* get_port_profile() override;
    //! Copies of the stored connector profiles, after dead connections
    //! were dropped.
    ConnectorProfileList* get_connector_profiles() override;
    //! A copy of the stored connector profile with this id, or an empty
    //! profile when none has it.
    ConnectorProfile* get_connector_profile(const char* connector_id) override;
    /*!
     * Makes a connection between the listed ports: gives it an id when it
     * has none and runs notify_connect from the first listed port. A failed
     * chain is disconnected again. BAD_PARAMETER for a malformed profile or
     * a first port that cannot be called, PRECONDITION_NOT_MET for an id
     * that this port already stores.
     */
    ReturnCode_t connect(ConnectorProfile& connector_profile) override;
    //! This port's part of the connection chain (see the class comment).
    ReturnCode_t notify_connect(ConnectorProfile& connector_profile) override;
    //! Runs notify_disconnect from the first listed port that answers.
    ReturnCode_t disconnect(const char* connector_id) override;
    //! This port's part of the disconnection chain.
    ReturnCode_t notify_disconnect(const char* connector_id) override;
    //! Disconnects every stored connection; the last failure or RTC_OK.
    ReturnCode_t disconnect_all() override;

    //! Starts and stops the interfaces the port offers; the owner calls
    //! them when it is activated and deactivated.
    virtual void activateInterfaces() = 0;
    virtual void deactivateInterfaces() = 0;

  protected:
    // The derived port's steps of the chain, in the order of their table
    // slots.

    //! Publishes this port's interfaces into the profile; a derived port
    //! calls _publishInterfaces first and returns its failure.
    virtual ReturnCode_t publishInterfaces(ConnectorProfile& connector_profile) = 0;
    //! notify_connect on the port listed after this one; RTC_OK when this
    //! port is the last, BAD_PARAMETER when it is not listed.
    virtual ReturnCode_t connectNext(ConnectorProfile& connector_profile);
    //! notify_disconnect on the ports listed after this one, the first that
    //! answers giving the result; RTC_ERROR when none answers.
    virtual ReturnCode_t disconnectNext(ConnectorProfile& connector_profile);
    //! Takes up what the other ports published.
    virtual ReturnCode_t subscribeInterfaces(const ConnectorProfile& connector_profile) = 0;
    //! Lets go of what subscribeInterfaces took up.
    virtual void unsubscribeInterfaces(const ConnectorProfile& connector_profile) = 0;
    //! The largest number of connections; negative for no limit.
    virtual void setConnectionLimit(int limit_value);
    //! RTC_ERROR when the port already stores as many connections as its
    //! limit allows.
    virtual ReturnCode_t _publishInterfaces();

  public:
    /*!
     * The ORB access the port and the transport plug-ins it makes use from
     * now on: its component hands its own when it registers the port. A
     * port handed none (or null) uses OrbAccess::process(). Plug-ins made
     * earlier keep the access they were made with.
     */
    void setOrbAccess(std::shared_ptr<OrbAccess> access);
    //! The access handed in; null when none was (see setOrbAccess).
    std::shared_ptr<OrbAccess> getOrbAccess() const;

    //! Renames the profile and the logger.
    void setName(const char* name);
    //! The profile name; the text stays valid for the port's life, also
    //! after a later setName (which keeps the earlier texts).
    const char* getName() const;
    //! A copy of the profile, taken under its lock.
    PortProfile getProfile() const;
    //! A copy of the profile, taken under its lock.
    PortProfile getPortProfile() const;
    //! Takes over the reference (nil after the port was deactivated).
    void setPortRef(PortService_ptr port_ref);
    //! A duplicate of the port's reference as the profile holds it.
    PortService_var getPortRef() const;
    /*!
     * Makes the component the port's owner: asks it for its profile (a
     * CORBA call, made without the profile lock), keeps its instance name
     * and renames the port to that name, ".", and the last "."-separated
     * part of its former name.
     */
    void setOwner(RTObject_ptr owner);

    // The derived port's hooks into the chain (null switches one off). The
    // port does not own them; each setter waits until no chain on another
    // thread is calling a hook or a listener of the port, so a callback
    // replaced here is no longer in use when the setter returns.
    void setOnPublishInterfaces(ConnectionCallback* on_publish);
    void setOnSubscribeInterfaces(ConnectionCallback* on_subscribe);
    void setOnConnected(ConnectionCallback* on_connected);
    void setOnUnsubscribeInterfaces(ConnectionCallback* on_unsubscribe);
    void setOnDisconnected(ConnectionCallback* on_disconnected);
    void setOnConnectionLost(ConnectionCallback* on_connection_lost);
    //! The holders the port reports its connection steps to (not owned);
    //! waits like the callback setters.
    void setPortConnectListenerHolder(PortConnectListeners* portconnListeners);

    //! Accepts a connector profile with this connector id.
    struct VELA_API find_conn_id
    {
      explicit find_conn_id(const char* id) : m_id(id != nullptr ? id : "") {}
      bool operator()(const ConnectorProfile& cprof) const
      {
        return m_id == static_cast<const char*>(cprof.connector_id);
      }
      std::string m_id;
    };

    //! Accepts an interface profile with this instance name and polarity.
    struct VELA_API find_interface
    {
      find_interface(const char* name, PortInterfacePolarity pol)
        : m_name(name != nullptr ? name : ""),
          m_pol(pol)
      {
      }
      bool operator()(const PortInterfaceProfile& prof) const
      {
        return m_name == static_cast<const char*>(prof.instance_name) && m_pol == prof.polarity;
      }
      std::string m_name;
      PortInterfacePolarity m_pol;
    };

    //! Accepts a reference that the ORB judges equivalent to this one; a
    //! nil reference accepts nothing.
    struct VELA_API find_port_ref
    {
      explicit find_port_ref(PortService_ptr port_ref)
        : m_port(::RTC::PortService::_duplicate(port_ref))
      {
      }
      bool operator()(const PortService_ptr port_ref) const
      {
        return !CORBA::is_nil(m_port) && !CORBA::is_nil(port_ref) &&
               m_port->_is_equivalent(port_ref);
      }
      PortService_var m_port;
    };

    /*!
     * For the port's owner, before the port's memory goes: withdraw (the
     * servant deactivated and, when wait, the requests running in it
     * waited for within the bound); true when none runs any more. False
     * (logged when it waited) when one still runs: the owner must then
     * keep the port's memory until the request ends (releaseWhenIdle).
     * Either way the destructor does not wait again. Must not be called
     * from a request of the port itself.
     */
    bool withdrawWithin(bool wait = true);
    /*!
     * Runs next at once when no request runs in the servant any more, else
     * from the POA's last _remove_ref, when the last request has ended
     * (never, while one runs); nothing waits. The port counts as withdrawn
     * afterwards: its destructor does not wait again. For an owner that
     * frees the port in next.
     */
    void releaseWhenIdle(std::function<void()> next);

    /*!
     * The port begins to go (its component's exit, its removal, its
     * destructor): from now on every connection is refused, connect and
     * notify_connect answer PRECONDITION_NOT_MET, and a chain already
     * running in the port stores nothing and takes down what it made. Set
     * under the connection lock, in the step that stores a connection, so
     * the owner's disconnect_all that follows sees every connection the
     * port will ever hold. For good: a port that began to go never
     * connects again.
     */
    void beginClosing();
    bool closing() const { return m_closing.load(); }

  protected:
    /*!
     * Deactivates the servant when it is still active and waits until the
     * POA has given back every reference it took, which it does once the
     * requests running in the port (a peer's notify_disconnect, say) have
     * returned. The destructor of a derived port calls it before it takes
     * its own state down, so that no request runs in a port being
     * destroyed; it must not be called from a request of the port itself.
     * Calling it again does nothing.
     */
    void withdraw();
    //! Deactivates the servant when it is still active (no wait).
    void deactivate();

    /*!
     * Whether connect must refuse the profile as its caller sent it (logged
     * with the reason): no ports, a nil port, a name, id or property name
     * of 64 KiB or more, more than 1,024 properties, a string value over
     * 64 KiB or a property name of more than 64 dot-separated parts. A
     * derived connect asks before it adds entries of its own, then calls
     * startConnection.
     */
    bool refusedAtConnect(const ConnectorProfile& connector_profile);
    //! connect after refusedAtConnect: the id, then the chain.
    ReturnCode_t startConnection(ConnectorProfile& connector_profile);

    //! The profile has no connector id.
    bool isEmptyId(const ConnectorProfile& connector_profile) const;
    //! A new connector id; empty when no UUID can be made.
    std::string getUUID() const;
    //! Writes a new connector id into the profile.
    void setUUID(ConnectorProfile& connector_profile) const;
    //! A stored connector profile has this id.
    bool isExistingConnId(const char* id);
    //! A copy of the stored connector profile with this id; an empty
    //! profile when none has it.
    ConnectorProfile findConnProfile(const char* id);
    //! The position of the stored profile with this id, or -1.
    CORBA::Long findConnProfileIndex(const char* id);
    //! Replaces the stored profile of the same id, or appends a copy.
    void updateConnectorProfile(const ConnectorProfile& connector_profile);
    //! Removes the stored profile with this id; false when none has it.
    bool eraseConnectorProfile(const char* id);
    //! Lists an interface in the profile unless one of the same instance
    //! name and polarity is listed.
    bool appendInterface(const char* instance_name, const char* type_name,
                         PortInterfacePolarity pol);
    //! Removes the first listed interface of that name and polarity.
    bool deleteInterface(const char* name, PortInterfacePolarity pol);

    //! Appends a name-value pair to the profile's properties (also when the
    //! key is there already).
    template <class ValueType>
    void addProperty(const char* key, ValueType value)
    {
      plinth::Guard<plinth::Mutex> guard(m_profileMutex);
      const CORBA::ULong len = m_profile.properties.length();
      m_profile.properties.length(len + 1);
      m_profile.properties[len] = NVUtil::newNV(key, value);
    }
    //! Adds the value to the comma-separated value of the key (a new pair
    //! when the key is absent) unless it is one of its items already.
    void appendProperty(const char* key, const char* value);

    /*!
     * Takes down a connection that its transport found lost: here first
     * (no peer is called before, so no write meets it again), then
     * notify_disconnect goes to each other listed port, unless the port
     * is withdrawn or the process stopping. untold gets the ports that did
     * not answer but may still be there (time-out, broken or refused
     * connection), to be told again later. False when the port holds no
     * such connection.
     */
    bool disconnectLost(const std::string& id, PortServiceList& untold);
    //! notify_disconnect(id) on port; false when it did not answer but may
    //! be there still (a port that is gone for good counts as told).
    bool tellDisconnected(PortService_ptr port, const std::string& id);

    //! Drops the connections of which a listed port is gone.
    void updateConnectors();
    //! Takes down a connection that updateConnectors found dead: a
    //! disconnect here; a data port's output side tells a silent peer
    //! again later, as for a lost connection.
    virtual void disconnectDead(const std::string& id);
    //! False when a listed port is gone or does not answer.
    bool checkPorts(PortServiceList& ports);

    // Port-connect events of the owner component's holders; each does
    // nothing until setPortConnectListenerHolder was called.
    void onNotifyConnect(const char* portname, ConnectorProfile& profile);
    void onPublishInterfaces(const char* portname, ConnectorProfile& profile, ReturnCode_t ret);
    void onConnectNextport(const char* portname, ConnectorProfile& profile, ReturnCode_t ret);
    void onSubscribeInterfaces(const char* portname, ConnectorProfile& profile, ReturnCode_t ret);
    void onConnected(const char* portname, ConnectorProfile& profile, ReturnCode_t ret);
    void onNotifyDisconnect(const char* portname, ConnectorProfile& profile);
    void onDisconnectNextport(const char* portname, ConnectorProfile& profile, ReturnCode_t ret);
    void onUnsubscribeInterfaces(const char* portname, ConnectorProfile& profile);
    void onDisconnected(const char* portname, ConnectorProfile& profile, ReturnCode_t ret);
    //! Calls the connection-lost callback, if set, with a copy of the
    //! stored profile of that connection (an empty one when it has gone),
    //! with no lock held; a setter waits until it has returned.
    void onConnectionLost(const char* connector_id);
    //! Sets the profile name and keeps its text; m_profileMutex held.
    void renameProfile(const std::string& name);

    mutable Logger m_logger;
    PortProfile m_profile;
    //! Every name the profile had, the current one last: getName hands out
    //! their texts, which must outlive a rename. Guarded by m_profileMutex.
    std::list<std::string> m_names;
    PortService_var m_objectRef; //!< the reference made at construction
    //! Guards m_profile, m_ownerInstanceName, m_connectionLimit and the
    //! ids of the running chains; taken after m_connectorsMutex, never
    //! before it. Never held across a call to another port.
    mutable plinth::Mutex m_profileMutex;
    //! The connection lock: held while the chain stores or takes out a
    //! profile, and by the derived ports around their own connection
    //! state (service-port records, the shared buffer's set-up); never
    //! across the call to another port, a callback, a listener or the
    //! teardown of a connection (which joins its sending thread).
    mutable plinth::Mutex m_connectorsMutex;
    std::string m_ownerInstanceName;
    int m_connectionLimit;
    ConnectionCallback* m_onPublishInterfaces;
    ConnectionCallback* m_onSubscribeInterfaces;
    ConnectionCallback* m_onConnected;
    ConnectionCallback* m_onUnsubscribeInterfaces;
    ConnectionCallback* m_onDisconnected;
    //! Called by the typed output port for a connection whose transport
    //! reports it lost.
    ConnectionCallback* m_onConnectionLost;
    PortConnectListeners* m_portConnectListeners;

  private:
    //! The POA's hold on the servant; withdraw waits until it is gone.
    //! A port is a member of its component: the component's teardown
    //! waits here within the bound (the servants' one, below the
    //! shutdown's bound) before the component goes, and keeps the
    //! component past it until the request ends (withdrawWithin,
    //! releaseWhenIdle). A port destroyed without that (its owner deleted
    //! directly) waits in its destructor, and past the bound its memory
    //! goes with the owner, logged at ERROR.
    ServantLifetime m_lifetime{wait_bounds::kServant};
    //! Where the servant was activated at construction: it is deactivated
    //! by these, never by asking the POA again (for the id of a servant
    //! no longer active the root POA would activate it again; the
    //! reference of a port the POA no longer maps may be refused with
    //! WrongAdapter, which left the POA holding it).
    PortableServer::POA_var m_poa;
    PortableServer::ObjectId_var m_objectId;

    /*!
     * Why the profile cannot be taken into a chain, or null: no ports (when
     * required), a nil port, a name, connector id or property name of
     * 64 KiB or more, or properties beyond the bounds of a remote caller's
     * list (need_ports marks connect, whose caller may send 1,024; later
     * ports of the chain accept as many again for what the ports before
     * them published).
     */
    static const char* malformed(const ConnectorProfile& connector_profile, bool need_ports);
    //! This port's position in the list, or -1; occurrences counts how
    //! often it is listed.
    CORBA::Long ownPosition(const PortServiceList& ports, CORBA::ULong& occurrences) const;
    //! notify_disconnect on the listed ports in order until one answers;
    //! its result, or RTC_ERROR when every one raised.
    ReturnCode_t disconnectFrom(PortServiceList& ports, const std::string& id);
    //! Sets one of the callbacks, then waits until no chain on another
    //! thread uses the hooks.
    void setHook(ConnectionCallback*& hook, ConnectionCallback* callback);
    //! The owner's holder of that event kind, when there is an owner.
    void notifyListeners(PortConnectListenerType type, const char* portname,
                         ConnectorProfile& profile);
    void notifyListeners(PortConnectRetListenerType type, const char* portname,
                         ConnectorProfile& profile, ReturnCode_t ret);
    //! Calls the callback in that member, if set, with no lock held.
    void callHook(ConnectionCallback* PortBase::*hook, ConnectorProfile& profile);
    //! The port has been withdrawn or removed from its component: a chain
    //! ending in it tells no other port any more.
    bool retired() const;
    //! Removes the stored connection here, without telling other ports.
    ReturnCode_t disconnectHere(const std::string& id, bool forward);
    //! Ends a chain that found the port going when it would store the
    //! connection: tells the ports after it and takes down what its steps
    //! made; PRECONDITION_NOT_MET.
    ReturnCode_t refuseClosing(ConnectorProfile& connector_profile);
    //! Marks a chain of this id as running in the port; false when one is.
    bool claimChain(const std::string& id);
    void releaseChain(const std::string& id);
    class HookUse;

    //! The connector ids of the notify_connect chains running in the port;
    //! guarded by m_profileMutex.
    std::set<std::string> m_connecting;
    //! Set by withdraw and deactivate.
    std::atomic<bool> m_withdrawn{false};
    //! Set by beginClosing (and withdraw and deactivate) under
    //! m_connectorsMutex; read there where a connection is stored.
    std::atomic<bool> m_closing{false};
    //! Guards m_hookUsers and the hand-over of a hook or the listener
    //! aggregate to a chain; never held while one is called.
    std::mutex m_hookMutex;
    std::condition_variable m_hookIdle; //!< a chain stopped using the hooks
    //! The threads calling a hook or listener of the port now, once per call.
    std::vector<std::thread::id> m_hookUsers;
    //! Guards m_orbAccess alone: set on the component's thread, read by
    //! connection chains on request threads. A leaf: taken under
    //! m_connectorsMutex at times, and nothing is taken under it.
    mutable std::mutex m_orbMutex;
    std::shared_ptr<OrbAccess> m_orbAccess;
    //! Runs one derived step; a step that raises counts as RTC_ERROR.
    template <class Step>
    ReturnCode_t runStep(const char* what, Step step);
  };
}

#endif
