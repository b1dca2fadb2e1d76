#ifndef VELA_USEGATE_H
#define VELA_USEGATE_H

#include <vela/Export.h>

#include <condition_variable>
#include <mutex>

namespace RTC
{
  /*!
   * Counts the operations that use an object another one owns (a servant
   * that the ORB may still call while its owner goes), so that the owner
   * can shut the gate and wait until the last use has returned. Uses may
   * nest on one thread; shutting the gate from inside a use would wait for
   * ever.
   */
  class VELA_API UseGate
  {
  public:
    UseGate() = default;
    UseGate(const UseGate&) = delete;
    UseGate& operator=(const UseGate&) = delete;

    //! One use for the life of the object; false, holding nothing, once
    //! the gate is shut.
    class Use
    {
    public:
      explicit Use(UseGate& gate) : m_gate(gate), m_held(gate.enter()) {}
      ~Use()
      {
        if (m_held)
          {
            m_gate.leave();
          }
      }
      Use(const Use&) = delete;
      Use& operator=(const Use&) = delete;
      explicit operator bool() const { return m_held; }

    private:
      UseGate& m_gate;
      bool m_held;
    };

    //! Refuses new uses and waits until none is left.
    void shut()
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_shut = true;
      m_idle.wait(lock, [this] { return m_users == 0; });
    }

  private:
    bool enter()
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_shut)
        {
          return false;
        }
      ++m_users;
      return true;
    }
    void leave()
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (--m_users == 0)
        {
          m_idle.notify_all();
        }
    }

    std::mutex m_mutex; //!< guards m_users and m_shut
    std::condition_variable m_idle;
    int m_users = 0;
    bool m_shut = false;
  };
}

#endif
