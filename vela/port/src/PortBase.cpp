#include <vela/PortBase.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/NVUtil.h>
#include <vela/detail/CORBA_IORUtil.h>
#include <vela/detail/PeerCalls.h>
#include <vela/detail/RemoteBounds.h>

#include <omniORB4/minorCode.h>

#include <plinth/StringUtil.h>
#include <plinth/UUID.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace RTC
{
  namespace
  {
    //! Names, ids and property names from a caller are refused from this
    //! length on.
    const std::size_t maxNameLength = 64 * 1024;

    bool tooLong(const char* text)
    {
      return text != nullptr && std::char_traits<char>::length(text) >= maxNameLength;
    }

    //! The port references of a profile are the ones the chain and the
    //! later clean-ups call peers through: each gets the retry of its first
    //! existence question (a peer restarted at the same address). The ORB
    //! makes new ones for every profile that arrives or comes back in a
    //! reply, so this runs where the chain receives one.
    void retryOnPorts(const PortServiceList& ports)
    {
      for (CORBA::ULong i = 0; i < ports.length(); ++i)
        {
          PeerCalls::retryOn(ports[i]);
        }
    }

    //! The connections whose chain a peer failed (raised, or did not answer
    //! within the call time-out), by connector id, the latest ones of the
    //! process. Once the process stops, their clean-ups call no peer again:
    //! one that failed once would most likely cost another call time-out.
    //! The clean-up of a failed chain follows its failure at once, so a
    //! bounded number is enough.
    class FailedChains
    {
    public:
      void add(const std::string& id)
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ids.push_back(id);
        if (m_ids.size() > kKept)
          {
            m_ids.pop_front();
          }
      }
      bool holds(const std::string& id)
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
      }

    private:
      static constexpr std::size_t kKept = 1024;
      std::mutex m_mutex; //!< a leaf, held for the list alone
      std::deque<std::string> m_ids;
    };

    FailedChains& failedChains()
    {
      // Never destroyed: a request thread may still end a chain while the
      // process exits.
      static FailedChains* const chains = new FailedChains;
      return *chains;
    }

    //! The clean-up of this connection calls no peer: the process is
    //! stopping and a peer failed the connection's chain.
    bool abandoned(const std::string& id)
    {
      return PeerCalls::stopping() && failedChains().holds(id);
    }

    const char* returnCodeName(ReturnCode_t ret)
    {
      switch (ret)
        {
        case RTC_OK:
          return "RTC_OK";
        case RTC_ERROR:
          return "RTC_ERROR";
        case BAD_PARAMETER:
          return "BAD_PARAMETER";
        case UNSUPPORTED:
          return "UNSUPPORTED";
        case OUT_OF_RESOURCES:
          return "OUT_OF_RESOURCES";
        case PRECONDITION_NOT_MET:
          return "PRECONDITION_NOT_MET";
        default:
          return "an unknown code";
        }
    }

    //! Why a call to another port failed, in a few words.
    const char* cause(const CORBA::SystemException& e)
    {
      if (dynamic_cast<const CORBA::TIMEOUT*>(&e) != nullptr ||
          (dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr &&
           e.minor() == omni::TRANSIENT_CallTimedout))
        {
          return "did not answer within the call time-out";
        }
      if (dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr)
        {
          return "cannot be reached";
        }
      if (dynamic_cast<const CORBA::COMM_FAILURE*>(&e) != nullptr)
        {
          return "broke the connection during the call";
        }
      if (dynamic_cast<const CORBA::OBJECT_NOT_EXIST*>(&e) != nullptr)
        {
          return "is no longer there";
        }
      return "refused the call";
    }
  }

  PortBase::PortBase(const char* name)
    : m_logger(name != nullptr ? name : ""),
      m_ownerInstanceName("unknown"),
      m_connectionLimit(-1),
      m_onPublishInterfaces(nullptr),
      m_onSubscribeInterfaces(nullptr),
      m_onConnected(nullptr),
      m_onUnsubscribeInterfaces(nullptr),
      m_onDisconnected(nullptr),
      m_onConnectionLost(nullptr),
      m_portConnectListeners(nullptr)
  {
    m_objectRef = _this();
    m_poa = _default_POA();
    m_objectId = m_poa->servant_to_id(this); // active: no new activation
    renameProfile(std::string("unknown.") + (name != nullptr ? name : ""));
    m_profile.port_ref = ::RTC::PortService::_duplicate(m_objectRef);
    m_profile.owner = ::RTC::RTObject::_nil();
  }

  PortBase::~PortBase()
  {
    RTC_TRACE(m_logger, "~PortBase()");
    deactivate();
  }

  void PortBase::beginClosing()
  {
    // Under the lock of the step that stores a connection: a chain either
    // stored its connection before (and the owner's disconnect_all after
    // this finds it) or finds the port closing there.
    plinth::Guard<plinth::Mutex> guard(m_connectorsMutex);
    m_closing.store(true);
  }

  void PortBase::deactivate()
  {
    beginClosing();
    m_withdrawn.store(true);
    ServantLifetime::deactivate(m_poa.in(), &m_objectId.in(), m_logger, "port");
  }

  void PortBase::withdraw()
  {
    beginClosing();
    m_withdrawn.store(true);
    m_lifetime.retire(m_poa.in(), &m_objectId.in(), m_logger, "port");
  }

  bool PortBase::withdrawWithin(bool wait)
  {
    beginClosing();
    m_withdrawn.store(true);
    if (wait)
      {
        return m_lifetime.retire(m_poa.in(), &m_objectId.in(), m_logger, "port");
      }
    // Retired without a wait; a request still in it keeps it until
    // releaseWhenIdle hands over what is to follow.
    return m_lifetime.drop(m_poa.in(), &m_objectId.in(), m_logger, "port", [] {});
  }

  void PortBase::releaseWhenIdle(std::function<void()> next)
  {
    beginClosing();
    m_withdrawn.store(true);
    // Deactivated before (withdrawWithin or the owner's removal); drop
    // marks the servant retired, so the destructor's withdraw waits no more.
    m_lifetime.drop(PortableServer::POA::_nil(), nullptr, m_logger, "port", std::move(next));
  }

  void PortBase::_add_ref()
  {
    m_lifetime.add();
  }

  void PortBase::_remove_ref()
  {
    m_lifetime.remove();
  }

  // ---------------------------------------------------------------- queries

  PortProfile* PortBase::get_port_profile()
  {
    RTC_TRACE(m_logger, "get_port_profile()");
    updateConnectors();
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return new PortProfile(m_profile);
  }

  ConnectorProfileList* PortBase::get_connector_profiles()
  {
    RTC_TRACE(m_logger, "get_connector_profiles()");
    updateConnectors();
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return new ConnectorProfileList(m_profile.connector_profiles);
  }

  ConnectorProfile* PortBase::get_connector_profile(const char* connector_id)
  {
    const char* id = connector_id != nullptr ? connector_id : "";
    RTC_TRACE(m_logger, "get_connector_profile(%s)", id);
    updateConnectors();
    return new ConnectorProfile(findConnProfile(id));
  }

  // ------------------------------------------------------------- connecting

  ReturnCode_t PortBase::connect(ConnectorProfile& connector_profile)
  {
    RTC_TRACE(m_logger, "connect()");
    if (refusedAtConnect(connector_profile))
      {
        return BAD_PARAMETER;
      }
    return startConnection(connector_profile);
  }

  bool PortBase::refusedAtConnect(const ConnectorProfile& connector_profile)
  {
    if (const char* reason = malformed(connector_profile, true))
      {
        RTC_ERROR(m_logger, "Invalid connector profile: %s", reason);
        return true;
      }
    return false;
  }

  ReturnCode_t PortBase::startConnection(ConnectorProfile& connector_profile)
  {
    if (closing())
      {
        RTC_INFO(m_logger, "Connection refused: the port is going.");
        return PRECONDITION_NOT_MET;
      }
    {
      plinth::Guard<plinth::Mutex> guard(m_profileMutex);
      if (isEmptyId(connector_profile))
        {
          setUUID(connector_profile);
          if (isEmptyId(connector_profile))
            {
              RTC_ERROR(m_logger, "No connector id could be made.");
              return RTC_ERROR;
            }
        }
      else if (isExistingConnId(connector_profile.connector_id))
        {
          RTC_ERROR(m_logger, "Connection already exists.");
          return PRECONDITION_NOT_MET;
        }
    }

    ReturnCode_t ret = RTC_OK;
    try
      {
        // Its own reference: the reply replaces the profile's port list
        // while the call is still using the proxy.
        PortService_var first = ::RTC::PortService::_duplicate(connector_profile.ports[0]);
        PeerCalls::retryOn(first.in());
        ret = first->notify_connect(connector_profile);
      }
    catch (const CORBA::SystemException& e)
      {
        RTC_ERROR(m_logger, "notify_connect() of the first port raised %s (minor code %lu).",
                  e._name(), static_cast<unsigned long>(e.minor()));
        return BAD_PARAMETER;
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "notify_connect() of the first port raised an exception.");
        return BAD_PARAMETER;
      }
    if (ret != RTC_OK)
      {
        RTC_ERROR(m_logger, "Connection failed. cleanup.");
        const std::string id(connector_profile.connector_id);
        if (isExistingConnId(id.c_str()))
          {
            disconnect(id.c_str());
          }
        else if (!retired())
          {
            // Not listed here: the listed ports still hold the failed
            // connection.
            disconnectFrom(connector_profile.ports, id);
          }
        return ret;
      }
    return RTC_OK;
  }

  template <class Step>
  ReturnCode_t PortBase::runStep(const char* what, Step step)
  {
    try
      {
        return step();
      }
    catch (const CORBA::SystemException& e)
      {
        RTC_ERROR(m_logger, "%s raised %s (minor code %lu).", what, e._name(),
                  static_cast<unsigned long>(e.minor()));
      }
    catch (const CORBA::Exception& e)
      {
        RTC_ERROR(m_logger, "%s raised %s.", what, e._name());
      }
    catch (const std::exception& e)
      {
        RTC_ERROR(m_logger, "%s raised: %s", what, e.what());
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "%s raised an unknown exception.", what);
      }
    return RTC_ERROR;
  }

  //! Uses the hooks and the listener aggregate of a port for one call: a
  //! setter on another thread waits until it is over.
  class PortBase::HookUse
  {
  public:
    explicit HookUse(PortBase& port) : m_port(port)
    {
      std::lock_guard<std::mutex> lock(m_port.m_hookMutex);
      m_port.m_hookUsers.push_back(std::this_thread::get_id());
    }
    ~HookUse()
    {
      {
        std::lock_guard<std::mutex> lock(m_port.m_hookMutex);
        auto& users = m_port.m_hookUsers;
        users.erase(std::find(users.begin(), users.end(), std::this_thread::get_id()));
      }
      m_port.m_hookIdle.notify_all();
    }
    HookUse(const HookUse&) = delete;
    HookUse& operator=(const HookUse&) = delete;

  private:
    PortBase& m_port;
  };

  void PortBase::callHook(ConnectionCallback* PortBase::*hook, ConnectorProfile& profile)
  {
    HookUse use(*this);
    ConnectionCallback* callback = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_hookMutex);
      callback = this->*hook;
    }
    if (callback != nullptr)
      {
        (*callback)(profile);
      }
  }

  void PortBase::onConnectionLost(const char* connector_id)
  {
    ConnectorProfile prof = findConnProfile(connector_id);
    callHook(&PortBase::m_onConnectionLost, prof);
  }

  bool PortBase::claimChain(const std::string& id)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return m_connecting.insert(id).second;
  }

  void PortBase::releaseChain(const std::string& id)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    m_connecting.erase(id);
  }

  bool PortBase::retired() const
  {
    return m_withdrawn.load() || CORBA::is_nil(getPortRef());
  }

  ReturnCode_t PortBase::notify_connect(ConnectorProfile& connector_profile)
  {
    RTC_TRACE(m_logger, "notify_connect()");

    // A port listed twice would call itself again and again.
    const char* reason = malformed(connector_profile, false);
    CORBA::ULong occurrences = 0;
    if (reason == nullptr)
      {
        ownPosition(connector_profile.ports, occurrences);
        if (occurrences > 1)
          {
            reason = "the port is listed more than once";
          }
      }
    if (reason != nullptr)
      {
        RTC_ERROR(m_logger, "Invalid connector profile: %s", reason);
        return BAD_PARAMETER;
      }

    // No lock is held from here on across a call to the next port, a
    // callback or a listener: chains over the same ports in opposite
    // orders pass each other. The id, claimed here, keeps a second chain
    // of the same connection out until this one has ended.
    const std::string id(connector_profile.connector_id);
    if (closing())
      {
        RTC_INFO(m_logger, "Connection %s refused: the port is going.", id.c_str());
        return PRECONDITION_NOT_MET;
      }
    if (!claimChain(id))
      {
        RTC_ERROR(m_logger, "Connection %s is being made already.", id.c_str());
        return PRECONDITION_NOT_MET;
      }
    struct Release
    {
      PortBase& port;
      const std::string& id;
      ~Release() { port.releaseChain(id); }
    } release{*this, id};
    retryOnPorts(connector_profile.ports);

    onNotifyConnect(getName(), connector_profile);

    // The derived steps run with no lock of the port held: each takes the
    // connection lock itself around the state it guards, never while a
    // listener runs or a connection is taken down.
    // The first step that fails is logged at ERROR; a later one that
    // fails (most often for want of what the first should have made) at
    // DEBUG: an operator reads one line per failed connection.
    bool failed = false;
    auto stepFailed = [&](ReturnCode_t r, const char* text) {
      if (r == RTC_OK)
        {
          return;
        }
      RTC_LOG(m_logger, failed ? Logger::DEBUG : Logger::ERROR, "%s", text);
      failed = true;
    };
    const ReturnCode_t r0 =
      runStep("publishInterfaces()", [&] { return publishInterfaces(connector_profile); });
    stepFailed(r0, "publishInterfaces() in notify_connect() failed.");
    onPublishInterfaces(getName(), connector_profile, r0);
    callHook(&PortBase::m_onPublishInterfaces, connector_profile);

    const ReturnCode_t r1 =
      runStep("connectNext()", [&] { return connectNext(connector_profile); });
    stepFailed(r1, "connectNext() in notify_connect() failed.");
    onConnectNextport(getName(), connector_profile, r1);
    callHook(&PortBase::m_onSubscribeInterfaces, connector_profile);

    const ReturnCode_t r2 =
      runStep("subscribeInterfaces()", [&] { return subscribeInterfaces(connector_profile); });
    stepFailed(r2, "subscribeInterfaces() in notify_connect() failed.");
    onSubscribeInterfaces(getName(), connector_profile, r2);

    // The next port's reply brought the ports anew.
    retryOnPorts(connector_profile.ports);
    // The port began to go meanwhile: checked under the lock that
    // beginClosing takes, so the owner's final disconnect_all either finds
    // the connection stored or it is never stored.
    bool refused = false;
    {
      plinth::Guard<plinth::Mutex> connectors(m_connectorsMutex);
      plinth::Guard<plinth::Mutex> guard(m_profileMutex);
      refused = m_closing.load();
      const CORBA::Long index = refused ? -1 : findConnProfileIndex(connector_profile.connector_id);
      if (refused)
        {
          RTC_PARANOID(m_logger, "The port is going: nothing stored.");
        }
      else if (index < 0)
        {
          CORBA_SeqUtil::push_back(m_profile.connector_profiles, connector_profile);
          RTC_PARANOID(m_logger, "New connector_id. Push backed.");
        }
      else
        {
          m_profile.connector_profiles[static_cast<CORBA::ULong>(index)] = connector_profile;
          RTC_PARANOID(m_logger, "Existing connector_id. Updated.");
        }
    }
    if (refused)
      {
        return refuseClosing(connector_profile);
      }

    for (ReturnCode_t r : {r0, r1, r2})
      {
        if (r != RTC_OK)
          {
            onConnected(getName(), connector_profile, r);
            return r;
          }
      }
    callHook(&PortBase::m_onConnected, connector_profile);
    onConnected(getName(), connector_profile, RTC_OK);
    return RTC_OK;
  }

  ReturnCode_t PortBase::refuseClosing(ConnectorProfile& connector_profile)
  {
    RTC_INFO(m_logger, "Connection %s refused: the port began to go while it was made.",
             static_cast<const char*>(connector_profile.connector_id));
    // Taken down as a disconnect would, with no lock held: the ports after
    // this one stored it already (the connect's clean-up starts from the
    // first listed port and stops at the first that answers), and what
    // this port's steps made (a connector, a bound consumer) goes.
    const ReturnCode_t next =
      retired() ? RTC_OK
                : runStep("disconnectNext()", [&] { return disconnectNext(connector_profile); });
    onDisconnectNextport(getName(), connector_profile, next);
    callHook(&PortBase::m_onUnsubscribeInterfaces, connector_profile);
    onUnsubscribeInterfaces(getName(), connector_profile);
    runStep("unsubscribeInterfaces()", [&] {
      unsubscribeInterfaces(connector_profile);
      return RTC_OK;
    });
    onConnected(getName(), connector_profile, PRECONDITION_NOT_MET);
    return PRECONDITION_NOT_MET;
  }

  ReturnCode_t PortBase::connectNext(ConnectorProfile& connector_profile)
  {
    CORBA::ULong occurrences = 0;
    const CORBA::Long index = ownPosition(connector_profile.ports, occurrences);
    if (index < 0)
      {
        return BAD_PARAMETER;
      }
    const CORBA::ULong next = static_cast<CORBA::ULong>(index) + 1;
    if (next >= connector_profile.ports.length())
      {
        return RTC_OK;
      }
    // A stopping process starts no new call to a peer: the shutdown would
    // wait for it, up to a call time-out.
    if (PeerCalls::stopping())
      {
        const std::string id(connector_profile.connector_id);
        failedChains().add(id);
        RTC_ERROR(m_logger, "Connection %s refused: the process is stopping.", id.c_str());
        return RTC_ERROR;
      }
    // Its own reference: the reply replaces the profile's port list.
    PortService_var port = ::RTC::PortService::_duplicate(connector_profile.ports[next]);
    try
      {
        const ReturnCode_t ret = port->notify_connect(connector_profile);
        if (ret != RTC_OK)
          {
            RTC_ERROR(m_logger, "Connection %s failed: the next port, at %s, answered %s.",
                      static_cast<const char*>(connector_profile.connector_id),
                      CORBA_IORUtil::addresses(port.in()).c_str(), returnCodeName(ret));
          }
        return ret;
      }
    catch (const CORBA::SystemException& e)
      {
        // The profile is as it was: no reply came back.
        const std::string id(connector_profile.connector_id);
        failedChains().add(id);
        RTC_ERROR(m_logger,
                  "Connection %s failed: the next port, at %s, %s (%s, minor code 0x%lx).",
                  id.c_str(), CORBA_IORUtil::addresses(port.in()).c_str(), cause(e), e._name(),
                  static_cast<unsigned long>(e.minor()));
        return RTC_ERROR;
      }
  }

  // ---------------------------------------------------------- disconnecting

  ReturnCode_t PortBase::disconnect(const char* connector_id)
  {
    const std::string id(connector_id != nullptr ? connector_id : "");
    RTC_TRACE(m_logger, "disconnect(%s)", id.c_str());
    ConnectorProfile prof;
    {
      plinth::Guard<plinth::Mutex> guard(m_profileMutex);
      const CORBA::Long index = findConnProfileIndex(id.c_str());
      if (index < 0)
        {
          // Gone already (a disconnect from elsewhere, a failed chain's
          // clean-up, a write that lost it): the caller hears
          // BAD_PARAMETER; nothing for an operator to do.
          RTC_DEBUG(m_logger, "Invalid connector id: %s", id.c_str());
          return BAD_PARAMETER;
        }
      prof = m_profile.connector_profiles[static_cast<CORBA::ULong>(index)];
    }
    if (prof.ports.length() == 0)
      {
        RTC_FATAL(m_logger, "ConnectorProfile has empty port list.");
        return PRECONDITION_NOT_MET;
      }

    // A withdrawn port (its component is going, say during a shutdown)
    // tells no peer any more: a peer that does not answer would hold the
    // teardown for a call time-out each. Nor does any port, once the
    // process stops, a connection whose chain a peer failed.
    if (retired() || abandoned(id))
      {
        return disconnectHere(id, false);
      }
    ReturnCode_t ret = disconnectFrom(prof.ports, id);

    // The chain did not reach this port (the ports before it did not know
    // the connection, or this port is not listed): the connection would
    // stay here for good, since every later disconnect takes the same way.
    if (isExistingConnId(id.c_str()))
      {
        RTC_WARN(m_logger, "Connection %s was not removed by the chain; removing it here.",
                 id.c_str());
        ret = disconnectHere(id, false);
      }
    return ret;
  }

  ReturnCode_t PortBase::disconnectFrom(PortServiceList& ports, const std::string& id)
  {
    for (CORBA::ULong i = 0; i < ports.length(); ++i)
      {
        if (CORBA::is_nil(ports[i]))
          {
            continue; // what a peer sent back; nobody to tell
          }
        if (abandoned(id) && !find_port_ref(m_objectRef.in())(ports[i]))
          {
            return RTC_ERROR; // the process began to stop meanwhile
          }
        try
          {
            return ports[i]->notify_disconnect(id.c_str());
          }
        catch (const CORBA::SystemException& e)
          {
            RTC_WARN(m_logger, "Exception caught: minor code(%d).", static_cast<int>(e.minor()));
          }
        catch (...)
          {
            RTC_WARN(m_logger, "Unknown exception caught.");
          }
      }
    RTC_ERROR(m_logger, "notify_disconnect() for all ports failed.");
    return RTC_ERROR;
  }

  bool PortBase::disconnectLost(const std::string& id, PortServiceList& untold)
  {
    untold.length(0);
    const ConnectorProfile prof = findConnProfile(id.c_str());
    if (std::string(prof.connector_id) != id)
      {
        return false;
      }
    const bool tell = !retired() && !abandoned(id);
    if (disconnectHere(id, false) != RTC_OK)
      {
        return false; // taken down by another thread meanwhile
      }
    if (!tell)
      {
        return true;
      }
    const find_port_ref isSelf(m_objectRef.in());
    for (CORBA::ULong i = 0; i < prof.ports.length(); ++i)
      {
        if (CORBA::is_nil(prof.ports[i]) || isSelf(prof.ports[i]))
          {
            continue;
          }
        if (!tellDisconnected(prof.ports[i], id))
          {
            const CORBA::ULong n = untold.length();
            untold.length(n + 1);
            untold[n] = RTC::PortService::_duplicate(prof.ports[i]);
          }
      }
    return true;
  }

  bool PortBase::tellDisconnected(PortService_ptr port, const std::string& id)
  {
    if (retired())
      {
        return true; // a withdrawn port tells nobody any more
      }
    try
      {
        port->notify_disconnect(id.c_str());
        return true;
      }
    catch (const CORBA::OBJECT_NOT_EXIST&)
      {
        return true; // gone: nothing lists the connection there
      }
    catch (const CORBA::SystemException& e)
      {
        RTC_WARN(m_logger, "Connection %s: a peer port did not take its disconnection (%s)",
                 id.c_str(), e._name());
        return false;
      }
    catch (...)
      {
        return true;
      }
  }

  ReturnCode_t PortBase::notify_disconnect(const char* connector_id)
  {
    const std::string id(connector_id != nullptr ? connector_id : "");
    RTC_TRACE(m_logger, "notify_disconnect(%s)", id.c_str());
    return disconnectHere(id, !retired());
  }

  ReturnCode_t PortBase::disconnectHere(const std::string& id, bool forward)
  {
    // The stored profile is taken out first, under the lock: a repeated
    // or re-entrant notify_disconnect of this id (a chain that comes back
    // to this port) finds nothing and ends there. The listeners and steps
    // get the copy.
    ConnectorProfile prof;
    {
      plinth::Guard<plinth::Mutex> connectors(m_connectorsMutex);
      plinth::Guard<plinth::Mutex> profile(m_profileMutex);
      const CORBA::Long index = findConnProfileIndex(id.c_str());
      if (index < 0)
        {
          // Gone already (a disconnect from elsewhere, a failed chain's
          // clean-up, a write that lost it): the caller hears
          // BAD_PARAMETER; nothing for an operator to do.
          RTC_DEBUG(m_logger, "Invalid connector id: %s", id.c_str());
          return BAD_PARAMETER;
        }
      prof = m_profile.connector_profiles[static_cast<CORBA::ULong>(index)];
      CORBA_SeqUtil::erase(m_profile.connector_profiles, static_cast<CORBA::ULong>(index));
    }
    onNotifyDisconnect(getName(), prof);

    const ReturnCode_t ret =
      forward ? runStep("disconnectNext()", [&] { return disconnectNext(prof); }) : RTC_OK;
    onDisconnectNextport(getName(), prof, ret);

    callHook(&PortBase::m_onUnsubscribeInterfaces, prof);
    onUnsubscribeInterfaces(getName(), prof);
    // No lock held: the connection's teardown fires its listeners and
    // joins its sending thread.
    runStep("unsubscribeInterfaces()", [&] {
      unsubscribeInterfaces(prof);
      return RTC_OK;
    });

    callHook(&PortBase::m_onDisconnected, prof);
    onDisconnected(getName(), prof, ret);
    return ret;
  }

  ReturnCode_t PortBase::disconnectNext(ConnectorProfile& connector_profile)
  {
    CORBA::ULong occurrences = 0;
    const CORBA::Long index = ownPosition(connector_profile.ports, occurrences);
    const CORBA::ULong len = connector_profile.ports.length();
    // A port that does not find itself in the list has nobody after it:
    // starting from the front could reach this port again.
    if (index < 0)
      {
        return RTC_OK;
      }
    const CORBA::ULong first = static_cast<CORBA::ULong>(index + 1);
    if (first >= len)
      {
        return RTC_OK;
      }
    const std::string id(connector_profile.connector_id);
    if (abandoned(id))
      {
        RTC_INFO(m_logger,
                 "Connection %s: the process is stopping; the ports after this one "
                 "are not told, since one of them failed its connection.",
                 id.c_str());
        return RTC_OK;
      }
    const find_port_ref isSelf(m_objectRef.in());
    for (CORBA::ULong i = first; i < len; ++i)
      {
        if (CORBA::is_nil(connector_profile.ports[i]) || isSelf(connector_profile.ports[i]))
          {
            continue;
          }
        try
          {
            return connector_profile.ports[i]->notify_disconnect(id.c_str());
          }
        catch (const CORBA::SystemException&)
          {
            RTC_WARN(m_logger, "Exception caught: minor code.");
          }
        catch (...)
          {
            RTC_WARN(m_logger, "Unknown exception caught.");
          }
      }
    return RTC_ERROR;
  }

  ReturnCode_t PortBase::disconnect_all()
  {
    RTC_TRACE(m_logger, "disconnect_all()");
    ConnectorProfileList plist;
    {
      plinth::Guard<plinth::Mutex> guard(m_profileMutex);
      plist = m_profile.connector_profiles;
    }
    RTC_DEBUG(m_logger, "disconnecting %d connections.", static_cast<int>(plist.length()));
    ReturnCode_t ret = RTC_OK;
    for (CORBA::ULong i = 0; i < plist.length(); ++i)
      {
        const ReturnCode_t r = disconnect(plist[i].connector_id);
        if (r != RTC_OK)
          {
            ret = r;
          }
      }
    return ret;
  }

  // -------------------------------------------------------- limit, pruning

  void PortBase::setConnectionLimit(int limit_value)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    m_connectionLimit = limit_value;
  }

  ReturnCode_t PortBase::_publishInterfaces()
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    // Chains running in the port count as connections: they pass each
    // other, and each would otherwise see room for itself. The chain that
    // asks is one of them.
    int running = 0;
    for (const std::string& id : m_connecting)
      {
        running += findConnProfileIndex(id.c_str()) < 0 ? 1 : 0;
      }
    const int existing =
      static_cast<int>(m_profile.connector_profiles.length()) + std::max(0, running - 1);
    if (m_connectionLimit >= 0 && existing >= m_connectionLimit)
      {
        RTC_PARANOID(m_logger, "Connected number has reached the limitation.");
        RTC_PARANOID(m_logger, "Can connect the port up to %d ports.", m_connectionLimit);
        RTC_PARANOID(m_logger, "%d connectors are existing", existing);
        return RTC_ERROR;
      }
    return RTC_OK;
  }

  void PortBase::updateConnectors()
  {
    // The peers are asked with no lock held: a copy of the list.
    ConnectorProfileList profiles;
    {
      plinth::Guard<plinth::Mutex> guard(m_profileMutex);
      profiles = m_profile.connector_profiles;
    }
    std::vector<std::string> dead;
    for (CORBA::ULong i = 0; i < profiles.length(); ++i)
      {
        if (!checkPorts(profiles[i].ports))
          {
            const char* id = profiles[i].connector_id;
            RTC_WARN(m_logger, "Dead connection: %s", id);
            dead.emplace_back(id);
          }
      }
    for (const std::string& id : dead)
      {
        disconnectDead(id);
      }
  }

  void PortBase::disconnectDead(const std::string& id)
  {
    disconnect(id.c_str());
  }

  bool PortBase::checkPorts(PortServiceList& ports)
  {
    for (CORBA::ULong i = 0; i < ports.length(); ++i)
      {
        try
          {
            if (CORBA::is_nil(ports[i]) || ports[i]->_non_existent())
              {
                RTC_WARN(m_logger, "Dead Port reference detected.");
                return false;
              }
          }
        catch (const CORBA::SystemException& e)
          {
            // Gone or too slow to answer within the ORB's call time-out:
            // both count as gone.
            RTC_WARN(m_logger, "Port reference did not answer (%s): counted as gone.", e._name());
            return false;
          }
        catch (...)
          {
            RTC_WARN(m_logger, "Port reference did not answer: counted as gone.");
            return false;
          }
      }
    return true;
  }

  // --------------------------------------------------------------- profile

  void PortBase::setOrbAccess(std::shared_ptr<OrbAccess> access)
  {
    std::lock_guard<std::mutex> guard(m_orbMutex);
    m_orbAccess = std::move(access);
  }

  std::shared_ptr<OrbAccess> PortBase::getOrbAccess() const
  {
    std::lock_guard<std::mutex> guard(m_orbMutex);
    return m_orbAccess;
  }

  void PortBase::setName(const char* name)
  {
    const char* text = name != nullptr ? name : "";
    RTC_TRACE(m_logger, "setName(%s)", text);
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    renameProfile(text);
    m_logger.setName(text);
  }

  const char* PortBase::getName() const
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    const char* name = m_names.back().c_str();
    RTC_TRACE(m_logger, "getName() = %s", name);
    return name;
  }

  void PortBase::renameProfile(const std::string& name)
  {
    if (m_names.empty() || m_names.back() != name)
      {
        m_names.push_back(name);
      }
    m_profile.name = CORBA::string_dup(name.c_str());
  }

  PortProfile PortBase::getProfile() const
  {
    RTC_TRACE(m_logger, "getProfile()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return m_profile;
  }

  PortProfile PortBase::getPortProfile() const
  {
    RTC_TRACE(m_logger, "getPortProfile()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return m_profile;
  }

  PortService_var PortBase::getPortRef() const
  {
    RTC_TRACE(m_logger, "getPortRef()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return ::RTC::PortService::_duplicate(m_profile.port_ref);
  }

  void PortBase::setPortRef(PortService_ptr port_ref)
  {
    RTC_TRACE(m_logger, "setPortRef()");
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    m_profile.port_ref = ::RTC::PortService::_duplicate(port_ref);
  }

  void PortBase::setOwner(RTObject_ptr owner)
  {
    ComponentProfile_var prof = owner->get_component_profile();
    const std::string instance(prof->instance_name);
    RTC_TRACE(m_logger, "setOwner(%s)", instance.c_str());

    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    m_ownerInstanceName = instance;
    const std::vector<std::string> parts = plinth::split(std::string(m_profile.name), ".");
    const std::string last = parts.empty() ? std::string() : parts.back();
    m_profile.owner = ::RTC::RTObject::_duplicate(owner);
    renameProfile(instance + "." + last);
  }

  void PortBase::setHook(ConnectionCallback*& hook, ConnectionCallback* callback)
  {
    {
      std::lock_guard<std::mutex> set(m_hookMutex);
      hook = callback;
    }
    std::unique_lock<std::mutex> lock(m_hookMutex);
    const std::thread::id self = std::this_thread::get_id();
    m_hookIdle.wait(lock, [&] {
      return std::all_of(m_hookUsers.begin(), m_hookUsers.end(),
                         [&](const std::thread::id& user) { return user == self; });
    });
  }

  void PortBase::setOnPublishInterfaces(ConnectionCallback* on_publish)
  {
    setHook(m_onPublishInterfaces, on_publish);
  }

  void PortBase::setOnSubscribeInterfaces(ConnectionCallback* on_subscribe)
  {
    setHook(m_onSubscribeInterfaces, on_subscribe);
  }

  void PortBase::setOnConnected(ConnectionCallback* on_connected)
  {
    setHook(m_onConnected, on_connected);
  }

  void PortBase::setOnUnsubscribeInterfaces(ConnectionCallback* on_unsubscribe)
  {
    setHook(m_onUnsubscribeInterfaces, on_unsubscribe);
  }

  void PortBase::setOnDisconnected(ConnectionCallback* on_disconnected)
  {
    setHook(m_onDisconnected, on_disconnected);
  }

  void PortBase::setOnConnectionLost(ConnectionCallback* on_connection_lost)
  {
    setHook(m_onConnectionLost, on_connection_lost);
  }

  void PortBase::setPortConnectListenerHolder(PortConnectListeners* portconnListeners)
  {
    std::unique_lock<std::mutex> lock(m_hookMutex);
    m_portConnectListeners = portconnListeners;
    const std::thread::id self = std::this_thread::get_id();
    m_hookIdle.wait(lock, [&] {
      return std::all_of(m_hookUsers.begin(), m_hookUsers.end(),
                         [&](const std::thread::id& user) { return user == self; });
    });
  }

  bool PortBase::isEmptyId(const ConnectorProfile& connector_profile) const
  {
    return connector_profile.connector_id[0] == '\0';
  }

  std::string PortBase::getUUID() const
  {
    plinth::UUID_Generator generator;
    generator.init();
    std::unique_ptr<plinth::UUID> uuid(generator.generateUUID(2, 1));
    if (!uuid)
      {
        return std::string();
      }
    const char* text = uuid->to_string();
    return text != nullptr ? std::string(text) : std::string();
  }

  void PortBase::setUUID(ConnectorProfile& connector_profile) const
  {
    connector_profile.connector_id = CORBA::string_dup(getUUID().c_str());
  }

  bool PortBase::isExistingConnId(const char* id)
  {
    return findConnProfileIndex(id) >= 0;
  }

  ConnectorProfile PortBase::findConnProfile(const char* id)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    const CORBA::Long index = findConnProfileIndex(id);
    if (index < 0)
      {
        return ConnectorProfile();
      }
    return m_profile.connector_profiles[static_cast<CORBA::ULong>(index)];
  }

  CORBA::Long PortBase::findConnProfileIndex(const char* id)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    return CORBA_SeqUtil::find(m_profile.connector_profiles, find_conn_id(id));
  }

  void PortBase::updateConnectorProfile(const ConnectorProfile& connector_profile)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    const CORBA::Long index = findConnProfileIndex(connector_profile.connector_id);
    if (index < 0)
      {
        CORBA_SeqUtil::push_back(m_profile.connector_profiles, connector_profile);
      }
    else
      {
        m_profile.connector_profiles[static_cast<CORBA::ULong>(index)] = connector_profile;
      }
  }

  bool PortBase::eraseConnectorProfile(const char* id)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    const CORBA::Long index = findConnProfileIndex(id);
    if (index < 0)
      {
        return false;
      }
    CORBA_SeqUtil::erase(m_profile.connector_profiles, static_cast<CORBA::ULong>(index));
    return true;
  }

  bool PortBase::appendInterface(const char* instance_name, const char* type_name,
                                 PortInterfacePolarity pol)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    if (CORBA_SeqUtil::find(m_profile.interfaces, find_interface(instance_name, pol)) >= 0)
      {
        return false;
      }
    PortInterfaceProfile prof;
    prof.instance_name = CORBA::string_dup(instance_name != nullptr ? instance_name : "");
    prof.type_name = CORBA::string_dup(type_name != nullptr ? type_name : "");
    prof.polarity = pol;
    CORBA_SeqUtil::push_back(m_profile.interfaces, prof);
    return true;
  }

  bool PortBase::deleteInterface(const char* name, PortInterfacePolarity pol)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    const CORBA::Long index = CORBA_SeqUtil::find(m_profile.interfaces, find_interface(name, pol));
    if (index < 0)
      {
        return false;
      }
    CORBA_SeqUtil::erase(m_profile.interfaces, static_cast<CORBA::ULong>(index));
    return true;
  }

  void PortBase::appendProperty(const char* key, const char* value)
  {
    plinth::Guard<plinth::Mutex> guard(m_profileMutex);
    NVUtil::appendStringValue(m_profile.properties, key, value);
  }

  // ---------------------------------------------------------------- events

  void PortBase::notifyListeners(PortConnectListenerType type, const char* portname,
                                 ConnectorProfile& profile)
  {
    HookUse use(*this);
    PortConnectListeners* listeners = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_hookMutex);
      listeners = m_portConnectListeners;
    }
    if (listeners != nullptr)
      {
        listeners->portConnect[type].notify(portname, profile);
      }
  }

  void PortBase::notifyListeners(PortConnectRetListenerType type, const char* portname,
                                 ConnectorProfile& profile, ReturnCode_t ret)
  {
    HookUse use(*this);
    PortConnectListeners* listeners = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_hookMutex);
      listeners = m_portConnectListeners;
    }
    if (listeners != nullptr)
      {
        listeners->portConnectRet[type].notify(portname, profile, ret);
      }
  }

  void PortBase::onNotifyConnect(const char* portname, ConnectorProfile& profile)
  {
    notifyListeners(ON_NOTIFY_CONNECT, portname, profile);
  }

  void PortBase::onPublishInterfaces(const char* portname, ConnectorProfile& profile,
                                     ReturnCode_t ret)
  {
    notifyListeners(ON_PUBLISH_INTERFACES, portname, profile, ret);
  }

  void PortBase::onConnectNextport(const char* portname, ConnectorProfile& profile,
                                   ReturnCode_t ret)
  {
    notifyListeners(ON_CONNECT_NEXTPORT, portname, profile, ret);
  }

  void PortBase::onSubscribeInterfaces(const char* portname, ConnectorProfile& profile,
                                       ReturnCode_t ret)
  {
    notifyListeners(ON_SUBSCRIBE_INTERFACES, portname, profile, ret);
  }

  void PortBase::onConnected(const char* portname, ConnectorProfile& profile, ReturnCode_t ret)
  {
    notifyListeners(ON_CONNECTED, portname, profile, ret);
  }

  void PortBase::onNotifyDisconnect(const char* portname, ConnectorProfile& profile)
  {
    notifyListeners(ON_NOTIFY_DISCONNECT, portname, profile);
  }

  void PortBase::onDisconnectNextport(const char* portname, ConnectorProfile& profile,
                                      ReturnCode_t ret)
  {
    notifyListeners(ON_DISCONNECT_NEXT, portname, profile, ret);
  }

  void PortBase::onUnsubscribeInterfaces(const char* portname, ConnectorProfile& profile)
  {
    notifyListeners(ON_UNSUBSCRIBE_INTERFACES, portname, profile);
  }

  void PortBase::onDisconnected(const char* portname, ConnectorProfile& profile, ReturnCode_t ret)
  {
    notifyListeners(ON_DISCONNECTED, portname, profile, ret);
  }

  // --------------------------------------------------------------- helpers

  const char* PortBase::malformed(const ConnectorProfile& connector_profile, bool need_ports)
  {
    const PortServiceList& ports = connector_profile.ports;
    if (need_ports && ports.length() == 0)
      {
        return "empty port list";
      }
    for (CORBA::ULong i = 0; i < ports.length(); ++i)
      {
        if (CORBA::is_nil(ports[i]))
          {
            return "nil port reference";
          }
      }
    if (tooLong(connector_profile.name) || tooLong(connector_profile.connector_id))
      {
        return "name or connector id too long";
      }
    for (CORBA::ULong i = 0; i < connector_profile.properties.length(); ++i)
      {
        if (tooLong(connector_profile.properties[i].name))
          {
            return "property name too long";
          }
      }
    // The ports of a chain add what they publish to the caller's properties
    // before the next port sees them: it accepts as many again.
    return NVUtil::exceedsRemoteBounds(connector_profile.properties,
                                       need_ports ? remote_bounds::kMaxParameters
                                                  : 2 * remote_bounds::kMaxParameters);
  }

  CORBA::Long PortBase::ownPosition(const PortServiceList& ports, CORBA::ULong& occurrences) const
  {
    // The reference made at construction stays this port's when the
    // profile's has been cleared (a port removed from its component).
    const PortService_var self = getPortRef();
    const find_port_ref isSelf(self.in());
    const find_port_ref isOwn(m_objectRef.in());
    CORBA::Long first = -1;
    occurrences = 0;
    for (CORBA::ULong i = 0; i < ports.length(); ++i)
      {
        if (isSelf(ports[i]) || isOwn(ports[i]))
          {
            if (first < 0)
              {
                first = static_cast<CORBA::Long>(i);
              }
            ++occurrences;
          }
      }
    return first;
  }
}
