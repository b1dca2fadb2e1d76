#ifndef VELA_WAITBOUNDS_H
#define VELA_WAITBOUNDS_H

// How long the framework waits for what others do. One bound rules the
// rest: a shutdown ends within kShutdown, or its watchdog ends the process.
// Every wait that a shutdown can meet (the requests still running in a
// servant being retired, a peer manager's answer, a creation forwarded to
// one) is derived from it and stays below it, so that a shutdown that
// meets one slow peer still ends by itself. The static_asserts below keep
// it so when a bound changes.

#include <chrono>

namespace RTC
{
  namespace wait_bounds
  {
    //! The longest a shutdown may take before its watchdog ends the process.
    constexpr std::chrono::milliseconds kShutdown{15000};

    //! The wait for the requests still running in a servant being retired
    //! (ports, transport providers, SDO servants, contexts), 12 s: past it
    //! the servant is left to the POA (or, for a member of another object,
    //! the owner goes on), and the shutdown has time left for its other
    //! steps.
    constexpr std::chrono::milliseconds kServant = kShutdown * 4 / 5;
    //! When such a wait is first logged (at WARN), 5 s.
    constexpr std::chrono::milliseconds kServantReport = kShutdown / 3;

    //! One call to a peer manager (a lookup, a list, an addition or
    //! removal) or to a name server, and a whole collection a caller
    //! without a budget asks for, 3 s.
    constexpr std::chrono::milliseconds kPeerCall = kShutdown / 5;
    //! Leaving the group of managers at shutdown, all peers together, 5 s.
    constexpr std::chrono::milliseconds kLeaveGroup = kShutdown / 3;
    //! Any remote call of the process, unless "corba.args" sets the ORB's
    //! client call time-out itself, 10 s.
    constexpr std::chrono::milliseconds kOrbCall = kShutdown * 2 / 3;
    //! A creation in another manager, its lookup, a start and the
    //! creation there included, 12 s.
    constexpr std::chrono::milliseconds kForwardedCreation = kShutdown * 4 / 5;

    static_assert(kServant < kShutdown, "a servant's wait must end before the shutdown's bound");
    static_assert(kServantReport < kServant, "a long wait is reported before it is given up");
    static_assert(kPeerCall < kShutdown, "a peer call must end before the shutdown's bound");
    static_assert(kOrbCall < kShutdown, "a remote call must end before the shutdown's bound");
    static_assert(kLeaveGroup < kShutdown,
                  "leaving the group must end before the shutdown's bound");
    static_assert(kForwardedCreation < kShutdown,
                  "a forwarded creation must end before the shutdown's bound");
  }
}

#endif
