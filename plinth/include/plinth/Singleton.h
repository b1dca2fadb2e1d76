#ifndef PLINTH_SINGLETON_H
#define PLINTH_SINGLETON_H

#include <plinth/Export.h>
#include <plinth/Guard.h>
#include <plinth/Mutex.h>

#include <atomic>

namespace plinth
{
  /*!
   * The single object of a class T, made with T's default constructor on
   * the first call of instance() and never destroyed.
   *
   * A class derives from Singleton<T> and, when its constructor is not
   * public, declares Singleton<T> a friend.
   *
   * The instance is one per process across the program, the runtime library
   * and every loaded module, as long as T has default visibility: the
   * template has default visibility, so the compiler makes the static
   * members of each instantiation process-wide unique symbols that the
   * loader binds to one definition, even in libraries loaded with local
   * symbol scope.
   */
  template <class SingletonClass>
  class PLINTH_API Singleton
  {
  public:
    /*!
     * The single object, created on the first call. Threads that call it
     * first at the same time get one and the same object; the pointer is
     * published only once the object is fully built.
     */
    static SingletonClass& instance()
    {
      SingletonClass* obj = m_instance.load(std::memory_order_acquire);
      if (obj == nullptr)
        {
          Guard<Mutex> guard(creationMutex());
          obj = m_instance.load(std::memory_order_relaxed);
          if (obj == nullptr)
            {
              obj = new SingletonClass();
              m_instance.store(obj, std::memory_order_release);
            }
        }
      return *obj;
    }

  protected:
    Singleton() = default;
    ~Singleton() = default;

  private:
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

    /*!
     * Built on first use rather than as a static data member: a module's
     * own static initialisers may call instance() before the module's
     * dynamic initialisation of template statics has run. Never destroyed,
     * so an instance() during the end of the process still finds it.
     */
    static Mutex& creationMutex()
    {
      static Mutex* const mutex = new Mutex();
      return *mutex;
    }

    //! The single object; null until the first instance(). Constant
    //! initialised, so it is null before any code of the process runs.
    static std::atomic<SingletonClass*> m_instance;
  };

  template <class SingletonClass>
  std::atomic<SingletonClass*> Singleton<SingletonClass>::m_instance{nullptr};
}

#endif
