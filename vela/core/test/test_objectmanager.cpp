// The object registry: uniqueness by predicate, lookup and removal by
// identifier, order, visitors, and registration from several threads.

#include <vela/detail/ObjectManager.h>

#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
  // Equality looks at the name alone, so two Items with one name and different tags count as
  // duplicates, while their addresses still tell which of them was kept.
  struct Item
  {
    std::string name;
    int tag;
  };

  // Items are equal when their names are.
  struct ByName
  {
    // Built from an identifier or from an object, so one comparison serves both lookup by name and
    // the check for duplicates. The name is copied, so the predicate does not depend on the string
    // it was built from.
    explicit ByName(const std::string& name) : m_name(name) {}
    explicit ByName(const Item* item) : m_name(item->name) {}
    bool operator()(const Item* item) const { return item->name == m_name; }
    std::string m_name;
  };

  using Registry = ObjectManager<std::string, Item, ByName>;

  std::vector<std::string> namesOf(const std::vector<Item*>& items)
  {
    std::vector<std::string> names;
    for (const Item* item : items)
      {
        names.push_back(item->name);
      }
    return names;
  }

  struct CollectNames
  {
    std::vector<std::string> names;
    void operator()(const Item* item) { names.push_back(item->name); }
  };
}

TEST(ObjectManager, RegistrationIsUniqueByThePredicate)
{
  Item a{"a", 1};
  Item sameName{"a", 2};
  Item b{"b", 3};
  Registry registry;
  EXPECT_TRUE(registry.registerObject(&a));
  EXPECT_FALSE(registry.registerObject(&a)) << "the same object twice";
  EXPECT_FALSE(registry.registerObject(&sameName)) << "an object judged equal";
  EXPECT_TRUE(registry.registerObject(&b));

  EXPECT_EQ(registry.getObjects(), (std::vector<Item*>{&a, &b}));
  EXPECT_EQ(registry.find("a"), &a) << "the first one stays";
  EXPECT_EQ(registry.find("c"), nullptr);
}

TEST(ObjectManager, UnregisterHandsTheObjectBackAndClosesTheGap)
{
  Item a{"a", 1};
  Item b{"b", 2};
  Item c{"c", 3};
  Registry registry;
  for (Item* item : {&a, &b, &c})
    {
      ASSERT_TRUE(registry.registerObject(item));
    }
  // This copy is used twice: to show that a removal that finds nothing changes nothing, and later
  // that a real removal does not reach into a list already handed out.
  const std::vector<Item*> before = registry.getObjects();

  EXPECT_EQ(registry.unregisterObject("missing"), nullptr);
  EXPECT_EQ(registry.getObjects(), before);

  EXPECT_EQ(registry.unregisterObject("b"), &b);
  EXPECT_EQ(registry.find("b"), nullptr);
  EXPECT_EQ(namesOf(registry.getObjects()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(namesOf(before), (std::vector<std::string>{"a", "b", "c"}))
    << "an earlier copy is not changed";

  EXPECT_TRUE(registry.registerObject(&b)) << "a removed name can come back, at the end";
  EXPECT_EQ(namesOf(registry.getObjects()), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(b.tag, 2) << "the registry never touches the objects";
}

TEST(ObjectManager, ForEachVisitsInOrderAndReturnsTheVisitor)
{
  Registry registry;
  // The visitor is a temporary, so the names it gathers can only be read from the object that
  // for_each returns.
  EXPECT_TRUE(registry.for_each(CollectNames()).names.empty());

  Item x{"x", 0};
  Item y{"y", 0};
  // Registering y before x makes registration order differ from alphabetical order, so a sorted
  // result would fail.
  registry.registerObject(&y);
  registry.registerObject(&x);
  EXPECT_EQ(registry.for_each(CollectNames()).names, (std::vector<std::string>{"y", "x"}));
}

TEST(ObjectManager, ConstCharIdentifiersAsForModulesAndPorts)
{
  struct ByPath
  {
    // Only the pointer is kept, so the text must outlive the predicate. The string literals and
    // the name inside module do.
    explicit ByPath(const char* path) : m_path(path) {}
    explicit ByPath(const Item* item) : m_path(item->name.c_str()) {}
    // The literal and the item's name lie at different addresses, so the text has to be compared,
    // not the pointers.
    bool operator()(const Item* item) const { return std::strcmp(item->name.c_str(), m_path) == 0; }
    const char* m_path;
  };
  ObjectManager<const char*, Item, ByPath> registry;
  Item module{"/opt/modules/Module.so", 0};
  EXPECT_TRUE(registry.registerObject(&module));
  EXPECT_EQ(registry.find("/opt/modules/Module.so"), &module);
  EXPECT_EQ(registry.unregisterObject("/opt/modules/Module.so"), &module);
}

TEST(ObjectManager, AThrowingVisitorLeavesTheRegistryUnlocked)
{
  Item a{"a", 0};
  Registry registry;
  registry.registerObject(&a);
  struct Throwing
  {
    void operator()(const Item*) { throw std::runtime_error("visitor failed"); }
  };
  EXPECT_THROW(registry.for_each(Throwing()), std::runtime_error);

  // The lock is recursive, so only another thread can tell whether it was
  // released.
  std::atomic<bool> found{false};
  // The flag turns true only if the lookup both gets through and yields the registered object.
  std::thread other([&] { found = registry.find("a") == &a; });
  const bool done = testkit::waitFor([&] { return found.load(); });
  // The thread refers to locals of this test and must be joined before they go; destroying a
  // joinable std::thread ends the program.
  other.join();
  EXPECT_TRUE(done);
}

TEST(ObjectManager, ConcurrentRegistrationKeepsOneObjectPerName)
{
  constexpr int threads = 8;
  constexpr int names = 200;
  // Every thread offers its own object for every name; exactly one offer of
  // each name may win.
  std::vector<std::vector<std::unique_ptr<Item>>> offers(threads);
  // All offers exist before any worker starts, so the workers only read these vectors. Offers for
  // one name differ in address and tag.
  for (int t = 0; t < threads; ++t)
    {
      for (int n = 0; n < names; ++n)
        {
          offers[t].push_back(std::make_unique<Item>(Item{"item" + std::to_string(n), t}));
        }
    }
  // Elements of a vector<bool> share storage, so threads writing to one row would race. Each
  // worker writes only to its own row.
  std::vector<std::vector<bool>> won(threads, std::vector<bool>(names, false));

  Registry registry;
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    {
      // t is captured by value because the loop changes it; the other captures are locals that
      // outlive the joined workers.
      workers.emplace_back([&, t] {
        while (!go.load())
          {
            std::this_thread::yield();
          }
        for (int n = 0; n < names; ++n)
          {
            // Thread 1 starts at name 17 and thread 7 at 119, wrapping from 199 to 0, so each
            // worker still offers every name once.
            const int i = (n + t * 17) % names; // threads start at different names
            // Whether this offer wins or loses, some object of that name is registered afterwards,
            // and nothing is removed here, so the lookup that follows must succeed.
            won[t][i] = registry.registerObject(offers[t][i].get());
            // Readers run alongside the writers.
            EXPECT_NE(registry.find(offers[t][i]->name), nullptr);
          }
      });
    }
  go = true;
  for (std::thread& w : workers)
    {
      // Joining also makes the workers' writes to won visible to the checks below.
      w.join();
    }

  const std::vector<Item*> all = registry.getObjects();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(names));
  for (int n = 0; n < names; ++n)
    {
      const std::string name = "item" + std::to_string(n);
      Item* kept = registry.find(name);
      ASSERT_NE(kept, nullptr) << name;
      // No winner would mean every thread was refused; two would mean that two threads were both
      // told their object was kept. The winner's own pointer must be the one found.
      int winners = 0;
      for (int t = 0; t < threads; ++t)
        {
          if (won[t][n])
            {
              ++winners;
              EXPECT_EQ(kept, offers[t][n].get()) << name;
            }
        }
      EXPECT_EQ(winners, 1) << name;
    }
}
