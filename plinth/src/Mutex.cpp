#include <plinth/Condition.h>
#include <plinth/Guard.h>
#include <plinth/Mutex.h>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

namespace plinth
{
  template class Guard<Mutex>;
  template class Condition<Mutex>;

  namespace
  {
    // The kernel's thread id: unlike pthread_t it is not handed to a new
    // thread as soon as the old one ends, so a stale owner is not mistaken
    // for the caller.
    pid_t selfId()
    {
      static thread_local const pid_t id = ::gettid();
      return id;
    }
  }

  // A plain robust system mutex with the recursion kept here, so that an
  // unlock by a thread that does not hold it never reaches the system
  // mutex, and a holder that ends without unlocking is detected by the
  // system (robust list) instead of blocking every later locker.
  struct Mutex::Core
  {
    Core()
    {
      pthread_mutexattr_t attr;
      ::pthread_mutexattr_init(&attr);
      ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
      ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      ::pthread_mutex_init(&handle, &attr);
      ::pthread_mutexattr_destroy(&attr);
    }

    ~Core() { ::pthread_mutex_destroy(&handle); }

    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    pthread_mutex_t handle;
    std::atomic<pid_t> owner{0}; //!< kernel id of the holder, 0 when free
    unsigned long depth = 0;     //!< lock levels; touched only by the holder
  };

  namespace
  {
    // Named mutexes of this process. Never destroyed, so that a named mutex
    // with static storage in any library may outlive every other static.
    struct NameTable
    {
      std::mutex lock; //!< guards entries
      struct Entry
      {
        void* core;
        unsigned long users;
      };
      std::map<std::string, Entry> entries;
    };

    NameTable& nameTable()
    {
      static NameTable* table = new NameTable;
      return *table;
    }
  }

  Mutex::Mutex(const char* name) : m_core(nullptr)
  {
    if (name == nullptr || *name == '\0')
      {
        m_core = new Core;
        return;
      }
    m_name = name;
    NameTable& table = nameTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.entries.find(m_name);
    if (it == table.entries.end())
      {
        it = table.entries.emplace(m_name, NameTable::Entry{new Core, 0}).first;
      }
    ++it->second.users;
    m_core = static_cast<Core*>(it->second.core);
  }

  Mutex::~Mutex()
  {
    if (m_name.empty())
      {
        delete m_core;
        return;
      }
    NameTable& table = nameTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.entries.find(m_name);
    if (it != table.entries.end() && --it->second.users == 0)
      {
        delete static_cast<Core*>(it->second.core);
        table.entries.erase(it);
      }
  }

  void Mutex::lock()
  {
    const pid_t self = selfId();
    if (m_core->owner.load(std::memory_order_relaxed) == self)
      {
        ++m_core->depth;
        return;
      }
    if (::pthread_mutex_lock(&m_core->handle) == EOWNERDEAD)
      {
        // The holder ended while holding it; take it over.
        ::pthread_mutex_consistent(&m_core->handle);
      }
    m_core->owner.store(self, std::memory_order_relaxed);
    m_core->depth = 1;
  }

  void Mutex::unlock()
  {
    if (m_core->owner.load(std::memory_order_relaxed) != selfId())
      {
        return;
      }
    if (--m_core->depth == 0)
      {
        m_core->owner.store(0, std::memory_order_relaxed);
        ::pthread_mutex_unlock(&m_core->handle);
      }
  }
}
