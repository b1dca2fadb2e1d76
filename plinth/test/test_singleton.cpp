/*
 * Checks that plinth::Singleton builds its object at the first instance() call, once, and then
 * returns the same one, even when threads race for it. Each test has its own class, whose
 * constructor counts its runs in a global atomic.
 */
#include <plinth/Singleton.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  std::atomic<int> g_lazyBuilt{0};

  class Lazy : public plinth::Singleton<Lazy>
  {
  public:
    int value = 7;

  private:
    // The constructor is private, so the base needs this to build the object.
    friend class plinth::Singleton<Lazy>;
    Lazy() { ++g_lazyBuilt; }
  };

  std::atomic<int> g_contestedBuilt{0};

  // Slow to build, so that threads calling instance() together overlap
  // while the first one is still inside the constructor.
  class Contested : public plinth::Singleton<Contested>
  {
  public:
    std::vector<int> payload;

  private:
    friend class plinth::Singleton<Contested>;
    Contested()
    {
      ++g_contestedBuilt;
      for (int i = 0; i < 10000; ++i)
        {
          payload.push_back(i);
          if (i % 1000 == 0)
            {
              std::this_thread::yield();
            }
        }
    }
  };
}

TEST(Singleton, BuiltOnFirstUseOnceAndKept)
{
  // Holds only if nothing in the process called Lazy::instance() before.
  EXPECT_EQ(0, g_lazyBuilt.load());
  Lazy& first = Lazy::instance();
  EXPECT_EQ(1, g_lazyBuilt.load());
  first.value = 42;

  Lazy& again = plinth::Singleton<Lazy>::instance();
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(42, again.value);
  EXPECT_EQ(1, g_lazyBuilt.load());
}

TEST(Singleton, ConcurrentFirstCallsShareOneCompleteObject)
{
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<Contested*> seen(kThreads, nullptr);
  std::vector<std::size_t> sizes(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    {
      // t is copied because the loop goes on changing it. Each thread writes only its own slots,
      // so the vectors need no lock.
      threads.emplace_back([&, t] {
        while (!go.load())
          {
            std::this_thread::yield();
          }
        Contested& obj = Contested::instance();
        seen[t] = &obj;
        // An object handed out half built would show fewer than 10000 entries here.
        sizes[t] = obj.payload.size();
      });
    }
  go = true;
  for (auto& thread : threads)
    {
      thread.join();
    }

  EXPECT_EQ(1, g_contestedBuilt.load());
  for (int t = 0; t < kThreads; ++t)
    {
      EXPECT_EQ(&Contested::instance(), seen[t]) << t;
      EXPECT_EQ(10000u, sizes[t]) << t;
    }
}
