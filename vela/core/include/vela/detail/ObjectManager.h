#ifndef VELA_OBJECTMANAGER_H
#define VELA_OBJECTMANAGER_H

// A thread-safe registry of objects found again by an identifier: the
// manager's component factories, execution-context factories and live
// components, the module manager's modules, a component's ports.
//
// It holds plain pointers in registration order, keeps them unique as the
// predicate sees it, and never creates or deletes the objects: whoever
// registers an object frees it after unregistering it. A pointer returned by
// find or getObjects stays valid only as long as its owner keeps the object.
//
// Predicate must be constructible from const Identifier& and from Object*,
// and callable with an Object* (true when the object answers to what the
// predicate was made from).

#include <plinth/Guard.h>
#include <plinth/Mutex.h>

#include <algorithm>
#include <vector>

template <typename Identifier, typename Object, typename Predicate>
class ObjectManager
{
public:
  using ObjectVector = std::vector<Object*>;
  using ObjectVectorItr = typename ObjectVector::iterator;
  using ObjectVectorConstItr = typename ObjectVector::const_iterator;

  ObjectManager() = default;
  ~ObjectManager() = default;
  ObjectManager(const ObjectManager&) = delete;
  ObjectManager& operator=(const ObjectManager&) = delete;

  // Appends obj unless an object equal to it (as the predicate made from obj
  // sees it) is registered already; then the list is unchanged.
  bool registerObject(Object* obj)
  {
    plinth::Guard<plinth::Mutex> guard(m_objects.m_mutex);
    ObjectVector& list = m_objects.m_obj;
    if (std::find_if(list.begin(), list.end(), Predicate(obj)) != list.end())
      {
        return false;
      }
    list.push_back(obj);
    return true;
  }

  // Takes the first object that answers to id out of the list and hands it
  // back; null when none does.
  Object* unregisterObject(const Identifier& id)
  {
    plinth::Guard<plinth::Mutex> guard(m_objects.m_mutex);
    ObjectVector& list = m_objects.m_obj;
    const ObjectVectorItr it = std::find_if(list.begin(), list.end(), Predicate(id));
    if (it == list.end())
      {
        return nullptr;
      }
    Object* obj = *it;
    list.erase(it);
    return obj;
  }

  // Takes exactly obj (compared by address, never dereferenced) out of the
  // list; false when it is not there. Of several threads that try to take
  // the same object, one succeeds.
  bool removeObject(const Object* obj)
  {
    plinth::Guard<plinth::Mutex> guard(m_objects.m_mutex);
    ObjectVector& list = m_objects.m_obj;
    const ObjectVectorItr it = std::find(list.begin(), list.end(), obj);
    if (it == list.end())
      {
        return false;
      }
    list.erase(it);
    return true;
  }

  // Whether obj itself (compared by address) is registered.
  bool hasObject(const Object* obj) const
  {
    plinth::Guard<plinth::Mutex> guard(m_objects.m_mutex);
    const ObjectVector& list = m_objects.m_obj;
    return std::find(list.begin(), list.end(), obj) != list.end();
  }

  // The first object that answers to id, or null.
  Object* find(const Identifier& id) const
  {
    plinth::Guard<plinth::Mutex> guard(m_objects.m_mutex);
    const ObjectVector& list = m_objects.m_obj;
    const ObjectVectorConstItr it = std::find_if(list.begin(), list.end(), Predicate(id));
    return it == list.end() ? nullptr : *it;
  }

  // A copy of the list in registration order.
  ObjectVector getObjects() const
  {
    plinth::Guard<plinth::Mutex> guard(m_objects.m_mutex);
    return m_objects.m_obj;
  }

  // Calls p with every object in list order, under the lock; returns p with
  // what it gathered.
  template <class Pred>
  Pred for_each(Pred p)
  {
    plinth::Guard<plinth::Mutex> guard(m_objects.m_mutex);
    return std::for_each(m_objects.m_obj.begin(), m_objects.m_obj.end(), p);
  }

protected:
  struct Objects
  {
    // Guards m_obj; every operation holds it for its whole run, predicate
    // and visitor calls included.
    mutable plinth::Mutex m_mutex;
    ObjectVector m_obj;
  };
  Objects m_objects;
};

#endif
