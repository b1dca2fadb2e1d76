// What the manager registers for the layers below it, which do not know it:
// the process's ORB access, log source, module host, default component host
// and the remote manager's hooks. Internal to the manager.

#ifndef VELA_MANAGER_PROVIDERS_H
#define VELA_MANAGER_PROVIDERS_H

namespace RTC
{
  class Manager;

  namespace providers
  {
    //! As soon as the manager is made: it is the log source of every logger
    //! made by name from then on, and the host of module managers made
    //! without one.
    void registerEarly(Manager& manager);
    //! Before the ORB step: the remote manager's hooks (the ORB step
    //! installs its collection marks, the servant step makes the servant).
    void registerRemote();
    //! Once the ORB step is over: the manager is the process's ORB access.
    void registerOrb(Manager& manager);
    //! Once the start-up steps are over: the manager is the process's
    //! default component host (the one components made without a host
    //! ask for their context).
    void registerHost(Manager& manager);
    //! At the end of the shutdown, once no request runs and the log files
    //! are closed. The manager itself stays (it lives until the process
    //! ends), so a logger or plug-in made while it was registered keeps
    //! using it safely; what is made afterwards gets the forms with no
    //! manager.
    void clear();
    //! True once clear() has run: the process's manager has shut down.
    bool cleared();
    //! True on the thread that is building the manager object, before it
    //! can register itself (a logger made by name there must not start a
    //! second manager).
    bool buildingOnThisThread();
  }
}

#endif
