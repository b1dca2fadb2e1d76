// The manager's registered components, the gate that creations pass, the
// queue of components that finished by themselves and the contexts they
// left to be released later. Internal to the manager.

#ifndef VELA_MANAGER_COMPONENT_REGISTRY_H
#define VELA_MANAGER_COMPONENT_REGISTRY_H

#include <vela/ComponentRef.h>
#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/detail/ObjectManager.h>

#include <plinth/Mutex.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace RTC
{
  class ExecutionContextBase;

  /*!
   * Locks, each taken alone except where noted:
   * - the registry's own lock (ObjectManager): the component list; a
   *   component's instance name is read, and a lookup takes its hold,
   *   under it.
   * - m_gateMutex: the creations in progress and whether the gate is
   *   closed.
   * - m_finishedMutex (recursive): the finished queue; taken before the
   *   registry's lock (queueFinished tests registration under it), never
   *   held while a component is deleted.
   * - m_retiredMutex: the retired contexts; never held while one is
   *   released.
   */
  class ComponentRegistry
  {
  public:
    explicit ComponentRegistry(Logger& logger);
    ComponentRegistry(const ComponentRegistry&) = delete;
    ComponentRegistry& operator=(const ComponentRegistry&) = delete;

    // ---- the registry: it holds every component it lists ----------------
    //! False, and no hold taken, when the instance name is registered.
    bool add(RTObject_impl* comp);
    //! Exactly comp (another of the same name stays); false when absent.
    bool remove(RTObject_impl* comp);
    bool contains(RTObject_impl* comp);
    bool empty();
    //! The component of that instance name, held; empty when none.
    ComponentRef find(const std::string& instanceName);
    std::vector<RTObject_impl*> list();
    std::vector<ComponentRef> held();
    std::vector<RTObject_var> references();

    // ---- the creation gate -------------------------------------------------
    //! Counts a creation in progress; false, logged with what, once closed.
    bool enter(const char* what);
    void leave();
    //! Refuses further creations and waits, at most 10 s, for those running.
    void close();

    //! A pass through the gate for the length of a scope.
    class Pass
    {
    public:
      Pass(ComponentRegistry& registry, const char* what)
        : m_registry(registry),
          m_entered(registry.enter(what))
      {
      }
      ~Pass()
      {
        if (m_entered)
          {
            m_registry.leave();
          }
      }
      Pass(const Pass&) = delete;
      Pass& operator=(const Pass&) = delete;
      explicit operator bool() const { return m_entered; }

    private:
      ComponentRegistry& m_registry;
      bool m_entered;
    };

    // ---- the bound on components ------------------------------------------
    //! Takes a place for one more component while fewer than most are
    //! registered or being made; false otherwise.
    bool takePlace(std::size_t most);
    //! Gives a place taken back (the creation is over: its component is
    //! registered by now, or there is none).
    void givePlace();

    //! A place for the length of a creation.
    class Place
    {
    public:
      Place(ComponentRegistry& registry, std::size_t most)
        : m_registry(registry),
          m_taken(registry.takePlace(most))
      {
      }
      ~Place()
      {
        if (m_taken)
          {
            m_registry.givePlace();
          }
      }
      Place(const Place&) = delete;
      Place& operator=(const Place&) = delete;
      explicit operator bool() const { return m_taken; }

    private:
      ComponentRegistry& m_registry;
      bool m_taken;
    };

    // ---- components that finished by themselves ---------------------------
    //! Queues a registered component once (held by the queue); others are
    //! ignored.
    void queueFinished(RTObject_impl* comp);
    //! The first queued component, taken out; empty when none is queued.
    ComponentRef takeFinished();
    //! Drops the queue's hold on comp, if it has one.
    void dropFinished(const ComponentRef& comp);
    void clearFinished();
    std::size_t finishedCount();

    // ---- contexts released later ------------------------------------------
    void retire(ExecutionContextBase* ec);
    //! Releases those whose threads are not the caller's; keeps the others.
    void releaseRetired();

  private:
    Logger& m_logger;
    //! Keyed by instance name (unique); each entry holds its component.
    ObjectManager<std::string, RTObject_impl, Manager::InstanceName> m_components;

    //! Creations that hold a place; guarded by m_placesMutex, which is
    //! taken before the registry's own lock (to count the registered).
    std::size_t m_placesTaken = 0;
    std::mutex m_placesMutex;

    std::mutex m_gateMutex;
    std::condition_variable m_gateIdle; //!< told when m_inFlight drops to 0
    int m_inFlight = 0;
    bool m_gateClosed = false;

    plinth::Mutex m_finishedMutex;
    std::vector<ComponentRef> m_finished;

    std::mutex m_retiredMutex;
    std::vector<ExecutionContextBase*> m_retired;
  };
}

#endif
