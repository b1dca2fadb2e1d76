#ifndef VELA_MANAGER_H
#define VELA_MANAGER_H

#include <vela/ComponentRef.h>
#include <vela/ConfigStore.h>
#include <vela/Export.h>
#include <vela/Factory.h>
#include <vela/Logger.h>
#include <vela/OrbAccess.h>
#include <vela/detail/ComponentHost.h>
#include <vela/detail/ECFactory.h>
#include <vela/detail/ObjectManager.h>

#include <plinth/Mutex.h>
#include <plinth/Properties.h>
#include <plinth/Task.h>
#include <plinth/Timer.h>

#include <omniORB4/CORBA.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vela
{
  class ManagerServant;
}

namespace RTC
{
  class ComponentRegistry;
  class ModuleLoader;
  class ModuleManager;
  class NamingManager;
  class OrbHost;
  class ShutdownSequence;

  /*!
   * The process-wide manager: one object per process, created by the first
   * init or instance and never destroyed. It owns the configuration, the
   * ORB and its root POA, the listener timer, the shared log buffer and the
   * manager's own logger.
   *
   * Start-up (init): configuration, logger, ORB and root POA, then the
   * steps of naming, plug-in factories, execution-context factories (the
   * periodic, externally triggered and lockstep kinds), the composite and
   * the manager servant. runManager runs the ORB, blocking or on a thread
   * of its own.
   *
   * Shutdown runs once per process, always on the terminator thread,
   * whatever asks for it: terminate, the interrupt signal, the timer's
   * automatic shutdown, or shutdown called on another thread. Its steps:
   * components, naming, ORB and POA, timer (stopped and joined), then the
   * wait for the thread that ran the ORB, then the log files.
   *
   * It is the host of the components its factories make (ComponentHost):
   * it hands itself to each factory, which hands it to the component.
   */
  class VELA_API Manager : public OrbAccess, public LogSource, public ComponentHost
  {
  public:
    //! The program's own module init procedure (see setModuleInitProc).
    typedef void (*ModuleInitProc)(Manager* manager);

    /*!
     * Creates the manager from the command line and runs every start-up
     * step, or returns the manager that exists (its arguments are then
     * ignored). A step that fails shows only in the log.
     */
    static Manager* init(int argc, char** argv);
    /*!
     * The manager; when there is none yet, it is created without
     * command-line arguments and without the manager servant.
     */
    static Manager& instance();

    /*!
     * Asks the terminator thread to run shutdown and returns at once.
     * Calls after the first do nothing.
     */
    void terminate();
    /*!
     * Shuts the manager down. On the terminator thread it runs the steps.
     * Anywhere else it hands them to the terminator thread; on the thread
     * that created the manager it then waits until they are done, on any
     * other thread (the timer, the ORB's request threads, which the steps
     * wait for) it returns at once.
     */
    void shutdown();
    /*!
     * Waits for the shutdown. On the terminator thread (shutdown's own
     * join step) it waits until a thread that runs the ORB in a blocking
     * runManager has left the ORB, when the ORB has been shut down; it
     * never waits for a party that is not there. On any other thread it
     * waits until shutdown has finished, then joins the terminator thread.
     */
    void join();
    //! True once the shutdown was asked for because no component was left
    //! ("manager.shutdown_on_nortcs", on a manager that is not a master):
    //! for a program that says why it ends.
    bool shutdownForNoComponent() const;
    //! True once the terminator thread has taken a shutdown request (the
    //! shutdown then runs to its end): requests that would start new long
    //! work (forwarded creation, master and slave registration, module
    //! listing and loading) are refused from then on.
    bool shutdownBegun() const;
    //! The start-up requests of activateManager that could not be carried
    //! out (a load path that does not exist, a preload, pre-creation,
    //! pre-connection or pre-activation that failed), one line each in
    //! order, such as "precreate Helo: no factory and no loadable module
    //! provides the component type Helo": for a program that tells a
    //! failed start from success. Each is logged at ERROR as well.
    std::vector<std::string> startupFailures() const;

    //! The procedure that registers the program's component factories;
    //! activation calls it.
    void setModuleInitProc(ModuleInitProc proc);

    /*!
     * Activates the POA manager, loads the modules of
     * "manager.modules.preload", runs the module init procedure, and
     * creates and activates the components of
     * "manager.components.precreate" and "manager.components.preactivation".
     * False only when the POA manager cannot be activated; an entry that
     * fails is logged and the others still run.
     */
    bool activateManager();

    /*!
     * Runs the ORB. With no_block it starts the ORB runner thread and
     * returns; shutdown waits for that thread. Without it the ORB runs on
     * the calling thread; once it stops, the call waits until shutdown has
     * finished. When shutdown has already started the ORB is not run: the
     * blocking form waits for the end of the shutdown, the other returns.
     */
    void runManager(bool no_block = false);

    /*!
     * The whole manager configuration, as a tree to change in place: for
     * the start-up steps and a program before its manager serves requests
     * (init returns with the remote interface serving). Once requests run
     * (remote set_configuration, creation on ORB threads, the timer), read
     * and write through configuration() (or configValue, configSnapshot and
     * setConfigValue), which take the configuration's lock.
     */
    plinth::Properties& getConfig();
    //! The one owner of the configuration, for every reader and writer
    //! once start-up is over.
    ConfigStore& configuration();
    //! configuration().get(key): "" when there is none; not created.
    std::string configValue(const std::string& key) const;
    //! configuration().snapshot(): a consistent copy.
    plinth::Properties configSnapshot() const;
    //! configuration().set(key, value).
    void setConfigValue(const std::string& key, const std::string& value);

    // ---- ORB -------------------------------------------------------------
    //! The ORB, root POA and POA manager; held by the manager, the caller
    //! must not release them. Nil before the ORB step and after shutdown
    //! (the POA manager stays).
    CORBA::ORB_ptr getORB();
    PortableServer::POA_ptr getPOA();
    PortableServer::POAManager_ptr getPOAManager();
    //! The same ORB and root POA through the interface the layers below
    //! the manager use; OrbAccess::process() answers the manager from the
    //! end of its ORB step to the end of its shutdown.
    CORBA::ORB_ptr orb() override;
    PortableServer::POA_ptr rootPoa() override;

    // ---- execution contexts ------------------------------------------------
    /*!
     * Registers the factory of an execution-context kind under name. False
     * when a kind of that name is registered already (the first stays),
     * for a null name or function, or when registering fails.
     */
    bool registerECFactory(const char* name, ECNewFunc new_func, ECDeleteFunc delete_func);
    /*!
     * A new execution context of the kind that ec_args names: the kind's
     * name, optionally followed by "?" and "&"-separated key=value pairs
     * (which are not passed to the context). Null, with the reason in the
     * log, for a malformed argument or an unregistered kind. The caller
     * owns the context; the manager releases it later where the caller may
     * not (its release-later callback is releaseContextLater).
     */
    ExecutionContextBase* createContext(const char* ec_args);

    //! Finds an execution-context factory by name.
    struct ECFactoryPredicate
    {
      explicit ECFactoryPredicate(const char* name) : m_name(name != nullptr ? name : "") {}
      explicit ECFactoryPredicate(ECFactoryBase* factory) : m_name(factory->name()) {}
      bool operator()(ECFactoryBase* factory) { return m_name == factory->name(); }
      std::string m_name;
    };

    // ---- component factories -------------------------------------------------
    /*!
     * Registers the factory of a component type: its profile (the
     * specification table) and its create and delete functions. False
     * when an equal factory is registered already (the first stays in
     * use), for a null function, or when registering fails.
     */
    bool registerFactory(plinth::Properties& profile, RtcNewFunc new_func,
                         RtcDeleteFunc delete_func);
    //! Copies of the profiles of the registered component factories, in
    //! registration order.
    std::vector<plinth::Properties> getFactoryProfiles();

    /*!
     * Finds the factory of a component identity ("implementation_id",
     * "vendor", "category", "version"): the implementation id must be
     * given and equal; each of the other three, when given, equal too.
     */
    class VELA_API FactoryPredicate
    {
    public:
      explicit FactoryPredicate(const plinth::Properties& prop);
      explicit FactoryPredicate(FactoryBase* factory);
      bool operator()(FactoryBase* factory);
    private:
      std::string m_vendor;
      std::string m_category;
      std::string m_implementationId;
      std::string m_version;
    };

    /*!
     * Accepts a module profile whose "implementation_id" equals the
     * identity's (both may be empty) and whose vendor, category and
     * version equal those the identity gives.
     */
    class VELA_API ModulePredicate
    {
    public:
      explicit ModulePredicate(plinth::Properties& prop) : m_prop(prop) {}
      bool operator()(plinth::Properties& prop);
    private:
      plinth::Properties& m_prop;
    };

    //! Gathers the implementation id of each factory it is applied to.
    struct VELA_API ModuleFactories
    {
      void operator()(FactoryBase* factory);
      std::vector<std::string> modlist;
    };

    // ---- components ------------------------------------------------------------
    /*!
     * Creates, initialises and registers a component from a request: an
     * identity, either "RTC:vendor:category:implementation_id:version" or
     * a bare implementation id, optionally followed by "?" and
     * "&"-separated key=value creation parameters, which override the
     * component's properties. Null, with the reason in the log, when the
     * request is malformed, no factory matches, creation or initialisation
     * fails, or shutdown has begun; a component whose initialisation
     * failed is destroyed and its instance name freed. Identity keys among
     * the creation parameters ("implementation_id", "type_name",
     * "version", "vendor", "category", "language") are ignored: the
     * component keeps its factory's identity. "instance_name" and the
     * other keys stay settable.
     *
     * The component stays valid until it is deleted (deleteComponent, its
     * exit followed by the timer's clean-up, or the shutdown). A caller
     * that may race such a deletion on another thread uses
     * createHeldComponent.
     */
    RTObject_impl* createComponent(const char* comp_args);
    /*!
     * createComponent, answering a reference that holds the component:
     * it stays valid memory while the caller keeps it, even when another
     * thread deletes the component meanwhile (it then answers as an
     * exited component). remote is set for a request that came through
     * the remote manager interface: environment references in naming
     * formats it carries are then not expanded.
     */
    ComponentRef createHeldComponent(const char* comp_args, bool remote = false);

    /*!
     * Adds the component to the registry (which holds it until it leaves)
     * and binds its names. False when a component of the same instance
     * name is registered already; then nothing is done. A component
     * deleted while its names were being bound has them unbound again.
     */
    bool registerComponent(RTObject_impl* comp);
    //! Takes exactly this component out of the registry (nothing when it
    //! is not there) and unbinds its names; always true.
    bool unregisterComponent(RTObject_impl* comp);
    /*!
     * Deletes a component: takes it out of the registry, unbinds its
     * names, makes it exit and has the factory that made it destroy it
     * (once, however many threads delete it). When no factory made it,
     * it is unbound but not destroyed. After a destruction, when
     * "manager.shutdown_on_nortcs" is on, the manager is not a master and
     * no component is left, the manager shuts down.
     */
    void deleteComponent(RTObject_impl* comp);
    //! deleteComponent of the registered component of that instance name.
    void deleteComponent(const char* instance_name);
    //! The registered component of that instance name, or null; valid
    //! until the component is deleted (see createComponent).
    RTObject_impl* getComponent(const char* instance_name);
    //! The registered components, in registration order; each valid until
    //! it is deleted (see createComponent).
    std::vector<RTObject_impl*> getComponents();
    //! getComponent, answering a reference that holds the component.
    ComponentRef getHeldComponent(const char* instance_name);
    //! getComponents, each component held, taken under the registry's lock.
    std::vector<ComponentRef> getHeldComponents();
    //! Object references of the registered components, in registration
    //! order, taken under the registry's lock. A component deleted after
    //! the call answers through its reference with a CORBA system exception
    //! instead of vanishing under the caller.
    std::vector<RTObject_var> getComponentRefs();
    /*!
     * A registered component reports that it finalized itself; the
     * timer's clean-up deletes it within about a second. Reports of
     * components that are not registered are ignored.
     */
    void notifyFinalized(RTObject_impl* comp);
    //! Deletes the components that reported themselves finalized, those
    //! reported during the pass included.
    void cleanupComponents();
    //! unregisterComponent.
    void cleanupComponent(RTObject_impl* comp);

    /*!
     * Takes over the last hold on an execution context that may not be
     * released where its owner let go of it (on the context's own thread,
     * whose pass is still running). The timer's clean-up, and at the
     * latest the shutdown, releases it on another thread.
     */
    void releaseContextLater(ExecutionContextBase* ec) override;

    // ---- ComponentHost: what the components it makes ask of it --------------
    //! getORB, getPOA.
    CORBA::ORB_ptr hostOrb() override;
    PortableServer::POA_ptr hostPoa() override;
    //! createContext.
    ExecutionContextBase* makeContext(const char* ec_args) override;
    //! notifyFinalized.
    void componentFinished(RTObject_impl* comp) override;
    //! getHeldComponent.
    ComponentRef findComponent(const char* instance_name) override;
    //! configValue: the manager's values of the keys every component it
    //! makes inherits, for a component made without a host.
    std::string componentDefault(const std::string& key) override;
    //! Count the components made without a host that run in a context of
    //! this manager: while one does, the manager does not shut itself down
    //! for want of registered components.
    void beginOutsideUse() override;
    void endOutsideUse() override;
    //! registerECFactory.
    bool addECFactory(const char* name, ECNewFunc new_func, ECDeleteFunc delete_func) override;

    //! Finds a registered component by instance name.
    struct VELA_API InstanceName
    {
      explicit InstanceName(RTObject_impl* comp);
      explicit InstanceName(const char* name);
      explicit InstanceName(const std::string& name);
      bool operator()(RTObject_impl* comp);
      std::string m_name;
    };

    // ---- modules ---------------------------------------------------------------------
    /*!
     * Loads a module file and runs its init function: initfunc, or, when
     * that is empty, the file name (without its directories) up to its
     * first "." followed by "Init". Failures are logged; the result says
     * whether the module was loaded and its init function ran.
     */
    bool load(const char* fname, const char* initfunc);
    /*!
     * load for a caller outside the process (the remote manager): the
     * module file must resolve to a file on the load paths that the
     * process has not mapped as anything but a module, whatever
     * "manager.modules.abs_path_allowed" says (ModuleManager::
     * loadFromRemote); a file that does not is refused before it is
     * opened.
     */
    bool loadFromRemote(const char* fname, const char* initfunc);
    /*!
     * Unloads the module loaded under exactly that path (as
     * getLoadedModules lists it). Refused, with ModuleManager::
     * InvalidOperation, while a component made by a factory of the module
     * is alive; otherwise the module's component factories are
     * unregistered with it. Throws the module manager's errors (NotFound
     * for a path that is not loaded).
     */
    void unload(const char* fname);
    //! Unloads every loaded module that no live component needs; a module
    //! that one needs stays loaded (logged).
    void unloadAll();
    //! The profiles of the loaded modules ("file_path" each).
    std::vector<plinth::Properties> getLoadedModules();
    //! The profiles of the modules found on the load paths.
    std::vector<plinth::Properties> getLoadableModules();
    //! The implementation ids of the registered component factories, in
    //! registration order.
    std::vector<std::string> getModulesFactories();

    // ---- logging -----------------------------------------------------------
    //! The value of "logger.log_level": a copy of the calling thread's own,
    //! refreshed at each call (writing through it changes nothing).
    std::string& getLogLevel();
    //! The log buffer every logger of the process writes into.
    plinth::log_streambuf<char>& getLogStreamBuf();
    //! The same buffer and the level of "logger.log_level", for loggers
    //! made by name (LogSource::process() answers the manager from its
    //! creation to the end of its shutdown).
    plinth::log_streambuf<char>& logBuffer() override;
    int logLevel() override;

  protected:
    Manager();
    //! Copies nothing: builds a fresh manager as the default constructor.
    Manager(const Manager&);
    Manager& operator=(const Manager&) = delete;
    //! Never called: the manager lives until the process ends.
    ~Manager();

    // ---- start-up steps, in the order init runs them ---------------------
    void initManager(int argc, char** argv);
    bool initLogger();
    bool initORB();
    //! Naming: the naming manager, its name servers and the naming update
    //! on the timer.
    bool initNaming();
    //! The built-in plug-in factories (buffer, periodic task, publishers,
    //! CDR transport). Filled in with the data transport.
    bool initFactories();
    //! The execution-context factories. Filled in with the execution
    //! contexts.
    bool initExecContext();
    //! The shared-context composite factory. Filled in with the composite.
    bool initComposite();
    //! Nothing to do: initManager makes the timer.
    bool initTimer();
    //! The manager servant, the manager's names and its reference file.
    bool initManagerServant();
    //! Writes the servant's reference to "manager.refstring_path": a new
    //! file renamed into place; a failure is logged.
    void writeReferenceFile();

    // ---- activation ----------------------------------------------------------
    //! Loads each module of "manager.modules.preload".
    void preloadModules();
    //! Activates the named component in the first context it owns.
    void preactivateComponent(const std::string& name);
    //! Connects the two ports of one "manager.components.preconnect" entry.
    void preconnectPorts(const std::string& entry);

    // ---- ORB ---------------------------------------------------------------
    std::string createORBOptions();
    void createORBEndpoints(std::vector<std::string>& endpoints);
    void createORBEndpointOption(std::string& opt, std::vector<std::string>& endpoints);

    // ---- shutdown steps, in the order shutdown runs them --------------------
    //! Makes every registered component exit and deletes it.
    void shutdownComponents();
    //! Takes the naming update off the timer, unbinds every name and
    //! drops the naming manager.
    void shutdownNaming();
    void shutdownORB();
    //! Stops the timer and joins its thread.
    void shutdownManager();
    void shutdownLogger();

    //! Timer listener: shuts down when "manager.shutdown_on_nortcs" is on
    //! and no component is left.
    void shutdownOnNoRtcs();

    //! Expands a name format over prop and the manager configuration (see
    //! formatName).
    std::string formatString(const char* naming_format, plinth::Properties& prop);

    //! Splits an execution-context request into the kind's name and its
    //! key=value pairs; false, logged, when it is malformed.
    bool procContextArgs(const char* ec_args, std::string& ec_id, plinth::Properties& ec_conf);

    // ---- component creation --------------------------------------------------------
    /*!
     * Splits a creation request into the identity (comp_id: "vendor",
     * "category", "implementation_id", "version") and the creation
     * parameters (comp_conf); false, logged, when it is malformed.
     */
    bool procComponentArgs(const char* comp_arg, plinth::Properties& comp_id,
                           plinth::Properties& comp_conf);
    /*!
     * For an identity that no factory matches: finds the first loadable
     * module whose profile matches it and loads that module (init function
     * from its file name). True when a factory matches afterwards; false,
     * logged, otherwise.
     */
    bool loadModuleFor(plinth::Properties& comp_id);
    /*!
     * Merges prop into the new component's properties, then the settings
     * of its type ("<category>.<type_name>.config_file" and the node
     * "<category>.<type_name>" of the manager configuration) and over
     * them those of its instance (the same with the instance name), and
     * sets "config_file", "naming.formats" and "naming.names".
     */
    void configureComponent(RTObject_impl* comp, const plinth::Properties& prop);
    //! The same over the given view of the manager configuration;
    //! expandEnvironment false leaves environment references in the
    //! naming formats unexpanded.
    void configureComponent(RTObject_impl* comp, const plinth::Properties& prop,
                            const plinth::Properties& config, bool expandEnvironment);
    //! Loads the property file into prop; false when the name is null or
    //! empty or the file cannot be read.
    bool mergeProperty(plinth::Properties& prop, const char* file_name);

    //! The only manager; null until init or instance made it.
    static std::atomic<Manager*> manager;
    //! Serialises the creation of the manager and its start-up steps.
    static plinth::Mutex mutex;

    // ---- remote management --------------------------------------------------
    //! Made by initManagerServant when "manager.corba_servant" is on; kept
    //! until the process ends (the ORB holds it too).
    Vela::ManagerServant* m_managerServant;

    // ---- configuration -------------------------------------------------------
    //! Owns the configuration and its lock; activated at the end of
    //! start-up.
    ConfigStore m_config;
    //! m_config's tree, for the start-up steps alone (see getConfig).
    plinth::Properties& m_managerConfig;
    //! The module manager of the module loader, made by initManager over
    //! m_managerConfig and kept until the process ends (shutdown unloads
    //! nothing); null before initManager.
    ModuleManager* m_moduleManager;

    // ---- naming ------------------------------------------------------------------
    //! The naming manager, or null before initNaming and after
    //! shutdownNaming. A caller works on its own copy, so the naming
    //! manager outlives a binding that runs while shutdownNaming drops it.
    std::shared_ptr<NamingManager> namingManager();
    //! Made by initNaming, dropped by shutdownNaming; guarded by
    //! m_namingMutex.
    std::shared_ptr<NamingManager> m_naming;
    //! Guards the m_naming pointer (not the naming manager, which has its
    //! own locks); never held across a call.
    std::mutex m_namingMutex;
    //! The timer's naming update, or null; unregistered by shutdownNaming
    //! before the naming manager goes.
    std::unique_ptr<ListenerBase> m_namingUpdate;

    // ---- timer -------------------------------------------------------------------
    //! Null when "timer.enable" is off.
    plinth::Timer* m_listenerTimer;
    //! The most components the manager holds ("manager.components.max",
    //! read once at start-up).
    std::size_t m_maxComponents = kDefaultMaxComponents;
    static constexpr std::size_t kDefaultMaxComponents = 256;
    //! Components made without a host that use a context of this manager
    //! (beginOutsideUse, endOutsideUse).
    std::atomic<int> m_outsideUses{0};
    //! No component is registered and none made without a host uses the
    //! manager: what "manager.shutdown_on_nortcs" waits for.
    bool noComponentLeft() const;

    // ---- logging ---------------------------------------------------------------
    plinth::log_streambuf<char> m_logBuffer;
    Logger m_logger;
    //! Log files opened by initLogger; closed by shutdownLogger (the
    //! objects stay, as the log buffer still lists them).
    std::vector<std::filebuf*> m_logFileBufs;

    // ---- registries ---------------------------------------------------------------
    //! The execution-context kinds; filled at start-up, never emptied (the
    //! factories live as long as the process). The registry has its own
    //! lock.
    ObjectManager<const char*, ECFactoryBase, ECFactoryPredicate> m_ecFactories;

    //! False, logged, once shutdown has begun; otherwise counts a creation
    //! in progress until leaveCreation.
    bool enterCreation(const char* what);
    void leaveCreation();
    //! Refuses further creations and waits, boundedly, for those running.
    void closeCreation();

    //! Releases the retired contexts whose threads are not the caller's.
    void releaseRetiredContexts();

  private:
    //! createComponent once the creation gate let it in.
    ComponentRef createComponentSteps(const std::string& args, bool remote);
    //! The steps of deleteComponent; true when the component was
    //! destroyed here, no component is left and the manager should shut
    //! down for it.
    bool deleteComponentSteps(RTObject_impl* comp);
    //! Unbinds the component's names through the naming manager, when there
    //! is one; a name bound for another object stays.
    void unbindNames(const RTObject_impl* comp, const std::vector<std::string>& names);
    //! Whether deleting the last component shuts the manager down.
    bool shutdownOnLastComponent();
    //! load, with the module manager's checks for a remote caller when
    //! remote is set.
    bool loadModule(const char* fname, const char* initfunc, bool remote);

    //! Creates the manager when there is none; with full set-up the
    //! command-line and the manager servant steps run too.
    static Manager* create(int argc, char** argv, bool full);
    //! The shutdown steps; on the terminator thread only.
    void runShutdown();

    // The manager's parts, each with its own locks (see the manager's
    // README for the order): made by the constructor, kept as long as the
    // manager. Each reaches the manager only through what it is handed.
    std::unique_ptr<ComponentRegistry> m_registry;
    std::unique_ptr<ModuleLoader> m_loader;
    std::unique_ptr<OrbHost> m_orbHost;
    std::unique_ptr<ShutdownSequence> m_shutdown;

    //! "Hello0, Hello1": the instance names of the held components, or
    //! "none", for a line that names what a request could have meant.
    std::string heldComponentNames();
    //! Logs one failed start-up request at ERROR and keeps its line.
    void startupFailed(const std::string& line);
    //! Guards m_startupFailures: activateManager writes it on one thread,
    //! startupFailures may read it on another.
    mutable std::mutex m_startupMutex;
    std::vector<std::string> m_startupFailures;
  };
}

#endif
