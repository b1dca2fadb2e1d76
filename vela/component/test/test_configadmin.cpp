// Configuration sets and bound parameters: binding with defaults, applying
// sets with values that do or do not convert, adding, changing, removing
// and activating sets (never removing "default"), the events each of these
// fires, and the notices of the obsolete setters.

#include <vela/ConfigAdmin.h>

#include <plinth/StringUtil.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  using Log = std::vector<std::string>;

  // Records every configuration event as "<kind>:<arguments>".
  class EventLog
  {
  public:
    // Each listener writes through a reference to this object's m_log, so an EventLog must stay
    // where it was made while the admin can still fire events. No pointer to the listeners is kept
    // here.
    explicit EventLog(RTC::ConfigAdmin& admin)
    {
      admin.addConfigurationParamListener(RTC::ON_UPDATE_CONFIG_PARAM, new Param(m_log), true);
      admin.addConfigurationSetListener(RTC::ON_SET_CONFIG_SET, new Set("set", m_log), true);
      admin.addConfigurationSetListener(RTC::ON_ADD_CONFIG_SET, new Set("add", m_log), true);
      admin.addConfigurationSetNameListener(RTC::ON_UPDATE_CONFIG_SET, new Name("update", m_log),
                                            true);
      admin.addConfigurationSetNameListener(RTC::ON_REMOVE_CONFIG_SET, new Name("remove", m_log),
                                            true);
      admin.addConfigurationSetNameListener(RTC::ON_ACTIVATE_CONFIG_SET,
                                            new Name("activate", m_log), true);
    }
    // Swapping leaves m_log empty, so each check sees only the events since the last take().
    // Comparing the result with an empty Log therefore proves that nothing was told in between.
    Log take()
    {
      Log out;
      out.swap(m_log);
      return out;
    }

  private:
    // Setting "width" from the set "file_set" is recorded as "param:file_set.width".
    struct Param : RTC::ConfigurationParamListener
    {
      explicit Param(Log& log) : m_log(log) {}
      void operator()(const char* set, const char* param) override
      {
        m_log.push_back(std::string("param:") + set + "." + param);
      }
      Log& m_log;
    };
    // Every key is added with a blank before it, in the order of propertyNames(): a set "default"
    // with width 800 gives "set:default width=800", and one without keys ends after its name.
    struct Set : RTC::ConfigurationSetListener
    {
      Set(const char* kind, Log& log) : m_kind(kind), m_log(log) {}
      void operator()(const plinth::Properties& set) override
      {
        std::string keys;
        for (const std::string& key : set.propertyNames())
          {
            keys += " " + key + "=" + set.getProperty(key);
          }
        m_log.push_back(m_kind + ":" + set.getName() + keys);
      }
      std::string m_kind;
      Log& m_log;
    };
    // Serves three events that carry only a set's name; the kind given at construction tells them
    // apart in the log, as in "update:default" and "remove:added".
    struct Name : RTC::ConfigurationSetNameListener
    {
      Name(const char* kind, Log& log) : m_kind(kind), m_log(log) {}
      void operator()(const char* set) override { m_log.push_back(m_kind + ":" + set); }
      std::string m_kind;
      Log& m_log;
    };
    Log m_log;
  };

  // A set named id holding the given keys.
  plinth::Properties makeSet(const char* id,
                             const std::vector<std::pair<std::string, std::string>>& keys)
  {
    // The id becomes the name of the root node, and the admin takes the set's id from there. An
    // empty id makes a nameless set, which the tests use to provoke refusals.
    plinth::Properties set(id);
    for (const auto& kv : keys)
      {
        set.setProperty(kv.first, kv.second);
      }
    return set;
  }

  class ConfigAdminTest : public ::testing::Test
  {
  protected:
    ConfigAdminTest()
    {
      // As the configuration files would give them.
      m_conf.setProperty("default.width", "320");
      // The part before the first dot is the set's id, so these keys make three sets: "default",
      // "file_set" and "__widget__". Their widths differ, so a test can tell from the variable
      // which set was applied.
      m_conf.setProperty("default.height", "240");
      m_conf.setProperty("file_set.width", "640");
      m_conf.setProperty("__widget__.width", "text");
    }

    // The order of these three members matters: m_admin is built on m_conf, and m_events registers
    // with m_admin. The constructor's body fills m_conf only after the admin exists, so the admin
    // has to work on this very object and not on a copy.
    plinth::Properties m_conf{"conf"};
    RTC::ConfigAdmin m_admin{m_conf};
    EventLog m_events{m_admin};
  };

  TEST_F(ConfigAdminTest, BindingPutsTheDefaultIntoTheVariable)
  {
    // The starting values of again and bad are markers: a refused binding that wrote to its
    // variable would replace the 0 or the 7.
    int width = 0, again = 0, bad = 7;
    double ratio = 0;
    EXPECT_TRUE(m_admin.bindParameter("width", width, "100", plinth::stringTo<int>));
    EXPECT_EQ(width, 100);
    EXPECT_TRUE(m_admin.bindParameter("ratio", ratio, "1.5", plinth::stringTo<double>));
    EXPECT_DOUBLE_EQ(ratio, 1.5);

    // Refused: a name bound already (the first binding stays), a default
    // that does not convert, a null name or default.
    EXPECT_FALSE(m_admin.bindParameter("width", again, "5", plinth::stringTo<int>));
    EXPECT_EQ(again, 0);
    EXPECT_FALSE(m_admin.bindParameter(nullptr, bad, "1", plinth::stringTo<int>));
    EXPECT_FALSE(m_admin.bindParameter("null_default", bad, nullptr, plinth::stringTo<int>));
    // Checked before the binding whose default does not convert, so this covers only the two null
    // arguments.
    EXPECT_EQ(bad, 7);
    EXPECT_FALSE(m_admin.bindParameter("bad", bad, "none", plinth::stringTo<int>));
    EXPECT_FALSE(m_admin.isExist("bad"));
    EXPECT_FALSE(m_admin.isExist(nullptr));

    m_admin.update("default");
    EXPECT_EQ(width, 320);
    // Still 0 after a set holding "width" was applied: the refused second binding was not
    // remembered, and only the first variable follows the key.
    EXPECT_EQ(again, 0);
  }

  TEST_F(ConfigAdminTest, ApplyingASetConvertsOrFallsBackToTheDefault)
  {
    struct Case
    {
      const char* text;
      int expected;
    };
    // The third case shows that an empty text counts as one that does not convert, so the value
    // becomes 10. The fourth shows that a leading blank is skipped.
    const std::vector<Case> cases = {
      {"320abc", 320}, // the leading number
      {"abc", 10},     // the default
      {"", 10},
      {" 42", 42},
    };
    for (const Case& c : cases)
      {
        plinth::Properties conf("conf");
        conf.setProperty("default.value", c.text);
        RTC::ConfigAdmin admin(conf);
        int value = 0;
        ASSERT_TRUE(admin.bindParameter("value", value, "10", plinth::stringTo<int>));
        // Binding has already put 10 into the variable. Without this reset, an update() that did
        // nothing would look like a fallback to the default.
        value = -1;
        admin.update("default");
        EXPECT_EQ(value, c.expected) << "text \"" << c.text << "\"";
      }
  }

  TEST_F(ConfigAdminTest, ApplyingASetTellsOncePerBoundParameterItHolds)
  {
    int width = 0, height = 0, depth = 0;
    m_admin.bindParameter("width", width, "1", plinth::stringTo<int>);
    m_admin.bindParameter("height", height, "2", plinth::stringTo<int>);
    m_admin.bindParameter("depth", depth, "3", plinth::stringTo<int>);

    m_admin.update("default");
    // Two equal entries, because "default" holds two of the three bound keys, width and height,
    // and the event names only the set.
    EXPECT_EQ(m_events.take(), (Log{"update:default", "update:default"}));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(depth, 3); // not in the set: keeps its value

    // This set holds only width. Height therefore keeps the 240 that "default" gave it: applying a
    // set lays its keys over the current values and does not first go back to the defaults.
    m_admin.update("file_set");
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 240);
    m_admin.update("no_such_set");
    m_admin.update(nullptr);
    // One entry for the one key of "file_set"; the unknown set and the null name add none.
    EXPECT_EQ(m_events.take(), (Log{"update:file_set"}));
  }

  TEST_F(ConfigAdminTest, ApplyingOneParameter)
  {
    int width = 0;
    m_admin.bindParameter("width", width, "1", plinth::stringTo<int>);

    // The form with two arguments touches a single variable and fires the parameter event, not the
    // set event that update(id) fires.
    m_admin.update("file_set", "width");
    EXPECT_EQ(width, 640);
    // A set without the key: the key is made empty and the default applies.
    m_admin.update("other", "width");
    EXPECT_EQ(width, 1);
    // The call has a lasting effect on the configuration: the node "other.width" now exists in
    // m_conf, although no set named "other" was there before.
    EXPECT_NE(m_conf.findNode("other.width"), nullptr);
    // Nothing for a parameter that is not bound or a null argument.
    m_admin.update("default", "height");
    m_admin.update(nullptr, "width");
    m_admin.update("default", nullptr);
    // Only the first two calls are told. "height" does exist in "default", but no variable is
    // bound to it in this test.
    EXPECT_EQ(m_events.take(), (Log{"param:file_set.width", "param:other.width"}));
  }

  TEST_F(ConfigAdminTest, ChangesApplyOnlyOnceASetIsActivated)
  {
    int width = 0;
    m_admin.bindParameter("width", width, "1", plinth::stringTo<int>);

    // Nothing changed yet: update() applies nothing.
    EXPECT_TRUE(m_admin.isActive());
    m_admin.update();
    // The variable keeps its binding default of 1, although the "default" set holds 320 from the
    // start.
    EXPECT_EQ(width, 1);

    // Changing the active set clears the active flag.
    EXPECT_TRUE(m_admin.setConfigurationSetValues(makeSet("default", {{"width", "800"}})));
    EXPECT_FALSE(m_admin.isActive());
    m_admin.update();
    // The set already holds 800, but with the active flag down update() leaves the variable alone.
    EXPECT_EQ(width, 1);
    EXPECT_EQ(m_events.take(), (Log{"set:default width=800"}));

    // Activation applies it at the next update(), once.
    EXPECT_TRUE(m_admin.activateConfigurationSet("default"));
    // "default" was the active set all along; activating it again is what raises the flag and lets
    // the changed values through.
    EXPECT_TRUE(m_admin.isActive());
    m_admin.update();
    EXPECT_EQ(width, 800);
    // Overwritten by hand to show that the second update() writes nothing: had it applied the set
    // again, the width would be back at 800.
    width = 0;
    m_admin.update();
    EXPECT_EQ(width, 0);
    EXPECT_EQ(m_events.take(), (Log{"activate:default", "update:default"}));
    EXPECT_EQ(m_admin.getActiveConfigurationSet().getProperty("width"), "800");

    // A set made by setting values, and a set from the files, are active-able.
    EXPECT_TRUE(m_admin.setConfigurationSetValues(makeSet("made", {{"width", "5"}})));
    // No set "made" existed before; setting values for an unknown id creates it, and it can be
    // activated like the others.
    EXPECT_TRUE(m_admin.activateConfigurationSet("made"));
    m_admin.update();
    EXPECT_EQ(width, 5);
    EXPECT_FALSE(m_admin.setConfigurationSetValues(makeSet("", {{"width", "6"}})));
  }

  TEST_F(ConfigAdminTest, AddingASet)
  {
    EXPECT_TRUE(m_admin.addConfigurationSet(makeSet("mode1", {{"width", "1024"}})));
    // Adding a set clears the active flag just as changing the active one does, even though the
    // new set is not the active one.
    EXPECT_FALSE(m_admin.isActive());
    EXPECT_TRUE(m_admin.haveConfig("mode1"));
    EXPECT_EQ(m_admin.getConfigurationSet("mode1").getProperty("width"), "1024");
    EXPECT_EQ(m_events.take(), (Log{"add:mode1 width=1024"}));

    // An existing id or an empty name: refused, nothing told or changed.
    EXPECT_FALSE(m_admin.addConfigurationSet(makeSet("mode1", {{"width", "1"}})));
    // Both kinds of existing id are tried: "mode1", added a moment ago, and "default", which came
    // with the configuration.
    EXPECT_FALSE(m_admin.addConfigurationSet(makeSet("default", {{"width", "1"}})));
    EXPECT_FALSE(m_admin.addConfigurationSet(makeSet("", {{"width", "1"}})));
    EXPECT_EQ(m_admin.getConfigurationSet("mode1").getProperty("width"), "1024");
    EXPECT_EQ(m_events.take(), Log{});

    // The sets in their order, and an unknown id.
    std::vector<std::string> names;
    // Sets come back in the order in which they entered the configuration, so the one added at run
    // time is last.
    for (const plinth::Properties* set : m_admin.getConfigurationSets())
      {
        names.push_back(set->getName());
      }
    EXPECT_EQ(names, (std::vector<std::string>{"default", "file_set", "__widget__", "mode1"}));
    // An unknown or null id yields an empty set without a name, not an error. A caller can tell it
    // from a real set by the empty name, since sets with an empty name are refused.
    const plinth::Properties& unknown = m_admin.getConfigurationSet("no_such_set");
    EXPECT_STREQ(unknown.getName(), "");
    EXPECT_TRUE(unknown.propertyNames().empty());
    EXPECT_STREQ(m_admin.getConfigurationSet(nullptr).getName(), "");
  }

  TEST_F(ConfigAdminTest, OnlySetsAddedAtRunTimeCanBeRemoved)
  {
    m_admin.addConfigurationSet(makeSet("added", {{"width", "1"}}));
    m_admin.addConfigurationSet(makeSet("added_active", {{"width", "2"}}));
    m_admin.setConfigurationSetValues(makeSet("made", {{"width", "3"}}));
    m_admin.activateConfigurationSet("added_active");
    // Drops the events of the setup, so the last check sees only what the removals fire.
    m_events.take();

    struct Case
    {
      const char* id;
      bool removed;
    };
    // The cases run in this order on one admin, and the order counts: the first "added" removes
    // the set, and the second then finds nothing to remove.
    const std::vector<Case> cases = {
      {"default", false},      // never, even when another set is active
      {"added_active", false}, // the active set
      {"file_set", false},     // from the configuration files
      {"made", false},         // made by setting values
      {"no_such_set", false},  {nullptr, false}, {"added", true}, {"added", false}, // gone already
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(m_admin.removeConfigurationSet(c.id), c.removed) << (c.id ? c.id : "(null)");
      }
    EXPECT_FALSE(m_admin.haveConfig("added"));
    EXPECT_TRUE(m_admin.haveConfig("default"));
    // The activation above had raised the flag. It is down after the removals, although the active
    // set "added_active" is still in place.
    EXPECT_FALSE(m_admin.isActive());
    EXPECT_EQ(m_events.take(), (Log{"remove:added"}));
  }

  TEST_F(ConfigAdminTest, ActivationRefusals)
  {
    // The set "__widget__" does exist in the configuration and is refused all the same. The cast
    // is needed because a bare nullptr among string literals would keep the list's element type
    // from being deduced.
    for (const char* id : {"__widget__", "no_such_set", static_cast<const char*>(nullptr)})
      {
        EXPECT_FALSE(m_admin.activateConfigurationSet(id)) << (id ? id : "(null)");
      }
    EXPECT_EQ(m_events.take(), Log{});
    EXPECT_TRUE(m_admin.activateConfigurationSet("file_set"));
    // An accepted activation is told at once, without waiting for an update(); this also shows
    // that the empty log above was not due to a deaf listener.
    EXPECT_EQ(m_events.take(), (Log{"activate:file_set"}));
  }

  // A set is a direct child of "conf": an id holding "." would reach into
  // another set (or make one that can never be removed). Every such id is
  // refused and nothing changes or is told.
  TEST_F(ConfigAdminTest, DottedIdsAreRefusedEverywhere)
  {
    // A copy of the whole tree, taken before the calls, to compare the key names with afterwards.
    const plinth::Properties before = m_conf;
    // The dot is tried between two names, alone, at the end and at the start. "default.width" is
    // the telling case: it is an existing key, which a careless lookup would take for a set.
    for (const char* id : {"default.width", "fresh.sub", ".", "default.", ".default"})
      {
        SCOPED_TRACE(id);
        EXPECT_FALSE(m_admin.addConfigurationSet(makeSet(id, {{"x", "1"}})));
        // Repeated on purpose: the first, refused call must not leave a node behind that changes
        // the answer to the second.
        EXPECT_FALSE(m_admin.addConfigurationSet(makeSet(id, {{"x", "1"}})));
        EXPECT_FALSE(m_admin.setConfigurationSetValues(makeSet(id, {{"x", "1"}})));
        EXPECT_FALSE(m_admin.activateConfigurationSet(id));
        EXPECT_FALSE(m_admin.removeConfigurationSet(id));
      }
    EXPECT_EQ(plinth::flatten(m_conf.propertyNames()), plinth::flatten(before.propertyNames()));
    EXPECT_EQ(m_admin.getConfigurationSet("default").getProperty("width"), "320");
    // A refused change does not clear the active flag, unlike an accepted one.
    EXPECT_TRUE(m_admin.isActive());
    EXPECT_EQ(m_events.take(), Log{});
  }

  TEST(ConfigAdmin, ObsoleteSettersPrintTwoLinesAndKeepTheCallersListener)
  {
    struct Name : RTC::ConfigurationSetNameListener
    {
      void operator()(const char*) override { ++calls; }
      int calls = 0;
    };
    struct Set : RTC::ConfigurationSetListener
    {
      void operator()(const plinth::Properties&) override { ++calls; }
      int calls = 0;
    };
    struct Param : RTC::ConfigurationParamListener
    {
      void operator()(const char*, const char*) override { ++calls; }
      int calls = 0;
    };
    // These live on the stack, outside the block that holds the admin. They outlive it, and an
    // admin that deleted them would destroy objects it does not own.
    Name onUpdate, onRemove, onActivate;
    Set onSet, onAdd;
    Param onParam;

    struct Case
    {
      // Each function captures the listeners above by reference and installs one of them through
      // one obsolete setter.
      std::function<void(RTC::ConfigAdmin&)> install;
      const char* notice;
    };
    const std::vector<Case> cases = {
      {[&](RTC::ConfigAdmin& a) { a.setOnUpdate(&onUpdate); },
       "setOnUpdate function is obsolete.\nUse addConfigurationSetNameListener instead.\n"},
      {[&](RTC::ConfigAdmin& a) { a.setOnUpdateParam(&onParam); },
       "setOnUpdateParam function is obsolete.\nUse addConfigurationParamListener instead.\n"},
      {[&](RTC::ConfigAdmin& a) { a.setOnSetConfigurationSet(&onSet); },
       "setOnSetConfigurationSet function is obsolete.\nUse addConfigurationSetListener instead.\n"},
      {[&](RTC::ConfigAdmin& a) { a.setOnAddConfigurationSet(&onAdd); },
       "setOnAddConfigurationSet function is obsolete.\nUse addConfigurationSetListener instead.\n"},
      {[&](RTC::ConfigAdmin& a) { a.setOnRemoveConfigurationSet(&onRemove); },
       "setOnRemoveConfigurationSet function is obsolete.\nUse addConfigurationSetNameListener instead.\n"},
      {[&](RTC::ConfigAdmin& a) { a.setOnActivateSet(&onActivate); },
       "setOnActivateSet function is obsolete.\nUse addConfigurationSetNameListener instead.\n"},
    };

    {
      // The inner block ends the admin's life before the counts are read, so its destructor is
      // part of what is tested.
      plinth::Properties conf("conf");
      conf.setProperty("default.width", "1");
      RTC::ConfigAdmin admin(conf);
      for (const Case& c : cases)
        {
          ::testing::internal::CaptureStderr();
          // The capture encloses just this call, and the text must match exactly, down to the
          // final newline.
          c.install(admin);
          EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.notice);
        }

      int width = 0;
      admin.bindParameter("width", width, "0", plinth::stringTo<int>);
      // From here each call fires one event: set, add, activate, update, parameter update,
      // activate, remove. Update() tells once because "added" holds one bound key.
      admin.setConfigurationSetValues(makeSet("default", {{"width", "2"}}));
      admin.addConfigurationSet(makeSet("added", {{"width", "3"}}));
      admin.activateConfigurationSet("added");
      admin.update();
      admin.update("added", "width");
      // Has to come before the removal: "added" is the active set until then, and an active set
      // cannot be removed.
      admin.activateConfigurationSet("default");
      admin.removeConfigurationSet("added");
    }
    // Each reached its own kind, and the admin's end left them alone.
    EXPECT_EQ(onSet.calls, 1);
    EXPECT_EQ(onAdd.calls, 1);
    EXPECT_EQ(onUpdate.calls, 1);
    EXPECT_EQ(onParam.calls, 1);
    // Two, for "added" and then "default"; the other listeners are each reached by one call.
    EXPECT_EQ(onActivate.calls, 2);
    EXPECT_EQ(onRemove.calls, 1);
  }
}
