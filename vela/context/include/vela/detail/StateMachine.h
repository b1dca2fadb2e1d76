#ifndef VELA_STATEMACHINE_H
#define VELA_STATEMACHINE_H

// The life-cycle state machine that an execution context keeps for each
// participant: a state triple, per-state action tables, and one step per
// pass of the context.

#include <plinth/Guard.h>
#include <plinth/Mutex.h>

#include <vector>

namespace RTC_Utils
{
  //! The state triple of a machine: the current state, the state the
  //! machine started in, and the requested one (equal to curr when no
  //! change is pending).
  template <class State>
  struct StateHolder
  {
    State curr;
    State prev;
    State next;
  };

  /*!
   * A state machine over states that are table indexes (0 to the number of
   * states - 1). Requests (goTo) only set the next state; worker applies
   * them one step at a time, running the exit action of the state left and
   * the entry action of the state entered, or, when nothing is pending, the
   * pre-do, do and post-do actions of the current state.
   *
   * Every read or write of the triple takes m_mutex for that access alone;
   * actions run without it, so an action may call goTo (a request made
   * while an action runs stops the remaining actions of that step).
   * worker itself must not run on two threads at once: the owner
   * serialises steps.
   */
  template <class State, class Listener, class States = StateHolder<State>,
            class Callback = void (Listener::*)(const States&)>
  class StateMachine
  {
  public:
    //! Every action null; the listener and the start state are set
    //! afterwards.
    explicit StateMachine(int num_of_state)
      : m_num(num_of_state),
        m_listener(nullptr),
        m_entry(num_of_state),
        m_predo(num_of_state),
        m_do(num_of_state),
        m_postdo(num_of_state),
        m_exit(num_of_state),
        m_states()
    {
      setNullFunc(m_entry, nullptr);
      setNullFunc(m_predo, nullptr);
      setNullFunc(m_do, nullptr);
      setNullFunc(m_postdo, nullptr);
      setNullFunc(m_exit, nullptr);
    }

    virtual ~StateMachine() = default;

    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    //! The object every action is called on; not owned.
    void setListener(Listener* listener) { m_listener = listener; }

    bool setEntryAction(State state, Callback call_back)
    {
      m_entry[state] = call_back;
      return true;
    }

    bool setDoAction(State state, Callback call_back)
    {
      m_do[state] = call_back;
      return true;
    }

    bool setPostDoAction(State state, Callback call_back)
    {
      m_postdo[state] = call_back;
      return true;
    }

    bool setExitAction(State state, Callback call_back)
    {
      m_exit[state] = call_back;
      return true;
    }

    //! Sets every entry of one action table to call_back.
    void setNullFunc(std::vector<Callback>& table, Callback call_back)
    {
      for (int i = 0; i < m_num; ++i)
        {
          table[i] = call_back;
        }
    }

    //! Sets the whole triple; no action runs.
    void setStartState(const States& states)
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      m_states.curr = states.curr;
      m_states.prev = states.prev;
      m_states.next = states.next;
    }

    //! Requests a change to state; the next step applies it. Whether the
    //! change is allowed is for the caller to decide.
    void goTo(State state)
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      m_states.next = state;
    }

    /*!
     * Requests a change from state from to state to in one step under the
     * lock: only when the machine is in from and no other change is
     * pending (a change to to itself may be asked again). False, and
     * nothing changed, otherwise: a request never overwrites a change that
     * a step has asked for meanwhile (an error, say).
     */
    bool requestChange(State from, State to)
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      if (m_states.curr != from || (m_states.next != m_states.curr && m_states.next != to))
        {
          return false;
        }
      m_states.next = to;
      return true;
    }

    State getState()
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      return m_states.curr;
    }

    bool isIn(State state)
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      return m_states.curr == state;
    }

    //! Whether a change is pending.
    bool need_trans()
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      return m_states.curr != m_states.next;
    }

    //! A copy of the whole triple.
    void sync(States& states)
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      states = m_states;
    }

    void update_curr(State curr)
    {
      plinth::Guard<plinth::Mutex> guard(m_mutex);
      m_states.curr = curr;
    }

    /*!
     * One step: with nothing pending, the pre-do, do and post-do actions of
     * the current state (each only while no change has been requested in
     * the meantime); with a change pending, the exit action of the current
     * state, then, unless that action withdrew the request, the entry
     * action of the new state, after which the new state becomes current.
     */
    void worker()
    {
      States state;
      sync(state);

      if (state.curr == state.next)
        {
          invoke(m_predo[state.curr], state);
          if (need_trans())
            {
              return;
            }
          invoke(m_do[state.curr], state);
          if (need_trans())
            {
              return;
            }
          invoke(m_postdo[state.curr], state);
          return;
        }

      invoke(m_exit[state.curr], state);
      sync(state);
      if (state.curr != state.next)
        {
          state.curr = state.next;
          invoke(m_entry[state.curr], state);
          update_curr(state.curr);
        }
    }

  protected:
    void invoke(Callback call_back, const States& state)
    {
      if (call_back != nullptr && m_listener != nullptr)
        {
          (m_listener->*call_back)(state);
        }
    }

    int m_num;
    Listener* m_listener;
    std::vector<Callback> m_entry;
    std::vector<Callback> m_predo;
    std::vector<Callback> m_do;
    std::vector<Callback> m_postdo;
    std::vector<Callback> m_exit;
    States m_states;
    //! Guards m_states; each access takes it alone, never across an action.
    plinth::Mutex m_mutex;
  };
}

#endif
