#ifndef VELA_LISTENERHOLDER_H
#define VELA_LISTENERHOLDER_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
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
   * Notification takes a copy of the list under the holder's lock and calls
   * the listeners with no lock held, so a listener may do anything,
   * including calling other ports or changing this holder (itself
   * included), and registration on another thread never waits for a
   * listener. An entry removed during a notification is not called any
   * more in it (unless its call had begun), and an entry added is called
   * from the next one on.
   *
   * Removal and a running call: the copy shares the ownership of an
   * auto-clean listener, so one removed while a notification may still
   * reach it is deleted when the last such notification ends, never under
   * a running call. For a listener that stays its caller's, removeListener
   * returns once no notification on another thread can reach it any more
   * (one on the removing thread itself is not waited for), so the caller
   * may delete it then.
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

    //! Lets go of the auto-clean listeners still registered, in list order
    //! (each is deleted at once: no notification runs on a holder that
    //! goes).
    virtual ~ListenerHolder()
    {
      std::vector<Entry> listeners;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        listeners.swap(m_listeners);
        m_count.store(0, std::memory_order_relaxed);
      }
      for (Entry& entry : listeners)
        {
          entry.listener.reset();
        }
    }

    //! Appends an entry; a null listener is refused.
    void addListener(Listener* listener, bool autoclean)
    {
      if (listener == nullptr)
        {
          return;
        }
      std::shared_ptr<Listener> held = autoclean
                                         ? std::shared_ptr<Listener>(listener)
                                         : std::shared_ptr<Listener>(listener, [](Listener*) {});
      std::lock_guard<std::mutex> lock(m_mutex);
      m_listeners.push_back(Entry{std::move(held), listener, autoclean, ++m_lastSerial});
      m_count.store(m_listeners.size(), std::memory_order_relaxed);
    }

    /*!
     * Removes the first entry of the listener; nothing happens when the
     * listener is not registered. An auto-clean listener is deleted once
     * no notification can reach it any more (at once when none runs); for
     * another listener this waits until no notification on another thread
     * can reach it.
     */
    void removeListener(Listener* listener)
    {
      std::shared_ptr<Listener> removed; // let go of after the lock
      std::unique_lock<std::mutex> lock(m_mutex);
      auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                             [&](const Entry& e) { return e.raw == listener; });
      if (it == m_listeners.end())
        {
          return;
        }
      const bool autoclean = it->autoclean;
      const unsigned long serial = it->serial;
      removed = std::move(it->listener);
      m_listeners.erase(it);
      m_count.store(m_listeners.size(), std::memory_order_relaxed);
      if (!autoclean)
        {
          const std::thread::id self = std::this_thread::get_id();
          m_idle.wait(lock, [&] {
            return std::none_of(m_running.begin(), m_running.end(), [&](const Running* r) {
              return r->thread != self && r->reaches(serial);
            });
          });
        }
      lock.unlock();
      removed.reset();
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
      Running running(*this);
      if (running.snapshot.empty())
        {
          return;
        }
      for (std::size_t i = 0; i < running.snapshot.size(); ++i)
        {
          const Entry& entry = running.snapshot[i];
          if (!running.advance(i))
            {
              continue; // removed meanwhile
            }
          (*entry.listener)(args...);
        }
    }

  private:
    struct Entry
    {
      //! Owns an auto-clean listener (shared with running notifications);
      //! a caller's listener is held with a deleter that does nothing.
      std::shared_ptr<Listener> listener;
      Listener* raw;
      bool autoclean;
      unsigned long serial; //!< tells two entries of one listener apart
    };

    /*!
     * One running notification: its copy of the list and how far it has
     * come, listed in the holder while it runs, so that removal can tell
     * whether it may still reach an entry.
     */
    struct Running
    {
      explicit Running(ListenerHolder& holder_)
        : holder(holder_),
          thread(std::this_thread::get_id())
      {
        std::lock_guard<std::mutex> lock(holder.m_mutex);
        snapshot = holder.m_listeners;
        holder.m_running.push_back(this);
      }
      ~Running()
      {
        {
          std::lock_guard<std::mutex> lock(holder.m_mutex);
          holder.m_running.erase(std::find(holder.m_running.begin(), holder.m_running.end(), this));
        }
        holder.m_idle.notify_all();
        // The copy goes here, with no lock held: the last holder of a
        // removed auto-clean listener deletes it.
      }
      Running(const Running&) = delete;
      Running& operator=(const Running&) = delete;

      //! Moves on to entry i; false when it has been removed meanwhile.
      bool advance(std::size_t i)
      {
        bool registered = false;
        {
          std::lock_guard<std::mutex> lock(holder.m_mutex);
          next = i;
          const unsigned long serial = snapshot[i].serial;
          registered = std::any_of(holder.m_listeners.begin(), holder.m_listeners.end(),
                                   [&](const Entry& e) { return e.serial == serial; });
        }
        if (i > 0)
          {
            holder.m_idle.notify_all(); // the entries before it are out of reach
          }
        return registered;
      }

      //! Whether the entry is at or after the current one; m_mutex held.
      bool reaches(unsigned long serial) const
      {
        for (std::size_t i = next; i < snapshot.size(); ++i)
          {
            if (snapshot[i].serial == serial)
              {
                return true;
              }
          }
        return false;
      }

      ListenerHolder& holder;
      const std::thread::id thread;
      std::vector<Entry> snapshot;
      std::size_t next = 0; //!< the entry being called or about to be; guarded by m_mutex
    };

    std::vector<Entry> m_listeners; //!< in registration order
    //! The size of m_listeners, readable without the lock.
    std::atomic<std::size_t> m_count{0};
    //! Guards m_listeners, m_lastSerial, m_running and each running
    //! notification's position; never held while a listener runs or a
    //! listener is deleted.
    mutable std::mutex m_mutex;
    //! Signalled when a notification moves on or ends.
    std::condition_variable m_idle;
    unsigned long m_lastSerial{0};
    std::vector<Running*> m_running; //!< the notifications running now
  };
}

#endif
