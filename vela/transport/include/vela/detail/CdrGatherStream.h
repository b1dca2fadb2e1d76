#ifndef VELA_CDRGATHERSTREAM_H
#define VELA_CDRGATHERSTREAM_H

#include <vela/Export.h>

#include <omniORB4/CORBA.h>

#include <memory>

namespace RTC
{
  /*!
   * The datum of a value being written, marshalled without copying its
   * large octet arrays (the pixels of an image, the samples of a long
   * sequence).
   *
   * marshal(value) marshals the value into the stream's own memory, which
   * is rewound and reused datum after datum, except for arrays of LARGE
   * octets or more: those are left out and only counted (with as many of
   * the stream's own octets in their place as keep what follows aligned as
   * in the datum). The stream thus knows the datum's length, and holds the
   * whole datum when nothing was left out (isComplete()).
   *
   * When something was left out, the datum exists only as the value's
   * marshalling: marshalInto(out) marshals the value again and hands out
   * the datum's octets in order, as octet arrays; a large array goes to
   * out during the very put_octet_array that offers it, and the rest
   * (lengths, headers, padding, short arrays) through a second reused
   * stream, aligned from the start of the datum. No pointer the value's
   * marshalling offers is kept beyond the call that offers it, so a value
   * that marshals a temporary of its own is sent intact. flat() gives the
   * datum in one piece for those that need it so (listeners, buffering
   * publishers, a receiver in this process), marshalled once more into a
   * third reused stream.
   *
   * The value must live unchanged from marshal to restart; the writer
   * sends the datum meanwhile. A stream filled without marshal (value >>=
   * stream) copies every array and is always complete.
   *
   * Not copyable; one thread at a time.
   */
  class VELA_API CdrGatherStream : public cdrMemoryStream
  {
  public:
    //! Arrays of this many octets or more are left out until the send
    //! (omniORB sends arrays from 16 KiB on from the caller's memory).
    static constexpr int LARGE = 16384;

    CdrGatherStream();
    ~CdrGatherStream() override;
    CdrGatherStream(const CdrGatherStream&) = delete;
    CdrGatherStream& operator=(const CdrGatherStream&) = delete;

    //! Empties the stream for the next datum, to be marshalled in that
    //! byte order, and forgets the value; the memory stays.
    void restart(bool littleEndian);

    //! Marshals value as the next datum (after restart); value must live
    //! unchanged until the next restart.
    template <class T>
    void marshal(const T& value)
    {
      m_value = &value;
      m_marshal = [](const void* v, cdrStream& s) { *static_cast<const T*>(v) >>= s; };
      value >>= *this;
    }

    //! Copies small arrays; counts large ones of a value being marshalled.
    void put_octet_array(const _CORBA_Octet* b, int size,
                         omni::alignment_t align = omni::ALIGN_1) override;
    //! The position in the datum (what a plain memory stream would
    //! answer), not in the stream's own memory.
    _CORBA_ULong currentOutputPtr() const override;

    //! True when the stream's own memory holds the whole datum.
    bool isComplete() const { return m_leftOut == 0; }
    //! The datum's length in octets.
    CORBA::ULong length() const { return bufSize() + m_leftOut; }
    /*!
     * Puts the datum's length() octets into out as octet arrays, in order,
     * marshalling the value again. Throws CORBA::MARSHAL, having put no
     * octet beyond the datum, when the value marshals to another length
     * than it did in marshal.
     */
    void marshalInto(cdrStream& out);
    /*!
     * The datum in one piece, marked with its byte order: the stream
     * itself when it is complete, or else a second marshalling of the
     * value made at the first call after marshal (valid until restart).
     */
    const cdrMemoryStream& flat();
    //! The byte order given to restart.
    bool isLittleEndian() const { return m_littleEndian; }

  private:
    class Relay;

    const void* m_value = nullptr;
    void (*m_marshal)(const void*, cdrStream&) = nullptr;
    CORBA::ULong m_leftOut = 0; //!< octets left out beyond their stands
    bool m_littleEndian = true;
    bool m_flatCurrent = false;
    cdrMemoryStream m_flat;
    std::unique_ptr<Relay> m_relay;
  };
}

#endif
