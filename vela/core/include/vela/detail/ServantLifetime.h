#ifndef VELA_SERVANTLIFETIME_H
#define VELA_SERVANTLIFETIME_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/WaitBounds.h>

#include <omniORB4/CORBA.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace RTC
{
  /*!
   * The end of a servant that C++ code owns (a port, a provider): it is
   * deactivated in its POA, and its memory goes only once the POA has let
   * go of it, which the POA does when every request it dispatched to the
   * servant has returned.
   *
   * The servant counts the POA's references here (its _add_ref and
   * _remove_ref call add and remove; the owner's own reference is not
   * counted). retire deactivates it, catching what the POA throws in one
   * place, and waits for the count to reach 0: a long wait is logged at
   * WARN, and the wait is bounded so that no peer can hold a teardown up
   * for ever. A request that outlives the bound keeps the servant: it is
   * never freed under it.
   *
   * - Owned on the heap (release): the servant is deleted once released;
   *   past the bound it is left to the POA, logged at ERROR, and deleted
   *   by the POA's last _remove_ref, when the last request ends (as
   *   omniORB's reference-counted servants are), or never.
   * - A member of another object (retire alone, from its destructor): the
   *   memory goes with its owner, so past the bound the owner can only go
   *   on; this is logged at ERROR. An owner that can wait for its member
   *   before it is deleted (a component for its ports) retires it then,
   *   and past the bound hands its own deletion to drop as free.
   * - Owned on the heap by an owner that may be released by the POA's own
   *   teardown (drop, after retire in the owner's exit): no wait there;
   *   deleted at once or by the POA's last _remove_ref.
   *
   * Neither may be called from a request of the servant itself (it would
   * wait for itself). m_mutex guards the count and the state below.
   */
  class VELA_API ServantLifetime
  {
  public:
    //! giveUpAfter: the bound of the wait for the requests in the servant
    //! (below the shutdown's bound, see WaitBounds.h).
    explicit ServantLifetime(std::chrono::milliseconds giveUpAfter);
    ServantLifetime(const ServantLifetime&) = delete;
    ServantLifetime& operator=(const ServantLifetime&) = delete;

    //! The POA takes a reference (from the servant's _add_ref).
    void add();
    //! The POA gives one back (from the servant's _remove_ref). The last
    //! one of a servant left to the POA deletes it: nothing may follow
    //! this call in the caller.
    void remove();

    /*!
     * Deactivates the servant by the POA and id it was activated with
     * (both nil/empty: only waits) and waits within the bound until the
     * POA holds it no more. True when it holds it no more (or the POA is
     * gone); false, logged, when a request still runs. A second call only
     * answers again.
     */
    bool retire(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id, Logger& logger,
                const char* what);

    /*!
     * retire, then the servant is deleted by free: at once when it was
     * released, else by the POA's last _remove_ref (never, while a request
     * runs in it). True when deleted at once.
     */
    bool release(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id, Logger& logger,
                 const char* what, std::function<void()> free);

    /*!
     * The end of a servant whose owner may itself be released from inside
     * the POA's teardown (the ORB's shutdown destroys the POA, which lets
     * go of the owner while it still holds this servant): deactivated when
     * retire has not run, never waited for (the wait belongs in the
     * owner's exit, before the ORB's shutdown: retire), deleted by free at
     * once when the POA holds it no more, else by the POA's last
     * _remove_ref (never, while a request runs in it). True when deleted
     * at once.
     */
    bool drop(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id, Logger& logger,
              const char* what, std::function<void()> free);

    //! The bounds of every wait from now on, in place of the defaults
    //! (wait_bounds::kServantReport before a warning, each servant's own
    //! bound before giving up); 0
    //! restores the defaults. For tests of the give-up path.
    static void overrideBounds(std::chrono::milliseconds reportAfter,
                               std::chrono::milliseconds giveUpAfter);

    //! Deactivates by poa and id (nil/null: nothing), catching what the
    //! POA throws, in one place; true when the POA is gone (destroyed, or
    //! the ORB has shut down).
    static bool deactivate(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id,
                           Logger& logger, const char* what);

  private:
    //! Frees at once when the POA holds the servant no more, else leaves
    //! free to its last remove (logged at ERROR when a wait gave up).
    bool freeOrLeave(std::function<void()> free, Logger& logger, const char* what, bool gaveUp);
    bool waitReleased(std::unique_lock<std::mutex>& lock, Logger& logger, const char* what);

    const std::chrono::milliseconds m_giveUpAfter;
    std::mutex m_mutex;
    std::condition_variable m_released;
    unsigned m_count = 0;         //!< references the POA holds
    bool m_retired = false;       //!< retire has run
    bool m_wasReleased = false;   //!< what it found
    std::function<void()> m_free; //!< deletes a servant left to the POA
  };
}

#endif
