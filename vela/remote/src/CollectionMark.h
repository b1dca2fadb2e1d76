#ifndef VELA_NAMING_COLLECTIONMARK_H
#define VELA_NAMING_COLLECTIONMARK_H

// The mark that a manager's collection of its slaves' answers carries from
// manager to manager, beside the call (a GIOP service context, so the
// operations keep their parameters): which collection it is, how deep it
// has gone and how long the asked manager may take. A manager that a
// collection reaches a second time (a ring of managers) sees its own mark
// again and answers nothing more; one that is deep or late enough answers
// for itself only.

#include <chrono>
#include <cstdint>

namespace Vela
{
  namespace collection
  {
    struct Mark
    {
      //! Which collection: chosen at random by the manager that was asked
      //! without a mark.
      std::uint64_t token = 0;
      //! Managers between the first one and this one.
      unsigned depth = 0;
      //! How long the asked manager may take for its whole answer.
      std::chrono::milliseconds budget{0};
      //! False for a call that came without a mark.
      bool present = false;
    };

    //! The mark of the request this thread serves; absent for a call that
    //! came without one, or for a thread that serves no request.
    Mark inbound();

    //! A new collection's token.
    std::uint64_t newToken();

    //! While an instance lives, the calls this thread makes carry mark.
    class Outbound
    {
    public:
      explicit Outbound(const Mark& mark);
      ~Outbound();
      Outbound(const Outbound&) = delete;
      Outbound& operator=(const Outbound&) = delete;

    private:
      Mark m_outer;
    };

    //! Installs the ORB's hooks that send and read the mark, right after
    //! the ORB is initialised and before it serves a request (the ORB's
    //! hook lists are not guarded). Each hook is installed once however
    //! often it is called.
    void install();
  }
}

#endif
