#ifndef VELA_MANAGER_H
#define VELA_MANAGER_H

#include <vela/ECFactory.h>
#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/ObjectManager.h>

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
  class ModuleManager;
  class NamingManager;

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
   */
  class VELA_API Manager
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

    //! The whole manager configuration.
    plinth::Properties& getConfig();

    // ---- ORB -------------------------------------------------------------
    //! The ORB, root POA and POA manager; held by the manager, the caller
    //! must not release them. Nil before the ORB step and after shutdown
    //! (the POA manager stays).
    CORBA::ORB_ptr getORB();
    PortableServer::POA_ptr getPOA();
    PortableServer::POAManager_ptr getPOAManager();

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
     * owns the context.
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

    // ---- logging -----------------------------------------------------------
    //! The value of "logger.log_level" (the key is created when missing).
    std::string& getLogLevel();
    //! The log buffer every logger of the process writes into.
    plinth::log_streambuf<char>& getLogStreamBuf();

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

    // ---- ORB ---------------------------------------------------------------
    std::string createORBOptions();
    void createORBEndpoints(std::vector<std::string>& endpoints);
    void createORBEndpointOption(std::string& opt, std::vector<std::string>& endpoints);

    // ---- shutdown steps, in the order shutdown runs them --------------------
    //! Makes every registered component exit. Filled in with the
    //! component registry.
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
    //! formatName); expandEnvironment false for formats from a remote
    //! request.
    std::string formatString(const char* naming_format, plinth::Properties& prop,
                             bool expandEnvironment = true);

    //! Splits an execution-context request into the kind's name and its
    //! key=value pairs; false, logged, when it is malformed.
    bool procContextArgs(const char* ec_args, std::string& ec_id, plinth::Properties& ec_conf);

    //! Runs the ORB until it is shut down.
    class OrbRunner : public plinth::Task
    {
    public:
      //! Starts the thread at once.
      explicit OrbRunner(CORBA::ORB_ptr orb);
      ~OrbRunner() override;
      int open(void* args) override;
      int svc() override;
      int close(unsigned long flags) override;
    private:
      //! A reference of its own: the manager drops its reference while
      //! this thread may still be leaving the ORB.
      CORBA::ORB_var m_orb;
    };

    /*!
     * The thread that runs shutdown. It starts with the manager and sleeps
     * until a byte arrives on the manager's wake pipe, written by
     * terminate or by the interrupt handler (which does nothing else), then
     * runs shutdown once and ends.
     */
    class Terminator : public plinth::Task
    {
    public:
      explicit Terminator(Manager* manager);
      ~Terminator() override;
      int open(void* args) override;
      int svc() override;
      //! Wakes the thread (one byte on the wake pipe).
      void terminate();
    private:
      Manager* m_owner;
    };

    //! Where the shutdown stands; shared by the terminator, runManager and
    //! join.
    struct Term
    {
      std::mutex mutex;                //!< guards the fields below, m_orbRunner and the clearing of m_orb
      std::condition_variable changed; //!< told whenever a field below changes
      int blockingRuns = 0;            //!< threads inside the ORB in a blocking runManager
      bool started = false;            //!< the shutdown steps have begun
      bool done = false;               //!< the shutdown steps are over
    };

    //! The only manager; null until init or instance made it.
    static std::atomic<Manager*> manager;
    //! Serialises the creation of the manager and its start-up steps.
    static plinth::Mutex mutex;

    // ---- remote management --------------------------------------------------
    //! Made by initManagerServant when "manager.corba_servant" is on; kept
    //! until the process ends (the ORB holds it too).
    Vela::ManagerServant* m_managerServant;

    // ---- ORB ---------------------------------------------------------------
    // Set by initORB on the creating thread; the ORB and POA are cleared
    // under m_joinState.mutex by shutdownORB.
    CORBA::ORB_var m_orb;
    PortableServer::POA_var m_poa;
    PortableServer::POAManager_var m_poaManager;

    // ---- modules -------------------------------------------------------------
    ModuleInitProc m_moduleInitProc;

    // ---- configuration -------------------------------------------------------
    plinth::Properties m_managerConfig;
    //! Loads component modules; made by initManager over m_managerConfig
    //! and kept until the process ends (shutdown unloads nothing).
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
    ListenerBase* m_namingUpdate;

    // ---- timer -------------------------------------------------------------------
    //! Null when "timer.enable" is off.
    plinth::Timer* m_listenerTimer;

    // ---- logging ---------------------------------------------------------------
    plinth::log_streambuf<char> m_logBuffer;
    Logger m_logger;
    //! Log files opened by initLogger; closed by shutdownLogger (the
    //! objects stay, as the log buffer still lists them).
    std::vector<std::filebuf*> m_logFileBufs;

    // ---- registries ---------------------------------------------------------------
    // Components and component factories come with component creation and
    // the factories.
    //! The execution-context kinds; filled at start-up, never emptied (the
    //! factories live as long as the process). The registry has its own
    //! lock.
    ObjectManager<const char*, ECFactoryBase, ECFactoryPredicate> m_ecFactories;

    // ---- running and stopping ------------------------------------------------------
    //! Started by runManager(true); guarded by m_joinState.mutex.
    OrbRunner* m_orbRunner;
    Terminator* m_terminatorTask;
    Term m_joinState;
    // The list of finalized components waiting for deletion comes with the
    // component registry.

  private:
    //! Creates the manager when there is none; with full set-up the
    //! command-line and the manager servant steps run too.
    static Manager* create(int argc, char** argv, bool full);
    //! The shutdown steps; on the terminator thread only.
    void runShutdown();

    //! Read end and write end of the terminator's wake pipe.
    int m_wakePipe[2];
    //! The thread that created the manager (see shutdown).
    std::thread::id m_creator;
  };
}

#endif
