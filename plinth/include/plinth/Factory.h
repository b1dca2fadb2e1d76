#ifndef PLINTH_FACTORY_H
#define PLINTH_FACTORY_H

#include <plinth/Export.h>
#include <plinth/Singleton.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plinth
{
  //! Creator function of a concrete class C: a new default-constructed C,
  //! handed out as a pointer to its abstract product class P.
  template <class AbstractClass, class ConcreteClass>
  AbstractClass* Creator()
  {
    return new ConcreteClass();
  }

  /*!
   * Destructor function of a concrete class C: deletes the object and sets
   * the pointer to null when the object is a C (or derives from it); leaves
   * a null pointer and an object of any other class alone, so that a factory
   * can offer one object to every destructor it holds. The product class
   * needs a virtual destructor.
   */
  template <class AbstractClass, class ConcreteClass>
  void Destructor(AbstractClass*& obj)
  {
    if (obj == nullptr)
      {
        return;
      }
    if (dynamic_cast<ConcreteClass*>(obj) == nullptr)
      {
        return;
      }
    delete obj;
    obj = nullptr;
  }

  /*!
   * A registry that maps identifiers to a creator and a destructor function
   * of one abstract product class, so that objects can be made and given
   * back by name without knowing their concrete classes.
   *
   * The registry's own map is guarded: registration (module loading) may
   * run while other threads create and delete objects. Creator and
   * destructor functions are called with no lock held, so they may use this
   * factory themselves.
   *
   * Objects made through the factory belong to the caller, who returns them
   * through deleteObject; neither removing an entry nor destroying the
   * factory touches them.
   */
  template <class AbstractClass, typename Identifier = std::string,
            typename Compare = std::less<Identifier>, typename CreatorFunc = AbstractClass* (*)(),
            typename DestructorFunc = void (*)(AbstractClass*&)>
  class PLINTH_API Factory
  {
  public:
    enum ReturnCode : int
    {
      FACTORY_SUCCESS = 0,
      FACTORY_ID_EXISTS = 2,    //!< registered already; its entry is kept
      FACTORY_ID_UNKNOWN = 3,   //!< not registered
      FACTORY_NULL_FUNCTION = 4 //!< a null creator or destructor; nothing stored
    };

    struct FactoryEntry
    {
      FactoryEntry() = default;
      FactoryEntry(CreatorFunc creatorFunc, DestructorFunc destructorFunc)
        : creator(creatorFunc),
          destructor(destructorFunc)
      {
      }
      CreatorFunc creator{};
      DestructorFunc destructor{};
    };

    Factory() = default;
    ~Factory() = default;

    Factory(const Factory& other) : m_objects(other.copyEntries()) {}

    Factory(Factory&& other)
    {
      std::lock_guard<std::mutex> guard(other.m_mutex);
      m_objects = std::move(other.m_objects);
    }

    Factory& operator=(const Factory& other)
    {
      if (this != &other)
        {
          FactoryMap entries = other.copyEntries();
          std::lock_guard<std::mutex> guard(m_mutex);
          m_objects.swap(entries);
        }
      return *this;
    }

    Factory& operator=(Factory&& other)
    {
      if (this != &other)
        {
          std::scoped_lock guard(m_mutex, other.m_mutex);
          m_objects = std::move(other.m_objects);
        }
      return *this;
    }

    //! Whether the identifier is registered.
    bool hasFactory(const Identifier& id) const
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      return m_objects.count(id) != 0;
    }

    //! Every registered identifier once, in the identifier order.
    std::vector<Identifier> getIdentifiers() const
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      std::vector<Identifier> ids;
      ids.reserve(m_objects.size());
      for (const auto& entry : m_objects)
        {
          ids.push_back(entry.first);
        }
      return ids;
    }

    /*!
     * Registers the pair of functions under the identifier. A null function
     * is refused before the identifier is looked at, so it gives
     * FACTORY_NULL_FUNCTION even for a registered identifier.
     */
    ReturnCode addFactory(const Identifier& id, CreatorFunc creator, DestructorFunc destructor)
    {
      if (!creator || !destructor)
        {
          return FACTORY_NULL_FUNCTION;
        }
      std::lock_guard<std::mutex> guard(m_mutex);
      if (!m_objects.emplace(id, FactoryEntry(creator, destructor)).second)
        {
          return FACTORY_ID_EXISTS;
        }
      return FACTORY_SUCCESS;
    }

    //! Takes the identifier's entry back; objects made through it live on.
    ReturnCode removeFactory(const Identifier& id)
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_objects.erase(id) == 0)
        {
          return FACTORY_ID_UNKNOWN;
        }
      return FACTORY_SUCCESS;
    }

    //! What the identifier's creator returns, or null for an unknown
    //! identifier. An exception from the creator reaches the caller.
    AbstractClass* createObject(const Identifier& id)
    {
      CreatorFunc creator{};
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_objects.find(id);
        if (it == m_objects.end())
          {
            return nullptr;
          }
        creator = it->second.creator;
      }
      return creator();
    }

    //! Hands the object to the identifier's destructor; does nothing for an
    //! unknown identifier.
    void deleteObject(const Identifier& id, AbstractClass*& obj)
    {
      DestructorFunc destructor{};
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_objects.find(id);
        if (it == m_objects.end())
          {
            return;
          }
        destructor = it->second.destructor;
      }
      destructor(obj);
    }

    /*!
     * Offers the object to every registered destructor in identifier order,
     * each with the same pointer. With destructors that ignore null and
     * foreign objects (as Destructor does), the first entry whose class the
     * object is deletes it and nulls the pointer; an object that no entry
     * takes stays alive and the pointer keeps its value.
     */
    void deleteObject(AbstractClass*& obj)
    {
      std::vector<DestructorFunc> destructors;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        destructors.reserve(m_objects.size());
        for (const auto& entry : m_objects)
          {
            destructors.push_back(entry.second.destructor);
          }
      }
      for (auto& destructor : destructors)
        {
          destructor(obj);
        }
    }

  protected:
    typedef std::map<Identifier, FactoryEntry, Compare> FactoryMap;

  private:
    FactoryMap copyEntries() const
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      return m_objects;
    }

    mutable std::mutex m_mutex; //!< guards m_objects; never held while a creator or destructor runs
    FactoryMap m_objects;       //!< at most one entry per identifier
  };

  /*!
   * The one factory of a product class in the process, reached through
   * instance(). The runtime library, the program and every loaded module
   * share it, provided the product class has default visibility (a class
   * hidden in one library gets a registry of its own there).
   */
  template <class AbstractClass, typename Identifier = std::string,
            typename Compare = std::less<Identifier>, typename CreatorFunc = AbstractClass* (*)(),
            typename DestructorFunc = void (*)(AbstractClass*&)>
  class PLINTH_API GlobalFactory
    : public Factory<AbstractClass, Identifier, Compare, CreatorFunc, DestructorFunc>,
      public Singleton<
        GlobalFactory<AbstractClass, Identifier, Compare, CreatorFunc, DestructorFunc>>
  {
  private:
    friend class Singleton<GlobalFactory>;

    GlobalFactory() = default;
    ~GlobalFactory() = default;
    GlobalFactory(const GlobalFactory&) = delete;
    GlobalFactory& operator=(const GlobalFactory&) = delete;
  };
}

#endif
