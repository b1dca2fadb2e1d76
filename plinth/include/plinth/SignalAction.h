#ifndef PLINTH_SIGNALACTION_H
#define PLINTH_SIGNALACTION_H

#include <csignal>

#include <plinth/Export.h>

namespace plinth
{
  // A set of signals.
  using __sigset = ::sigset_t;

  // The type of a signal handler: takes the signal number.
  using SignalHandler = void (*)(int);

  // Installs a handler for a signal at construction. Destroying the object
  // leaves the handler installed.
  class PLINTH_API SignalAction
  {
  public:
    // All fields zero or null; installs nothing.
    SignalAction();
    // Installs handle for signum. The mask, when not null, names signals
    // blocked while the handler runs; the flags are added to SA_RESTART
    // (an interrupted system call resumes, as with signal()). Null mask
    // and flags 0 install the handler as signal() would.
    SignalAction(SignalHandler handle, int signum, __sigset* mask, int flags);
    // Does nothing: the handler stays installed.
    ~SignalAction();

  private:
    SignalHandler m_handle;
    int m_signum;
    __sigset* m_mask;
    int m_flags;
  };
}

#endif
