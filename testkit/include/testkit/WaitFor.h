#ifndef TESTKIT_WAITFOR_H
#define TESTKIT_WAITFOR_H

#include <chrono>
#include <thread>

namespace testkit
{
  // How many times longer the same work may take in this build: the
  // sanitizers slow every process down several times, and more again on a
  // loaded machine. A deadline or bound that decides whether a test passes
  // is multiplied by it (scaled), so that a sound program does not fail
  // there; a test that passes ends as soon as its condition holds either way.
#if defined(__SANITIZE_THREAD__)
  inline constexpr int slowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
  inline constexpr int slowdown = 3;
#else
  inline constexpr int slowdown = 1;
#endif

  template <class Rep, class Period>
  constexpr std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> duration)
  {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration) * slowdown;
  }

  // Polls pred until it returns true or the timeout passes; returns the last
  // result. The poll interval is short so that a test ends as soon as the
  // condition holds.
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds timeout = scaled(std::chrono::seconds(10)),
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
