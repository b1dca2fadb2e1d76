/*
 * Constructing with arguments installs the handler through sigaction at once, and destruction
 * leaves it installed.
 */
#include <plinth/SignalAction.h>

namespace plinth
{
  SignalAction::SignalAction() : m_handle(nullptr), m_signum(0), m_mask(nullptr), m_flags(0)
  {
  }

  SignalAction::SignalAction(SignalHandler handle, int signum, __sigset* mask, int flags)
    : m_handle(handle),
      m_signum(signum),
      m_mask(mask),
      m_flags(flags)
  {
    struct sigaction action
    {
    };
    action.sa_handler = m_handle;
    if (m_mask != nullptr)
      {
        action.sa_mask = *m_mask;
      }
    else
      {
        sigemptyset(&action.sa_mask);
      }
    // SA_RESTART joins whatever flags come in, so system calls that can restart do so after the
    // handler.
    action.sa_flags = SA_RESTART | m_flags;
    ::sigaction(m_signum, &action, nullptr);
  }

  SignalAction::~SignalAction() = default;
}
