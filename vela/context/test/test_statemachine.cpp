// The state machine on its own, with a listener whose actions may request
// changes while they run: which actions a step runs, and how requests made
// before and during a step are applied.

#include <vela/detail/StateMachine.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  enum State
  {
    IDLE,
    BUSY,
    BROKEN,
    STATES
  };
  typedef RTC_Utils::StateHolder<State> Holder;

  class Listener;
  typedef RTC_Utils::StateMachine<State, Listener> Machine;

  // Records "<action> <state of the snapshot>" and runs a hook per action.
  class Listener
  {
  public:
    Listener() : sm(STATES)
    {
      sm.setListener(this);
      sm.setEntryAction(BUSY, &Listener::entry);
      sm.setDoAction(BUSY, &Listener::doAction);
      sm.setPostDoAction(BUSY, &Listener::postDo);
      sm.setExitAction(BUSY, &Listener::exit);
      sm.setEntryAction(BROKEN, &Listener::entry);
      sm.setExitAction(BROKEN, &Listener::exit);
      sm.setStartState(Holder{IDLE, IDLE, IDLE});
    }

    std::vector<std::string> step()
    {
      log.clear();
      sm.worker();
      return log;
    }

    void entry(const Holder& st) { act("entry", st); }
    void doAction(const Holder& st) { act("do", st); }
    void postDo(const Holder& st) { act("postdo", st); }
    void exit(const Holder& st) { act("exit", st); }

    Machine sm;
    std::vector<std::string> log;
    std::map<std::string, std::function<void()>> hooks;

  private:
    void act(const std::string& name, const Holder& st)
    {
      log.push_back(name + " " + std::to_string(st.curr));
      auto hook = hooks.find(name);
      if (hook != hooks.end())
        {
          hook->second();
        }
    }
  };

  typedef std::vector<std::string> Log;

  TEST(StateMachine, StepsApplyOneChangeAtATime)
  {
    Listener l;
    EXPECT_EQ(IDLE, l.sm.getState());
    EXPECT_TRUE(l.step().empty()); // IDLE has no actions

    l.sm.goTo(BUSY);
    EXPECT_TRUE(l.sm.need_trans());
    EXPECT_EQ(IDLE, l.sm.getState());
    // The entry action sees the new state; the do actions wait for the
    // next step.
    EXPECT_EQ(Log({"entry 1"}), l.step());
    EXPECT_TRUE(l.sm.isIn(BUSY));
    EXPECT_EQ(Log({"do 1", "postdo 1"}), l.step());

    Holder h;
    l.sm.sync(h);
    EXPECT_EQ(IDLE, h.prev);
    EXPECT_EQ(BUSY, h.curr);
    EXPECT_EQ(BUSY, h.next);
  }

  TEST(StateMachine, TheLastRequestBeforeAStepWins)
  {
    Listener l;
    l.sm.goTo(BUSY);
    l.step();
    // Withdrawn by a request for the current state: no change is pending.
    l.sm.goTo(BROKEN);
    l.sm.goTo(BUSY);
    EXPECT_FALSE(l.sm.need_trans());
    EXPECT_EQ(Log({"do 1", "postdo 1"}), l.step());
    // Replaced by another request.
    l.sm.goTo(IDLE);
    l.sm.goTo(BROKEN);
    EXPECT_EQ(Log({"exit 1", "entry 2"}), l.step());
    EXPECT_EQ(BROKEN, l.sm.getState());
  }

  TEST(StateMachine, RequestsMadeByActions)
  {
    struct Case
    {
      const char* name;
      const char* hookOn; // action that makes the request
      State request;
      Log firstStep; // actions of the step in BUSY
      State after;   // state after that step
      bool pending;  // a change is still pending
    };
    const Case cases[] = {
      {"do requests a change: post-do is skipped", "do", BROKEN, {"do 1"}, BUSY, true},
      {"post-do requests a change: applied by the next step",
       "postdo",
       BROKEN,
       {"do 1", "postdo 1"},
       BUSY,
       true},
      {"exit withdraws the change: no entry, the state stays",
       "exit",
       BUSY,
       {"exit 1"},
       BUSY,
       false},
      {"exit redirects the change", "exit", IDLE, {"exit 1"}, IDLE, false},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name);
        Listener l;
        l.sm.goTo(BUSY);
        l.step();
        const std::string hookOn = c.hookOn;
        if (hookOn == "exit")
          {
            l.sm.goTo(BROKEN); // the change the exit action sees
          }
        l.hooks[hookOn] = [&l, &c] { l.sm.goTo(c.request); };
        EXPECT_EQ(c.firstStep, l.step());
        EXPECT_EQ(c.after, l.sm.getState());
        EXPECT_EQ(c.pending, l.sm.need_trans());
      }
  }

  TEST(StateMachine, ARequestMadeByTheEntryActionIsKeptForTheNextStep)
  {
    Listener l;
    l.hooks["entry"] = [&l] { l.sm.goTo(BROKEN); };
    l.sm.goTo(BUSY);
    EXPECT_EQ(Log({"entry 1"}), l.step());
    EXPECT_EQ(BUSY, l.sm.getState());
    l.hooks.clear();
    EXPECT_EQ(Log({"exit 1", "entry 2"}), l.step());
    EXPECT_EQ(BROKEN, l.sm.getState());
  }
}

namespace
{
  TEST(StateMachineRequest, ChangeIsCheckedAndSetInOneStep)
  {
    Listener l;
    // From the state asked for: set; asking again for the same change is
    // harmless.
    EXPECT_TRUE(l.sm.requestChange(IDLE, BUSY));
    EXPECT_TRUE(l.sm.requestChange(IDLE, BUSY));
    l.step();
    ASSERT_EQ(l.sm.getState(), BUSY);
    EXPECT_FALSE(l.sm.requestChange(IDLE, BUSY)); // not in the state asked for

    // A step asked for the error state meanwhile: a later request from the
    // same state does not overwrite it, and the error is entered.
    l.sm.goTo(BROKEN);
    EXPECT_FALSE(l.sm.requestChange(BUSY, IDLE));
    EXPECT_EQ(l.step(), (std::vector<std::string>{"exit 1", "entry 2"}));
    EXPECT_EQ(l.sm.getState(), BROKEN);
  }
}
