#ifndef VELA_RTOBJECT_H
#define VELA_RTOBJECT_H

#include <vela/ComponentActionListener.h>
#include <vela/ConfigAdmin.h>
#include <vela/ConfigurationListener.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/PortConnectListener.h>
#include <vela/detail/ContextOwner.h>
#include <vela/detail/PortAdmin.h>
#include <vela/detail/SdoServiceAdmin.h>
#include <vela/idl/Corbel.hh>
#include <vela/idl/RTC.hh>
#include <vela/idl/SDOPackage.hh>

#include <plinth/Mutex.h>
#include <plinth/Properties.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace SDOPackage
{
  class Configuration_impl;
}

namespace RTC
{
  class Manager;
  class ComponentHost;
  class FactoryBase;
  class ExecutionContextBase;
  class PortBase;
  class CorbaPort;
  class InPortBase;
  class OutPortBase;

  //! The first id of a context the component only takes part in; ids below
  //! it are the indexes of the contexts that own the component.
  constexpr ExecutionContextHandle_t ECOTHER_OFFSET = 1000;

  /*!
   * The servant of every component: it answers the operations of
   * RTC::RTObject, RTC::DataFlowComponent and Corbel::DataFlowComponent and
   * holds everything that belongs to one component (properties and
   * profile, ports, configuration sets, SDO services, execution contexts,
   * listeners).
   *
   * A user component derives from it (usually through
   * DataFlowComponentBase) and overrides the callbacks onInitialize ...
   * onRateChanged. initialize() has the host make the component's own
   * periodic context (a component made without a host: the process's
   * manager, ComponentHost::process()), runs onInitialize (which adds ports and binds
   * parameters), applies the configuration set named by
   * "configuration.active_config" and starts the contexts. The contexts
   * then drive the component through the action operations on_startup ...
   * on_rate_changed, each of which tells the pre- and post-action listeners
   * around the user's callback. exit() deactivates the component in every
   * context, stops the contexts it owns, leaves the others and finalizes
   * it once: onFinalize, ports and own contexts torn down, servant
   * deactivated.
   *
   * The servant is active in its POA from construction to shutdown. Its
   * owner deletes it only after that (with _remove_ref, or delete once no
   * request is running in it).
   *
   * Threads: the operations arrive on ORB request threads, on the
   * manager's threads and on the threads of the execution contexts. The
   * life-cycle flags and the context lists, the property tree (with the
   * configuration sets) and profile, and the data-port lists each have a
   * lock of their own; none of them is held while a context, a port, a
   * listener or user code is called, except that configuration listeners
   * and bound-parameter conversions run under the property lock.
   */
  class VELA_API RTObject_impl : public POA_Corbel::DataFlowComponent, public ContextOwner
  {
  public:
    //! A component of the manager, with its ORB and POA; the manager is its
    //! host (defined with the manager). A null manager gives a component
    //! with the process's ORB and root POA (OrbAccess::process()) and no
    //! host.
    explicit RTObject_impl(Manager* manager);
    //! A component of host, with the host's ORB and POA.
    explicit RTObject_impl(ComponentHost& host);
    //! A component with the given ORB and POA and no host: initialize asks
    //! the process's manager (ComponentHost::process()) for its context.
    RTObject_impl(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa);
    ~RTObject_impl() override;

    //! The POA the component is activated and deactivated in.
    PortableServer::POA_ptr _default_POA() override;

    // ---- servant reference count ------------------------------------------
    //! The count starts at 1, the creator's hold. Every holder (the POA, a
    //! ComponentRef, the manager's queues) adds one; the last release
    //! deletes the servant and only then tells the factory that made it
    //! (see setOrigin), from this library's code: the module's code has
    //! finished running when the factory learns that the instance is gone.
    void _add_ref() override;
    void _remove_ref() override;
    CORBA::ULong _refcount_value() override;

    /*!
     * Set once by the factory that made the component: which factory it
     * was (deletion destroys the component through it, whatever its
     * properties say later) and what to run once the servant's destructor
     * has run (the factory counts the instance live until then).
     */
    void setOrigin(FactoryBase* factory, std::function<void()> released);
    //! The factory that made the component, or null.
    FactoryBase* getOrigin() const;
    //! True the first time only: the creator's hold may be given back once.
    bool claimDestruction();

    // ---- user callbacks, overridden by the component class --------------
  protected:
    virtual ReturnCode_t onInitialize();
    virtual ReturnCode_t onFinalize();
    virtual ReturnCode_t onStartup(ExecutionContextHandle_t exec_handle);
    virtual ReturnCode_t onShutdown(ExecutionContextHandle_t exec_handle);
    virtual ReturnCode_t onActivated(ExecutionContextHandle_t exec_handle);
    virtual ReturnCode_t onDeactivated(ExecutionContextHandle_t exec_handle);
    virtual ReturnCode_t onExecute(ExecutionContextHandle_t exec_handle);
    virtual ReturnCode_t onAborting(ExecutionContextHandle_t exec_handle);
    virtual ReturnCode_t onError(ExecutionContextHandle_t exec_handle);
    virtual ReturnCode_t onReset(ExecutionContextHandle_t exec_handle);
    virtual ReturnCode_t onStateUpdate(ExecutionContextHandle_t exec_handle);
    virtual ReturnCode_t onRateChanged(ExecutionContextHandle_t exec_handle);

  public:
    // ---- RTC::ComponentAction ------------------------------------------------
    ReturnCode_t on_initialize() override;
    ReturnCode_t on_finalize() override;
    ReturnCode_t on_startup(ExecutionContextHandle_t exec_handle) override;
    ReturnCode_t on_shutdown(ExecutionContextHandle_t exec_handle) override;
    ReturnCode_t on_activated(ExecutionContextHandle_t exec_handle) override;
    ReturnCode_t on_deactivated(ExecutionContextHandle_t exec_handle) override;
    ReturnCode_t on_aborting(ExecutionContextHandle_t exec_handle) override;
    ReturnCode_t on_error(ExecutionContextHandle_t exec_handle) override;
    ReturnCode_t on_reset(ExecutionContextHandle_t exec_handle) override;

    // ---- RTC::LightweightRTObject ----------------------------------------------
    /*!
     * Has its host create the component's periodic context
     * ("exec_cxt.periodic.type", "exec_cxt.periodic.rate"), binds to it,
     * runs on_initialize and starts every owned context. A component made
     * without a host asks the process's default host, the process's
     * manager (ComponentHost::process(), which makes the manager when
     * there is none), and takes those two keys from it where it has no
     * value of its own; it activates its POA's manager when that still
     * holds requests (the contexts call the component through it). RTC_ERROR when no context can be made or the
     * binding is refused; otherwise on_initialize's result. Succeeds once:
     * a call after a success, or during another call, answers
     * PRECONDITION_NOT_MET. A call that fails leaves the component created,
     * so it may call again; a context bound by the failed call serves the
     * next one (the component never owns two of its own).
     */
    ReturnCode_t initialize() override;
    //! Runs on_finalize and the shutdown, once, after exit has left every
    //! context; PRECONDITION_NOT_MET otherwise.
    ReturnCode_t finalize() override;
    CORBA::Boolean is_alive(ExecutionContext_ptr exec_context) override;
    //! Leaves every context, then finalizes. PRECONDITION_NOT_MET before
    //! initialize succeeded; RTC_OK and nothing done once exiting. A
    //! context that cannot be reached is logged and skipped (a foreign one
    //! forgotten).
    ReturnCode_t exit() override;
    //! Records a context the component takes part in; its id is 1000 plus
    //! the slot, -1 for a reference that is not a context service.
    ExecutionContextHandle_t attach_context(ExecutionContext_ptr exec_context) override;
    ReturnCode_t detach_context(ExecutionContextHandle_t exec_handle) override;
    ExecutionContext_ptr get_context(ExecutionContextHandle_t exec_handle) override;
    ExecutionContextList* get_owned_contexts() override;
    ExecutionContextList* get_participating_contexts() override;
    ExecutionContextHandle_t get_context_handle(ExecutionContext_ptr cxt) override;

    // ---- SDOPackage::SDOSystemElement and SDOPackage::SDO ---------------------
    SDOPackage::OrganizationList* get_owned_organizations() override;
    char* get_sdo_id() override;
    char* get_sdo_type() override;
    SDOPackage::DeviceProfile* get_device_profile() override;
    SDOPackage::ServiceProfileList* get_service_profiles() override;
    SDOPackage::ServiceProfile* get_service_profile(const char* id) override;
    SDOPackage::SDOService_ptr get_sdo_service(const char* id) override;
    SDOPackage::Configuration_ptr get_configuration() override;
    SDOPackage::Monitoring_ptr get_monitoring() override;
    SDOPackage::OrganizationList* get_organizations() override;
    SDOPackage::NVList* get_status_list() override;
    CORBA::Any* get_status(const char* name) override;

    // ---- RTC::RTObject ---------------------------------------------------------
    //! The six identity strings and all properties as they stand now, and
    //! the profile of every port.
    ComponentProfile* get_component_profile() override;
    PortServiceList* get_ports() override;

    // ---- RTC::DataFlowComponentAction ------------------------------------------
    ReturnCode_t on_execute(ExecutionContextHandle_t exec_handle) override;
    ReturnCode_t on_state_update(ExecutionContextHandle_t exec_handle) override;
    ReturnCode_t on_rate_changed(ExecutionContextHandle_t exec_handle) override;

    // ---- execution contexts ------------------------------------------------------
    //! Records a context that owns the component (called by the context's
    //! bindComponent); the id is the slot, -1 for a reference that is not a
    //! context service or when 1000 contexts own the component already.
    ExecutionContextHandle_t bindContext(ExecutionContext_ptr exec_context);
    //! The context with that id (a new reference) or nil.
    ExecutionContext_ptr getExecutionContext(ExecutionContextHandle_t ec_id);
    //! The context's rate; 0.0 when there is no such context.
    double getExecutionRate(ExecutionContextHandle_t ec_id);
    //! The context's answer to set_rate; RTC_ERROR when there is no such
    //! context.
    ReturnCode_t setExecutionRate(ExecutionContextHandle_t ec_id, double rate);
    //! True for ids below 1000.
    bool isOwnExecutionContext(ExecutionContextHandle_t ec_id);
    //! Activates, deactivates or resets this component in that context.
    ReturnCode_t activate(ExecutionContextHandle_t ec_id);
    ReturnCode_t deactivate(ExecutionContextHandle_t ec_id);
    ReturnCode_t reset(ExecutionContextHandle_t ec_id);
    //! Stops, deactivates and releases the contexts made for the component.
    void finalizeContexts();

    // ---- identity and properties -------------------------------------------------
    //! The kept profile's text; it stays valid until that value changes
    //! (the identity is set at creation), whatever else changes.
    const char* getInstanceName();
    //! Names the logger, then sets "instance_name" and the kept profile.
    void setInstanceName(const char* instance_name);
    const char* getTypeName();
    const char* getCategory();
    //! "naming.names" split at ",".
    std::vector<std::string> getNamingNames();
    void setObjRef(const RTObject_ptr rtobj);
    //! The component's own reference as held (not duplicated).
    RTObject_ptr getObjRef() const;

    // ---- ContextOwner: what a context it owns asks of it ----------------------
    //! getObjRef.
    RTObject_ptr contextOwnerRef() const override;
    //! bindContext.
    ExecutionContextHandle_t bindOwnedContext(ExecutionContext_ptr ec) override;
    //! Merges the tree into the properties, then refreshes the six identity
    //! strings of the kept profile.
    void setProperties(const plinth::Properties& prop);
    /*!
     * The property tree itself. Callers change it only while nothing else
     * runs in the component (the manager, before the component is
     * published); running code goes through the operations above.
     */
    plinth::Properties& getProperties();

    // ---- configuration ---------------------------------------------------------------
    /*!
     * Binds a variable to a configuration parameter (see
     * ConfigAdmin::bindParameter); answers whether the binding was made.
     */
    template <typename VarType>
    bool bindParameter(const char* param_name, VarType& var, const char* def_val,
                       bool (*trans)(VarType&, const char*))
    {
      RTC_TRACE(m_logger, "bindParameter(%s (default: %s))",
                param_name != nullptr ? param_name : "(null)",
                def_val != nullptr ? def_val : "(null)");
      return m_configAdmin.bindParameter(param_name, var, def_val, trans);
    }
    //! Applies that configuration set to the bound parameters.
    void updateParameters(const char* config_set);

    // ---- SDO services -------------------------------------------------------------------
    bool addSdoServiceProvider(const SDOPackage::ServiceProfile& prof,
                               SdoServiceProviderBase* provider);
    bool removeSdoServiceProvider(const char* id);
    bool addSdoServiceConsumer(const SDOPackage::ServiceProfile& prof);
    bool removeSdoServiceConsumer(const char* id);

    // ---- ports ----------------------------------------------------------------------------
    /*!
     * Makes the component the port's owner, hands it the port-connect
     * listeners, tells the ADD_PORT listeners and registers it; false when
     * a port of the same name is registered.
     */
    bool addPort(PortBase& port);
    //! Registers a port reference alone.
    bool addPort(PortService_ptr port);
    void registerPort(PortBase& port);
    void registerPort(PortService_ptr port);
    /*!
     * A service port: initialised from the node "port.corbaport." (into
     * which "port.corba" is merged), then registered as addPort(PortBase&)
     * does.
     */
    bool addPort(CorbaPort& port);
    void registerPort(CorbaPort& port);
    /*!
     * Registers a data input port under the node "port.inport.<name>" (into
     * which "port.inport.dataport" is merged), initialises the port from it
     * and lists it for readAll.
     */
    bool addInPort(const char* name, InPortBase& inport);
    void registerInPort(const char* name, InPortBase& inport);
    //! The same for output ports ("port.outport.", writeAll).
    bool addOutPort(const char* name, OutPortBase& outport);
    void registerOutPort(const char* name, OutPortBase& outport);
    bool removeInPort(InPortBase& port);
    bool removeOutPort(OutPortBase& port);
    //! Tells the REMOVE_PORT listeners, then removes the port object.
    bool removePort(PortBase& port);
    bool removePort(PortService_ptr port);
    bool removePort(CorbaPort& port);
    void deletePort(PortBase& port);
    void deletePort(PortService_ptr port);
    void deletePort(CorbaPort& port);
    void deletePortByName(const char* port_name);

    // ---- bulk data-port access ------------------------------------------------------------
    //! Reads every input port in order; false when one failed (the rest
    //! are skipped unless reading to the end was asked for).
    bool readAll();
    bool writeAll();
    //! read: on_execute reads all input ports first; completion: readAll
    //! goes on after a failed port.
    void setReadAll(bool read, bool completion);
    void setWriteAll(bool write, bool completion);
    //! Removes every port object and forgets the data ports.
    void finalizePorts();

    // ---- listeners (the kind must be below its count) --------------------------------------
    void addPreComponentActionListener(PreComponentActionListenerType listener_type,
                                       PreComponentActionListener* memfunc, bool autoclean);
    void removePreComponentActionListener(PreComponentActionListenerType listener_type,
                                          PreComponentActionListener* listener);
    void addPostComponentActionListener(PostComponentActionListenerType listener_type,
                                        PostComponentActionListener* memfunc, bool autoclean);
    void removePostComponentActionListener(PostComponentActionListenerType listener_type,
                                           PostComponentActionListener* listener);
    void addPortActionListener(PortActionListenerType listener_type, PortActionListener* memfunc,
                               bool autoclean);
    void removePortActionListener(PortActionListenerType listener_type,
                                  PortActionListener* listener);
    void addExecutionContextActionListener(ExecutionContextActionListenerType listener_type,
                                           ExecutionContextActionListener* memfunc, bool autoclean);
    void removeExecutionContextActionListener(ExecutionContextActionListenerType listener_type,
                                              ExecutionContextActionListener* listener);
    void addPortConnectListener(PortConnectListenerType listener_type, PortConnectListener* memfunc,
                                bool autoclean);
    void removePortConnectListener(PortConnectListenerType listener_type,
                                   PortConnectListener* listener);
    void addPortConnectRetListener(PortConnectRetListenerType listener_type,
                                   PortConnectRetListener* memfunc, bool autoclean);
    void removePortConnectRetListener(PortConnectRetListenerType listener_type,
                                      PortConnectRetListener* listener);
    void addConfigurationParamListener(ConfigurationParamListenerType type,
                                       ConfigurationParamListener* listener, bool autoclean);
    void removeConfigurationParamListener(ConfigurationParamListenerType type,
                                          ConfigurationParamListener* listener);
    void addConfigurationSetListener(ConfigurationSetListenerType type,
                                     ConfigurationSetListener* listener, bool autoclean);
    void removeConfigurationSetListener(ConfigurationSetListenerType type,
                                        ConfigurationSetListener* listener);
    void addConfigurationSetNameListener(ConfigurationSetNameListenerType type,
                                         ConfigurationSetNameListener* listener, bool autoclean);
    void removeConfigurationSetNameListener(ConfigurationSetNameListenerType type,
                                            ConfigurationSetNameListener* listener);

    // ---- function objects over lists -------------------------------------------------------
    //! Accepts a name-value entry of that name.
    struct VELA_API nv_name
    {
      explicit nv_name(const char* name) : m_name(name) {}
      bool operator()(const SDOPackage::NameValue& nv) const
      {
        return m_name == static_cast<const char*>(nv.name);
      }
      std::string m_name;
    };

    //! Deactivates the held component in a context that exists; with stop
    //! set, stops the context as well.
    struct VELA_API deactivate_comps
    {
      deactivate_comps(LightweightRTObject_ptr comp, bool stop);
      void operator()(ExecutionContextService_ptr ec);
      LightweightRTObject_var m_comp;
      bool m_stop;
    };

    //! Accepts a context equivalent to the held one; any failure is no
    //! match.
    struct VELA_API ec_find
    {
      explicit ec_find(ExecutionContext_ptr ec) : m_ec(ExecutionContext::_duplicate(ec)) {}
      bool operator()(ExecutionContextService_ptr ecs) const;
      ExecutionContext_var m_ec;
    };

    //! Appends each non-nil context to the list.
    struct VELA_API ec_copy
    {
      explicit ec_copy(ExecutionContextList& eclist) : m_eclist(eclist) {}
      void operator()(ExecutionContextService_ptr ecs);
      ExecutionContextList& m_eclist;
    };

  protected:
    //! Finalizes ports and own contexts, deactivates the servant.
    void shutdown();

    void preOnInitialize(ExecutionContextHandle_t ec_id);
    void preOnFinalize(ExecutionContextHandle_t ec_id);
    void preOnStartup(ExecutionContextHandle_t ec_id);
    void preOnShutdown(ExecutionContextHandle_t ec_id);
    void preOnActivated(ExecutionContextHandle_t ec_id);
    void preOnDeactivated(ExecutionContextHandle_t ec_id);
    void preOnAborting(ExecutionContextHandle_t ec_id);
    void preOnError(ExecutionContextHandle_t ec_id);
    void preOnReset(ExecutionContextHandle_t ec_id);
    void preOnExecute(ExecutionContextHandle_t ec_id);
    void preOnStateUpdate(ExecutionContextHandle_t ec_id);
    void preOnRateChanged(ExecutionContextHandle_t ec_id);
    void postOnInitialize(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnFinalize(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnStartup(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnShutdown(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnActivated(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnDeactivated(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnAborting(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnError(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnReset(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnExecute(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnStateUpdate(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void postOnRateChanged(ExecutionContextHandle_t ec_id, ReturnCode_t ret);
    void onAddPort(const PortProfile& pprof);
    void onRemovePort(const PortProfile& pprof);
    void onAttachExecutionContext(ExecutionContextHandle_t ec_id);
    void onDetachExecutionContext(ExecutionContextHandle_t ec_id);

    mutable Logger m_logger;
    //! One bit per action (its listener kind) whose last run ended in an
    //! exception: such an exception is logged when the run of them begins,
    //! not at every pass of a context that repeats the action. Set and
    //! cleared by the threads that run the actions.
    std::atomic<unsigned> m_throwingActions{0};
    //! Logs the exception being handled, thrown by the action, unless the
    //! action's last run threw as well.
    void noteActionException(PreComponentActionListenerType action);
    //! Whoever made the component (see ComponentHost), or null; set at
    //! construction.
    ComponentHost* host() const { return m_host; }
    ComponentHost* m_host;
    //! The manager that made the component, for the component's own code;
    //! null for a component of another host or of none. The component
    //! core itself uses only the host.
    Manager* m_manager;
    CORBA::ORB_var m_orb;
    PortableServer::POA_var m_poa;

    // Guarded by m_propertiesMutex.
    SDOPackage::OrganizationList m_ownedOrganizations;
    //! The SDO configuration servant (one servant reference held).
    SDOPackage::Configuration_impl* m_sdoConfigServant;
    SDOPackage::Configuration_var m_sdoConfigRef;
    SDOPackage::OrganizationList m_joinedOrganizations;
    SDOPackage::NVList m_statusList;
    ComponentProfile m_componentProfile; //!< the six identity strings

    RTObject_var m_selfRef;
    PortAdmin m_portRegistry;

    // Guarded by m_portListsMutex; the ports are not owned.
    std::vector<InPortBase*> m_inPortList;
    std::vector<OutPortBase*> m_outPortList;
    //! Guards the two data-port lists; never held while a port is called.
    std::mutex m_portListsMutex;

    // Guarded by m_contextsMutex.
    ExecutionContextServiceList m_ownedContexts;          //!< id = index; nil = free slot
    std::vector<ExecutionContextBase*> m_contextServants; //!< made for the component; owned
    ExecutionContextServiceList m_participatingContexts;  //!< id = index + 1000; nil = free slot
    bool m_isCreated;                                     //!< initialize has not succeeded yet
    bool m_initializing;                                  //!< an initialize is running
    bool m_isExiting;                                     //!< exit has left every context
    bool m_finalized; //!< finalize has run (the shutdown runs once)
    //! The default host a component made without one has its context from,
    //! told when the component stops using it (endHostUse); null otherwise.
    ComponentHost* m_usedHost = nullptr;
    //! Guards the context lists and the life-cycle flags; never held while
    //! a context is called or a listener runs.
    mutable std::mutex m_contextsMutex;

    //! Guards m_componentProperties (the configuration sets under "conf"
    //! included, which m_configAdmin guards with it), the kept profile, the
    //! status list and the organization lists. Recursive: configuration
    //! listeners run under it and may read the component.
    mutable plinth::Mutex m_propertiesMutex;
    plinth::Properties m_componentProperties;
    ConfigAdmin m_configAdmin;
    SdoServiceAdmin m_sdoServiceAdmin;

    std::atomic<bool> m_autoReadAll;
    std::atomic<bool> m_autoWriteAll;
    std::atomic<bool> m_readAllToEnd;
    std::atomic<bool> m_writeAllToEnd;

    ComponentActionListeners m_componentActionListeners;
    PortConnectListeners m_portConnectListeners;

    /*!
     * A servant that works in this component's members (its SDO
     * configuration, a composite's organization) ends before the
     * component. The exit (shutdown, while the ORB runs) calls retire:
     * deactivate it and wait for its requests within their bound. The last
     * release of the component calls release, which must not wait (it may
     * run inside the POA's destruction): delete it once the POA holds it
     * no more, then run next; a servant still held does both when the POA
     * lets go of it. The last release runs them in the order added, and
     * the component's deletion after them. Called in a constructor only.
     */
    using ServantRelease = std::function<void(std::function<void()> next)>;
    void endBeforeComponent(std::function<void()> retire, ServantRelease release);

  private:
    //! The host a constructor hands to the one that builds the component.
    struct Hosted
    {
      ComponentHost* host;
    };
    explicit RTObject_impl(Hosted hosted);

    //! The servant's reference count (see _add_ref).
    std::atomic<CORBA::ULong> m_refCount{1};
    //! Set by setOrigin before the component is published; read-only
    //! afterwards.
    FactoryBase* m_origin = nullptr;
    std::function<void()> m_released;
    std::atomic<bool> m_destructionClaimed{false};
    //! See endBeforeComponent; written in constructors only.
    struct MemberServant
    {
      std::function<void()> retire;
      ServantRelease release;
    };
    std::vector<MemberServant> m_endBefore;
    //! The ports finalizePorts took out while a request still ran in them
    //! (past the bound): they end before the component like the servants
    //! above, each keeping it until its last request ends. Guarded by
    //! m_portsToEndMutex, which is held for nothing else.
    std::vector<PortBase*> m_portsToEnd;
    std::mutex m_portsToEndMutex;

    //! The pieces both constructors share.
    void construct();
    //! The exit's part of endBeforeComponent: retires each servant.
    void retireMemberServants();
    //! finalizeContexts; the requests in the contexts are waited for
    //! within their bound when wait.
    void releaseContexts(bool wait);
    //! Tells the default host this component used that it uses it no
    //! more (once; nothing for a component with a host of its own).
    void endHostUse();
    //! initialize once it has been let in: the own context, on_initialize,
    //! the start of the contexts.
    ReturnCode_t initializeOnce();
    //! Has the host (the default one for a component without) make the
    //! component's own context and binds to it.
    ReturnCode_t makeOwnContext();
    //! A component without a host: activates its POA's manager when it
    //! still holds requests, so that the contexts can drive the component.
    void activateHeldPoa();
    //! After onInitialize: makes the set named by
    //! "configuration.active_config" active and applies it, or applies
    //! "default" when that set cannot be active.
    void applyActiveConfigurationSet();

    /*!
     * Runs one action: the pre-action listeners of its kind and steps (the
     * user's callback among them) in one guarded block, whose exception
     * makes the result RTC_ERROR; then after, outside the block; then the
     * post-action listeners with the result.
     */
    template <class Steps, class After>
    ReturnCode_t runAction(PreComponentActionListenerType action,
                           ExecutionContextHandle_t exec_handle, Steps steps, After after);
    template <class Steps>
    ReturnCode_t runAction(PreComponentActionListenerType action,
                           ExecutionContextHandle_t exec_handle, Steps steps);
    //! The one add and remove path of every listener kind's holders.
    template <class Holder, std::size_t N, class Kind, class Listener>
    void addListenerOfKind(Holder (&holders)[N], Kind kind, Listener* listener, bool autoclean);
    template <class Holder, std::size_t N, class Kind, class Listener>
    void removeListenerOfKind(Holder (&holders)[N], Kind kind, Listener* listener);
  };
}

#endif
