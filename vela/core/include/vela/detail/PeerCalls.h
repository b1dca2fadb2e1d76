#ifndef VELA_PEERCALLS_H
#define VELA_PEERCALLS_H

// How the process's calls to other processes behave where the ORB leaves a
// choice: a call that meets a connection its peer has closed, and the
// clean-ups that would call a peer again once the process is stopping.

#include <vela/Export.h>

#include <omniORB4/CORBA.h>

namespace RTC
{
  namespace PeerCalls
  {
    /*!
     * Gives one reference the framework's handler of COMM_FAILURE: the
     * existence question the ORB asks before the first call on a reference
     * (a GIOP LocateRequest) is asked again on a fresh connection when the
     * connection it went out on fails. The ORB keeps the connections it
     * opened to an address; a peer that was stopped and started again at
     * that address (or ended an idle connection) has closed them, and the
     * first question would fail on one of them.
     *
     * Only that question is asked again: it has no effect in the peer, and
     * the call it precedes has not been sent. A call that went out is never
     * sent twice, whatever the ORB reports (it may have run).
     *
     * The handler belongs to that reference and its duplicates (one proxy
     * in the ORB); a reference narrowed or read again from a string is
     * another proxy and needs its own. The process-wide handler, the
     * program's to choose, is left alone. Installing costs a table entry
     * in the ORB, once where a reference is obtained; a nil reference is
     * left as it is.
     */
    VELA_API void retryOn(CORBA::Object_ptr obj);

    //! The process has begun to stop: from now on clean-ups do not call
    //! again a peer that has already failed them (see PortBase).
    VELA_API void beginStop();
    //! Whether beginStop has been called in this process.
    VELA_API bool stopping();
  }
}

#endif
