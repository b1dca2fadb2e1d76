// Adding and removing a listener in an array of holders indexed by the
// listener's kind: the one path of every add/remove pair of the component
// and its configuration administration. Internal to the component core.

#ifndef VELA_COMPONENT_LISTENER_KINDS_H
#define VELA_COMPONENT_LISTENER_KINDS_H

#include <cstddef>

namespace RTC
{
  namespace listener_kinds
  {
    //! Whether kind names one of the N holders.
    template <class Kind>
    bool valid(Kind kind, std::size_t n)
    {
      return static_cast<long>(kind) >= 0 && static_cast<std::size_t>(kind) < n;
    }

    //! False, nothing added, for a kind outside the table; an auto-clean
    //! listener, handed over to be owned, is then deleted.
    template <class Holder, std::size_t N, class Kind, class Listener>
    bool add(Holder (&holders)[N], Kind kind, Listener* listener, bool autoclean)
    {
      if (!valid(kind, N))
        {
          if (autoclean)
            {
              delete listener;
            }
          return false;
        }
      holders[static_cast<std::size_t>(kind)].addListener(listener, autoclean);
      return true;
    }

    //! False, nothing removed, for a kind outside the table.
    template <class Holder, std::size_t N, class Kind, class Listener>
    bool remove(Holder (&holders)[N], Kind kind, Listener* listener)
    {
      if (!valid(kind, N))
        {
          return false;
        }
      holders[static_cast<std::size_t>(kind)].removeListener(listener);
      return true;
    }
  }
}

#endif
