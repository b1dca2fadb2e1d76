#ifndef PLINTH_GUARD_H
#define PLINTH_GUARD_H

#include <plinth/Export.h>
#include <plinth/Mutex.h>

namespace plinth
{
  //! Holds a lock on a mutex for the life of the guard.
  template <class MutexType>
  class PLINTH_API Guard
  {
  public:
    explicit Guard(MutexType& mutex) : m_mutex(mutex) { m_mutex.lock(); }

    ~Guard() { m_mutex.unlock(); }

    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    MutexType& m_mutex;
  };

  extern template class Guard<Mutex>;
}

#endif
