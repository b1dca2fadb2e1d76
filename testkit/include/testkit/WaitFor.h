#ifndef TESTKIT_WAITFOR_H
#define TESTKIT_WAITFOR_H

#include <chrono>
#include <thread>

namespace testkit
{
  // Polls pred until it returns true or the timeout passes; returns the last
  // result. The poll interval is short so that a test ends as soon as the
  // condition holds.
  template <class Pred>
  bool waitFor(Pred pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::milliseconds interval = std::chrono::milliseconds(5))
  {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred())
      {
        if (std::chrono::steady_clock::now() >= deadline)
          {
            return pred();
          }
        std::this_thread::sleep_for(interval);
      }
    return true;
  }
}

#endif
