#ifndef VELA_REPLYBOUNDS_H
#define VELA_REPLYBOUNDS_H

// What one answer to a remote caller may hold. An ORB refuses a message
// larger than its own limit (omniORB's default is 2 MiB), so an answer that
// grew past it, because remote callers filled what it lists, could be read
// by no default-configured tool: whatever remote callers may add is bounded
// so that every answer stays within kMaxAnswer, and a list that other
// causes could still grow past it is cut there.

#include <omniORB4/CORBA.h>

#include <cstddef>

namespace RTC
{
  namespace reply_bounds
  {
    //! The message limit of a client with the ORB's default settings.
    constexpr std::size_t kDefaultClientMessage = 2u << 20;
    //! What a reply holds besides its answer (headers, service contexts).
    constexpr std::size_t kReplyMargin = 64u * 1024;
    //! The most one answer may take, marshalled.
    constexpr std::size_t kMaxAnswer = kDefaultClientMessage - kReplyMargin;
    //! The longest reference a remote caller may have kept in a list (a
    //! manager's or an organization's reference takes a few hundred
    //! bytes), marshalled.
    constexpr std::size_t kMaxReference = 4096;

    //! The bytes write takes when it marshals into a CDR stream (as in a
    //! GIOP message, from an aligned start); counted, nothing is copied.
    template <class Write>
    std::size_t marshalledSize(Write write)
    {
      // The counting stream takes the code sets of a memory stream, which
      // strings are marshalled with.
      cdrMemoryStream codeSets(0, false);
      cdrCountingStream count(codeSets.TCS_C(), codeSets.TCS_W());
      write(count);
      return count.total();
    }

    //! The bytes of a reference in a message.
    inline std::size_t referenceSize(CORBA::Object_ptr obj)
    {
      return marshalledSize([obj](cdrStream& s) { CORBA::Object::_marshalObjRef(obj, s); });
    }
  }
}

#endif
