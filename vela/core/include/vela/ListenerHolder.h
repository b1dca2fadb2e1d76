#ifndef VELA_LISTENERHOLDER_H
#define VELA_LISTENERHOLDER_H

#include <plinth/Guard.h>
#include <plinth/Mutex.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace RTC
{
  /*!
   * The listeners of one kind of event, called in registration order.
   *
   * An entry is a listener and its auto-clean flag: an auto-clean listener
   * belongs to the holder, which deletes it when it is removed and when the
   * holder goes; any other listener stays its caller's. A listener may be
   * registered more than once (it is then called once per entry); a null
   * listener is refused.
   *
   * Notification runs under the holder's lock, so registration from another
   * thread waits until every listener of a running notification has been
   * called. The lock admits the notifying thread again, and a notification
   * walks a copy of the list: a listener may add or remove listeners (itself
   * included) while it runs. An entry removed during a notification is not
   * called any more in it, an entry added is called from the next one on,
   * and an auto-clean listener removed during a notification is deleted
   * when that notification ends, never under a running call.
   *
   * An exception from a listener ends the notification: the listeners after
   * it are not called for that event and the exception reaches the caller.
   */
  template <class Listener>
  class ListenerHolder
  {
  public:
    ListenerHolder() = default;
    ListenerHolder(const ListenerHolder&) = delete;
    ListenerHolder& operator=(const ListenerHolder&) = delete;

    //! Deletes the auto-clean listeners still registered, in list order.
    virtual ~ListenerHolder()
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      for (const Entry& entry : m_listeners)
        {
          if (entry.autoclean)
            {
              delete entry.listener;
            }
        }
      m_listeners.clear();
      m_count.store(0, std::memory_order_relaxed);
      for (Listener* listener : m_retired)
        {
          delete listener;
        }
      m_retired.clear();
    }

    //! Appends an entry; a null listener is refused.
    void addListener(Listener* listener, bool autoclean)
    {
      if (listener == nullptr)
        {
          return;
        }
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      m_listeners.push_back(Entry{listener, autoclean, ++m_lastSerial});
      m_count.store(m_listeners.size(), std::memory_order_relaxed);
    }

    /*!
     * Removes the first entry of the listener and deletes the listener when
     * that entry is auto-clean; nothing happens when the listener is not
     * registered.
     */
    void removeListener(Listener* listener)
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
        {
          if (it->listener != listener)
            {
              continue;
            }
          const bool autoclean = it->autoclean;
          m_listeners.erase(it);
          m_count.store(m_listeners.size(), std::memory_order_relaxed);
          if (autoclean)
            {
              if (m_notifying > 0)
                {
                  m_retired.push_back(listener);
                }
              else
                {
                  delete listener;
                }
            }
          return;
        }
    }

    //! True while some listener is registered; one load. A caller may
    //! skip preparing what only listeners would be shown.
    bool hasListeners() const { return m_count.load(std::memory_order_relaxed) != 0; }

  protected:
    //! Calls every registered listener with the arguments, in order.
    template <class... Args>
    void notifyListeners(Args&&... args)
    {
      // A holder without listeners costs one load: the data path fires
      // events for every datum.
      if (m_count.load(std::memory_order_relaxed) == 0)
        {
          return;
        }
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      if (m_listeners.empty())
        {
          return;
        }
      const std::vector<Entry> snapshot(m_listeners);
      Notifying notifying(*this);
      for (const Entry& entry : snapshot)
        {
          if (isRegistered(entry.serial))
            {
              (*entry.listener)(args...);
            }
        }
    }

  private:
    struct Entry
    {
      Listener* listener;
      bool autoclean;
      unsigned long serial; //!< tells two entries of one listener apart
    };

    //! Counts a running notification; the outermost one deletes the
    //! auto-clean listeners removed while it ran.
    class Notifying
    {
    public:
      explicit Notifying(ListenerHolder& holder) : m_holder(holder) { ++m_holder.m_notifying; }
      ~Notifying()
      {
        if (--m_holder.m_notifying == 0)
          {
            for (Listener* listener : m_holder.m_retired)
              {
                delete listener;
              }
            m_holder.m_retired.clear();
          }
      }
      Notifying(const Notifying&) = delete;
      Notifying& operator=(const Notifying&) = delete;
    private:
      ListenerHolder& m_holder;
    };

    bool isRegistered(unsigned long serial) const
    {
      for (const Entry& entry : m_listeners)
        {
          if (entry.serial == serial)
            {
              return true;
            }
        }
      return false;
    }

    std::vector<Entry> m_listeners; //!< in registration order
    //! The size of m_listeners, readable without the lock.
    std::atomic<std::size_t> m_count{0};
    //! Guards every member; held through a whole notification. Recursive,
    //! so a listener may use its own holder.
    mutable plinth::Mutex m_mutex;
    unsigned long m_lastSerial{0};
    int m_notifying{0};               //!< notifications running on the lock's holder
    std::vector<Listener*> m_retired; //!< removed auto-clean listeners waiting for deletion
  };
}

#endif
