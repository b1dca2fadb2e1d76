#ifndef VELA_NAMINGMANAGER_H
#define VELA_NAMINGMANAGER_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/OrbAccess.h>
#include <vela/detail/NamingBase.h>
#include <vela/detail/SettingReader.h>

#include <plinth/Mutex.h>

#include <omniORB4/CORBA.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace RTC
{
  class Manager;

  /*!
   * The name servers of the process and what it published in them.
   *
   * Name servers are registered once, in order, and never removed: a
   * server that cannot be reached, or stops answering, stays listed
   * without a binding object and update() retries it. Component and
   * manager names are remembered from their first bind until they are
   * unbound, so that a server that connects later gets all of them.
   *
   * What it binds: a component only under names whose last part has the
   * kind "rtc", an object only when it has a reference, never under a
   * name it remembers for another object, and never over a binding that
   * another live object holds. What it unbinds: only names it bound on
   * that server, while they still hold the object it bound; a
   * name that cannot be unbound because the server is away or fails is
   * unbound when update() reaches the server again. Every call to a name
   * server carries a call time-out (3 s), so a server that does not answer
   * is dropped, not waited for.
   *
   * Locks, always taken in this order:
   * - m_namesMutex: the server list, its binding objects and each server's
   *   bound and to-unbind names; held for each whole operation that visits
   *   the servers (binding, unbinding, update), which also makes those the
   *   only writers of the two name lists. The calls to the name servers run
   *   under it, so a slow server delays the other naming operations for up
   *   to the call time-out.
   * - m_compNamesMutex, m_mgrNamesMutex: their lists; taken innermost, by a
   *   writer (inside m_namesMutex) and by a reader that does not hold
   *   m_namesMutex (getObjects, unbindAll), never across a remote call.
   */
  class VELA_API NamingManager
  {
  public:
    //! With the manager's ORB and configuration (defined beside the
    //! manager, which it adapts: see vela/manager).
    explicit NamingManager(Manager* manager);
    //! With the ORB it binds through and the reader of the keys it reads
    //! ("naming.update.rebind", "corba.nameservice.replace_endpoint").
    NamingManager(OrbAccess& orb, SettingReader setting);
    //! Deletes the entries and binding objects; unbinds nothing.
    virtual ~NamingManager();

    NamingManager(const NamingManager&) = delete;
    NamingManager& operator=(const NamingManager&) = delete;

    /*!
     * Connects to a name server of a method ("corba" is the only one) and
     * lists it, also when it cannot be reached.
     */
    void registerNameServer(const char* method, const char* name_server);
    //! Binds the component under name on every connected server and
    //! remembers the name.
    void bindObject(const char* name, const RTObject_impl* rtobj);
    //! Binds the manager servant under name on every connected server and
    //! remembers the name.
    void bindObject(const char* name, const Vela::ManagerServant* mgr);
    /*!
     * The timer's periodic pass: re-binds the component names when
     * "naming.update.rebind" is on, drops servers that stopped answering
     * and reconnects the others, which then get every remembered name.
     */
    void update();
    //! Unbinds name on every connected server and forgets it.
    void unbindObject(const char* name);
    //! unbindObject of name only when it is remembered as rtobj's name: a
    //! name that was refused to rtobj may be another object's.
    void unbindObject(const char* name, const RTObject_impl* rtobj);
    //! Unbinds every remembered component and manager name.
    void unbindAll();
    //! The components of the remembered names, in binding order (one entry
    //! per name).
    std::vector<RTObject_impl*> getObjects();

  protected:
    //! One name server.
    class Names
    {
    public:
      Names(const char* meth, const char* name_server, NamingBase* name_obj)
        : method(meth),
          nameserver(name_server),
          naming(name_obj)
      {
      }
      Names(const Names&) = delete;
      Names& operator=(const Names&) = delete;

      std::string method;
      std::string nameserver;
      //! Null while the server is not connected.
      std::unique_ptr<NamingBase> naming;
      //! The names this process bound there, each with the reference it
      //! bound.
      std::map<std::string, CORBA::Object_var> bound;
      //! Names to unbind there when the server is reached again, each with
      //! the reference that was bound.
      std::map<std::string, CORBA::Object_var> unbindLater;
    };

    //! One bound component name.
    struct Comps
    {
      Comps(const char* n, const RTObject_impl* obj) : name(n), rtobj(obj) {}
      std::string name;
      const RTObject_impl* rtobj; //!< not owned
    };

    //! One bound manager name.
    struct Mgr
    {
      Mgr(const char* n, const Vela::ManagerServant* obj) : name(n), mgr(obj) {}
      std::string name;
      const Vela::ManagerServant* mgr; //!< not owned
    };

    //! A binding object of method connected to name_server, or null; never
    //! raises.
    NamingBase* createNamingObj(const char* method, const char* name_server);
    //! Binds every remembered component name there; a refused name is
    //! logged, a failure of the server passes.
    void bindCompsTo(Names& ns);
    //! Binds every remembered manager name there, as bindCompsTo.
    void bindMgrsTo(Names& ns);
    //! Unbinds there the names left to unbind; failures of the server pass.
    void unbindLaterOn(Names& ns);
    //! Whether name is remembered for an object other than object; logs
    //! when it is. With m_namesMutex held.
    bool takenByAnother(const char* name, const void* object);
    //! Whether the object of name has a reference; logs when it has not.
    bool hasReference(const char* name, CORBA::Object_ptr ref);
    //! bindOn on every connected server; a server that fails is dropped.
    void bindOnEach(const char* name, CORBA::Object_ptr ref,
                    const std::function<void(NamingBase&)>& bind);
    //! Runs bind on the server and records the name as bound there; a
    //! refused name is logged, a failure of the server passes.
    void bindOn(Names& names, const std::string& name, CORBA::Object_ptr ref,
                const std::function<void(NamingBase&)>& bind);
    //! Deletes the server's binding object; update() connects it again.
    void dropServer(Names& names);
    // The four below change a name list; called with m_namesMutex held.
    void registerCompName(const char* name, const RTObject_impl* rtobj);
    void registerMgrName(const char* name, const Vela::ManagerServant* mgr);
    void unregisterCompName(const char* name);
    void unregisterMgrName(const char* name);
    //! Tries to connect a listed server again and publishes every
    //! remembered name there; with m_namesMutex held.
    void retryConnection(Names* ns);

    std::vector<std::unique_ptr<Names>> m_names;
    //! Guards m_names and the binding objects; see the class comment.
    plinth::Mutex m_namesMutex;
    std::vector<std::unique_ptr<Comps>> m_compNames;
    //! Guards m_compNames; innermost.
    plinth::Mutex m_compNamesMutex;
    std::vector<std::unique_ptr<Mgr>> m_mgrNames;
    //! Guards m_mgrNames; innermost.
    plinth::Mutex m_mgrNamesMutex;
    OrbAccess& m_orb;
    SettingReader m_setting;
    Logger m_logger;
  };
}

#endif
