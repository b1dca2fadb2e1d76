// Instance numbering: the lowest number no live instance holds, per policy.

#include <vela/detail/NumberingPolicy.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
  // One step of a scenario: create the object, or delete it and expect the
  // given number of the next creation.
  struct Step
  {
    // Selects the policy call for a step. Create compares the returned number with the expected
    // one, while Delete ignores the number, so the tables leave it empty there.
    enum Kind
    {
      Create,
      Delete
    } kind;
    // Index into the runner's array of 16 objects, so it must stay between 0 and 15. Using an
    // index again means the same object again.
    int object;
    std::string number; // expected from Create
  };
}

TEST(NumberingPolicy, LowestFreeNumberIsHandedOut)
{
  struct Case
  {
    const char* what;
    std::vector<Step> steps;
  };
  using S = Step;
  // In the second scenario, deleting object 1 frees number 1, which object 3 takes. Deleting
  // object 0 frees 0 for object 4. No hole is left then, so object 5 gets 3, the first number
  // above those in use.
  const std::vector<Case> cases = {
    {"fresh numbers count up", {{S::Create, 0, "0"}, {S::Create, 1, "1"}, {S::Create, 2, "2"}}},
    {"a freed number is reused, the lowest first",
     {{S::Create, 0, "0"},
      {S::Create, 1, "1"},
      {S::Create, 2, "2"},
      {S::Delete, 1, ""},
      {S::Create, 3, "1"},
      {S::Delete, 0, ""},
      {S::Create, 4, "0"},
      {S::Create, 5, "3"}}},
    {"all deleted starts again at zero",
     {{S::Create, 0, "0"},
      {S::Create, 1, "1"},
      {S::Delete, 1, ""},
      {S::Delete, 0, ""},
      {S::Create, 2, "0"},
      {S::Create, 3, "1"}}},
    {"two holes, filled from the bottom",
     {{S::Create, 0, "0"},
      {S::Create, 1, "1"},
      {S::Create, 2, "2"},
      {S::Create, 3, "3"},
      {S::Delete, 2, ""},
      {S::Delete, 0, ""},
      {S::Create, 4, "0"},
      {S::Create, 5, "2"},
      {S::Create, 6, "4"}}},
    {"numbers grow past nine without padding",
     {{S::Create, 0, "0"},
      {S::Create, 1, "1"},
      {S::Create, 2, "2"},
      {S::Create, 3, "3"},
      {S::Create, 4, "4"},
      {S::Create, 5, "5"},
      {S::Create, 6, "6"},
      {S::Create, 7, "7"},
      {S::Create, 8, "8"},
      {S::Create, 9, "9"},
      {S::Create, 10, "10"}}},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      // Only the addresses matter, as the identities of the objects; the integers are never given
      // a value.
      int objects[16];
      // A new policy for each scenario makes every one start at number 0.
      DefaultNumberingPolicy policy;
      for (const Step& step : c.steps)
        {
          if (step.kind == Step::Create)
            {
              EXPECT_EQ(policy.onCreate(&objects[step.object]), step.number)
                << "object " << step.object;
            }
          else
            {
              policy.onDelete(&objects[step.object]);
            }
        }
    }
}

TEST(NumberingPolicy, DeletingAnUnknownObjectThrowsAndChangesNothing)
{
  int a = 0;
  int b = 0;
  int c = 0;
  int stranger = 0;
  DefaultNumberingPolicy policy;
  EXPECT_EQ(policy.onCreate(&a), "0");
  EXPECT_EQ(policy.onCreate(&b), "1");
  // The failed deletion must not free a number or register the object; the creations further down
  // would show either.
  EXPECT_THROW(policy.onDelete(&stranger), NumberingPolicy::ObjectNotFound);
  policy.onDelete(&a);
  EXPECT_THROW(policy.onDelete(&a), NumberingPolicy::ObjectNotFound) << "deleted twice";
  // b still holds 1, and 0 is the only free number.
  EXPECT_EQ(policy.onCreate(&c), "0");
  // An object that was deleted may be registered again. With 0 held by c and 1 by b, it gets 2 and
  // not its earlier number.
  EXPECT_EQ(policy.onCreate(&a), "2");
  policy.onDelete(&b);
  // The object refused above is now accepted like any new one and fills the hole b left.
  EXPECT_EQ(policy.onCreate(&stranger), "1");
}

TEST(NumberingPolicy, EachPolicyNumbersOnItsOwn)
{
  int a = 0;
  int b = 0;
  const std::unique_ptr<NumberingPolicy> first = std::make_unique<DefaultNumberingPolicy>();
  const std::unique_ptr<NumberingPolicy> second = std::make_unique<DefaultNumberingPolicy>();
  EXPECT_EQ(first->onCreate(&a), "0");
  EXPECT_EQ(first->onCreate(&b), "1");
  // The same object holds 1 in the first policy, yet gets 0 here because the second has handed out
  // nothing so far.
  EXPECT_EQ(second->onCreate(&b), "0");
  first->onDelete(&a);
  // The object was registered only with the first policy, so the second does not know it.
  EXPECT_THROW(second->onDelete(&a), NumberingPolicy::ObjectNotFound);
}
