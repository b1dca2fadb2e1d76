#include <vela/detail/RemoteManagerHooks.h>

#include <atomic>

namespace RTC
{
  namespace
  {
    // Set by the manager's start-up, cleared at the end of its shutdown.
    std::atomic<RemoteManagerHooks*> g_hooks{nullptr};
  }

  RemoteManagerHooks::~RemoteManagerHooks() = default;

  RemoteManagerHooks* RemoteManagerHooks::process()
  {
    return g_hooks.load(std::memory_order_acquire);
  }

  void RemoteManagerHooks::setProcess(RemoteManagerHooks* hooks)
  {
    g_hooks.store(hooks, std::memory_order_release);
  }
}
