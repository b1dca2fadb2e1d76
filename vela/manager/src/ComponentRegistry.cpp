#include "ComponentRegistry.h"

#include <vela/ExecutionContextBase.h>

#include <plinth/Guard.h>

#include <algorithm>
#include <chrono>

namespace RTC
{
  ComponentRegistry::ComponentRegistry(Logger& logger) : m_logger(logger)
  {
  }

  // ---- the registry ----------------------------------------------------------

  bool ComponentRegistry::add(RTObject_impl* comp)
  {
    // The registry's hold: a registered component stays valid memory for
    // every lookup made under the registry's lock.
    comp->_add_ref();
    if (!m_components.registerObject(comp))
      {
        comp->_remove_ref();
        return false;
      }
    return true;
  }

  bool ComponentRegistry::remove(RTObject_impl* comp)
  {
    if (!m_components.removeObject(comp))
      {
        return false;
      }
    comp->_remove_ref();
    return true;
  }

  bool ComponentRegistry::contains(RTObject_impl* comp)
  {
    return m_components.hasObject(comp);
  }

  bool ComponentRegistry::empty()
  {
    return m_components.getObjects().empty();
  }

  bool ComponentRegistry::takePlace(std::size_t most)
  {
    std::lock_guard<std::mutex> lock(m_placesMutex);
    if (m_components.getObjects().size() + m_placesTaken >= most)
      {
        return false;
      }
    ++m_placesTaken;
    return true;
  }

  void ComponentRegistry::givePlace()
  {
    std::lock_guard<std::mutex> lock(m_placesMutex);
    --m_placesTaken;
  }

  ComponentRef ComponentRegistry::find(const std::string& instanceName)
  {
    ComponentRef found;
    Manager::InstanceName same(instanceName);
    // Held before the registry's lock is released.
    m_components.for_each([&found, &same](RTObject_impl* comp) {
      if (!found && same(comp))
        {
          found = ComponentRef(comp);
        }
    });
    return found;
  }

  std::vector<RTObject_impl*> ComponentRegistry::list()
  {
    return m_components.getObjects();
  }

  std::vector<ComponentRef> ComponentRegistry::held()
  {
    std::vector<ComponentRef> comps;
    m_components.for_each([&comps](RTObject_impl* comp) { comps.emplace_back(comp); });
    return comps;
  }

  std::vector<RTObject_var> ComponentRegistry::references()
  {
    std::vector<RTObject_var> refs;
    // Under the registry's lock a registered component is held by it.
    m_components.for_each(
      [&refs](RTObject_impl* comp) { refs.emplace_back(RTObject::_duplicate(comp->getObjRef())); });
    return refs;
  }

  // ---- the creation gate -------------------------------------------------------

  bool ComponentRegistry::enter(const char* what)
  {
    std::lock_guard<std::mutex> guard(m_gateMutex);
    if (m_gateClosed)
      {
        RTC_ERROR(m_logger, "Refused after shutdown began: %s", what);
        return false;
      }
    ++m_inFlight;
    return true;
  }

  void ComponentRegistry::leave()
  {
    std::lock_guard<std::mutex> guard(m_gateMutex);
    if (--m_inFlight == 0)
      {
        m_gateIdle.notify_all();
      }
  }

  void ComponentRegistry::close()
  {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    m_gateClosed = true;
    // A creation waits at most for a name server or a module's code; the
    // shutdown goes on after this bound whatever happens, and the sweep of
    // the registry runs until it is empty.
    if (!m_gateIdle.wait_for(lock, std::chrono::seconds(10), [this] { return m_inFlight == 0; }))
      {
        RTC_WARN(m_logger, "%d creations still running at shutdown.", m_inFlight);
      }
  }

  // ---- components that finished by themselves -----------------------------------

  void ComponentRegistry::queueFinished(RTObject_impl* comp)
  {
    plinth::Guard<plinth::Mutex> guard(m_finishedMutex);
    if (!m_components.hasObject(comp))
      {
        return;
      }
    if (std::find(m_finished.begin(), m_finished.end(), comp) == m_finished.end())
      {
        m_finished.emplace_back(comp);
      }
  }

  ComponentRef ComponentRegistry::takeFinished()
  {
    plinth::Guard<plinth::Mutex> guard(m_finishedMutex);
    if (m_finished.empty())
      {
        return ComponentRef();
      }
    ComponentRef comp = m_finished.front();
    m_finished.erase(m_finished.begin());
    return comp;
  }

  void ComponentRegistry::dropFinished(const ComponentRef& comp)
  {
    plinth::Guard<plinth::Mutex> guard(m_finishedMutex);
    m_finished.erase(std::remove(m_finished.begin(), m_finished.end(), comp), m_finished.end());
  }

  void ComponentRegistry::clearFinished()
  {
    plinth::Guard<plinth::Mutex> guard(m_finishedMutex);
    m_finished.clear();
  }

  std::size_t ComponentRegistry::finishedCount()
  {
    plinth::Guard<plinth::Mutex> guard(m_finishedMutex);
    return m_finished.size();
  }

  // ---- contexts released later --------------------------------------------------------

  void ComponentRegistry::retire(ExecutionContextBase* ec)
  {
    if (ec == nullptr)
      {
        return;
      }
    std::lock_guard<std::mutex> guard(m_retiredMutex);
    m_retired.push_back(ec);
  }

  void ComponentRegistry::releaseRetired()
  {
    std::vector<ExecutionContextBase*> retired;
    {
      std::lock_guard<std::mutex> guard(m_retiredMutex);
      retired.swap(m_retired);
    }
    std::vector<ExecutionContextBase*> kept;
    for (ExecutionContextBase* ec : retired)
      {
        if (!ec->mayBeDestroyedHere())
          {
            kept.push_back(ec);
            continue;
          }
        // Deleted once no request runs in it (waited for within its
        // bound); the destructor waits for the pass in progress and joins
        // the context's thread.
        ec->release(true);
      }
    if (!kept.empty())
      {
        std::lock_guard<std::mutex> guard(m_retiredMutex);
        m_retired.insert(m_retired.end(), kept.begin(), kept.end());
      }
  }
}
