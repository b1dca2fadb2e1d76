#ifndef VELA_MANAGERSERVANT_H
#define VELA_MANAGERSERVANT_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/idl/Manager.hh>

#include <plinth/Mutex.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace RTC
{
  class Manager;
}

namespace Vela
{
  /*!
   * The CORBA servant of Vela::Manager over the process's RTC::Manager:
   * tools and other managers load modules, create and delete components,
   * read and change the configuration and shut the process down through
   * it.
   *
   * It is activated on the ORB's INS adapter ("omniINSPOA") under the
   * object id "manager.name", so "corbaloc::<host>:<port>/<manager.name>"
   * reaches it. The interface is unauthenticated: keep manager ports on a
   * trusted network.
   *
   * Managers form groups of one master and its slaves: a manager that is
   * no master registers with the one at "corba.master_manager" when it
   * starts, a master answers get_components and get_component_profiles
   * for its slaves too, and create_component with "manager=<host>:<port>"
   * creates the component in that manager (starting compd for a port of
   * this host when none answers there). No lock is held across a call to
   * another manager, and every such call runs under a per-thread call
   * time-out; a link that would close a cycle of managers is refused.
   *
   * No C++ exception leaves an operation: failures are answered as return
   * codes, nil references or empty lists.
   */
  class VELA_API ManagerServant : public virtual POA_Vela::Manager
  {
  public:
    //! Activates the servant under "manager.name"; a failure is logged and
    //! leaves the servant inactive (getObjRef nil).
    ManagerServant();
    ~ManagerServant() override;

    ManagerServant(const ManagerServant&) = delete;
    ManagerServant& operator=(const ManagerServant&) = delete;

    RTC::ReturnCode_t load_module(const char* pathname, const char* initfunc) override;
    RTC::ReturnCode_t unload_module(const char* pathname) override;
    ModuleProfileList* get_loadable_modules() override;
    ModuleProfileList* get_loaded_modules() override;
    ModuleProfileList* get_factory_profiles() override;
    RTC::RTObject_ptr create_component(const char* module_name) override;
    RTC::ReturnCode_t delete_component(const char* instance_name) override;
    RTC::RTCList* get_components() override;
    RTC::ComponentProfileList* get_component_profiles() override;
    ManagerProfile* get_profile() override;
    NVList* get_configuration() override;
    //! Sets a key of the manager's configuration. A remote caller may not
    //! set keys that name files, paths or programs, nor name formats, nor
    //! keys or values over 64 KiB: those are BAD_PARAMETER (the list is in
    //! vela/remote/README.md).
    RTC::ReturnCode_t set_configuration(const char* name, const char* value) override;
    CORBA::Boolean is_master() override;
    ManagerList* get_master_managers() override;
    RTC::ReturnCode_t add_master_manager(Manager_ptr mgr) override;
    RTC::ReturnCode_t remove_master_manager(Manager_ptr mgr) override;
    ManagerList* get_slave_managers() override;
    RTC::ReturnCode_t add_slave_manager(Manager_ptr mgr) override;
    RTC::ReturnCode_t remove_slave_manager(Manager_ptr mgr) override;
    RTC::ReturnCode_t fork() override;
    RTC::ReturnCode_t shutdown() override;
    RTC::ReturnCode_t restart() override;
    CORBA::Object_ptr get_service(const char* name) override;

    //! The servant's own reference, not duplicated; nil when it was never
    //! activated.
    Manager_ptr getObjRef() const { return m_selfRef.in(); }

    /*!
     * Leaves the group of managers: tells each listed master to forget
     * this manager as a slave and each listed slave to forget it as a
     * master, and empties both lists. A peer that fails or does not
     * answer within the call time-out is passed over and logged; all
     * peers together take at most about five seconds. The manager's
     * shutdown calls it, and so does the destructor.
     */
    void leaveGroup();

    /*!
     * Installs the ORB hooks that carry a collection's mark from manager
     * to manager, which stops a collection that goes round a ring of
     * managers. The manager calls it right after it initialises its ORB,
     * before the ORB serves a request.
     */
    static void installCollectionMarks();

    //! Whether a manager reference is equivalent to the one it was made
    //! from.
    struct is_equiv
    {
      explicit is_equiv(Manager_ptr mgr) : m_mgr(Vela::Manager::_duplicate(mgr)) {}
      bool operator()(Manager_ptr mgr) { return m_mgr->_is_equivalent(mgr); }
      Manager_var m_mgr;
    };

  private:
    //! Activates the servant on the INS adapter under "manager.name";
    //! false on any failure.
    bool createINSManager();
    //! Deactivates the servant in the INS adapter when it was activated.
    void deactivate();

    // ---- master and slave managers (ManagerServantSlaves.cpp) --------------
    //! The slave's start: looks up the master at "corba.master_manager"
    //! and registers with it; a failure is logged and leaves it alone.
    void registerWithMaster();
    //! The manager at "<host>:<port>" (its corbaloc address with
    //! "manager.name"); nil when none answers. The caller owns it.
    Manager_ptr findManager(const char* host_port);
    //! create_component of a request whose "manager=" parameter (its
    //! separator at pos) names the manager that creates the component.
    RTC::RTObject_ptr createOnManager(const std::string& request, std::string::size_type pos);
    //! Starts a manager daemon at the port, only for a numeric port on
    //! this host, and waits for it to answer; nil when none does.
    Manager_ptr startManager(const std::string& host, const std::string& port,
                             const std::string& host_port);
    //! get_components and get_component_profiles: the own answer (own),
    //! then what each listed slave answers within the collection's bound;
    //! a slave that fails or times out is dropped from the list. A request
    //! of a collection that already passed through this manager (a ring of
    //! managers) gets nothing.
    void collectComponents(RTC::RTCList& list, const std::function<void(RTC::RTCList&)>& own);
    void collectProfiles(RTC::ComponentProfileList& list,
                         const std::function<void(RTC::ComponentProfileList&)>& own);
    template <class List, class Operation>
    void collect(List& result, const std::function<void(List&)>& own, Operation op);
    //! Why mgr may not be listed as a slave (role "slave") or a master:
    //! it is this manager, or listed in the other role. Null when it may.
    const char* refusalAsPeer(Manager_ptr mgr, const char* role);
    //! True, logged as "<call> refused: the manager is shutting down.",
    //! once the manager's shutdown has begun: for requests that would
    //! start long work.
    bool refusedInShutdown(const char* call);
    //! True, logged, for a reference too long to be kept in a list of
    //! managers (over RTC::reply_bounds::kMaxReference bytes).
    bool refusedAsTooLong(Manager_ptr mgr, const char* op);
    //! A list addition or removal of the master or slave list.
    RTC::ReturnCode_t addManager(ManagerList& list, plinth::Mutex& mutex, Manager_ptr mgr,
                                 const char* op, const char* what);
    RTC::ReturnCode_t removeManager(ManagerList& list, plinth::Mutex& mutex, Manager_ptr mgr,
                                    const char* op, const char* what);

    RTC::Logger m_logger;
    RTC::Manager& m_manager;
    Manager_var m_selfRef;
    ManagerList m_masterList;
    //! Guards m_masterList; never held across a call to another manager.
    plinth::Mutex m_masterListMutex;
    ManagerList m_slaveList;
    //! Guards m_slaveList; never held across a call to another manager.
    //! Taken after m_masterListMutex when both are held (leaveGroup).
    plinth::Mutex m_slaveListMutex;
    //! The collections this manager serves now, by their marks' tokens.
    std::vector<std::uint64_t> m_collections;
    //! Guards m_collections only; never held across a call.
    std::mutex m_collectionsMutex;
    //! Written during construction only.
    bool m_masterFlag;
    //! The ports that a daemon is being started at now (startManager),
    //! and how many daemons were started in all; guarded by
    //! m_startsMutex, which is held only to look at or change them.
    std::vector<std::string> m_startingPorts;
    std::size_t m_daemonsStarted = 0;
    std::mutex m_startsMutex;
  };
}

#endif
