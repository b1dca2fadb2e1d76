#ifndef PLINTH_MUTEX_H
#define PLINTH_MUTEX_H

#include <plinth/Export.h>

#include <string>

namespace plinth
{
  /*!
   * A recursive mutex: the thread that holds it may lock it again and must
   * unlock it as many times as it locked it.
   *
   * A mutex made with a non-empty name shares one lock with every other
   * mutex of the same name in this process, for as long as one of them
   * lives; names do not reach other processes. An unlock by a thread that
   * does not hold the mutex has no effect. When the holder ends without
   * unlocking, the mutex passes to the next thread that locks it.
   */
  class PLINTH_API Mutex
  {
  public:
    //! An unnamed mutex for a null or empty name.
    explicit Mutex(const char* name = nullptr);
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

  private:
    struct Core;
    Core* m_core;
    std::string m_name; //!< empty for an unnamed mutex
  };
}

#endif
