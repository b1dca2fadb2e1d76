// The datum of a written value, its large octet arrays handed to the ORB
// straight from the value's marshalling rather than copied first.

#include <vela/detail/CdrGatherStream.h>

#include <cstring>

namespace RTC
{
  namespace
  {
    //! What stands in a stream's own memory for octets it leaves out.
    const CORBA::Octet ZEROS[8] = {};

    //! Pads the memory stream (whose memory starts aligned to 8) with zeros
    //! to align; within its memory, unlike a bare alignOutput.
    void padTo(cdrMemoryStream& stream, omni::alignment_t align)
    {
      const CORBA::ULong mask = static_cast<CORBA::ULong>(align) - 1;
      const CORBA::ULong padding = (0 - stream.bufSize()) & mask;
      stream.cdrMemoryStream::put_octet_array(ZEROS, static_cast<int>(padding));
    }
  }

  /*!
   * The stream of a send: the value's marshalling goes through it, and
   * every octet of the datum goes on to the ORB's stream, in order, as
   * octet arrays. A large array goes on at once, during the put that
   * offers it, after what the relay's own memory holds before it; the
   * relay's own memory is then rewound, cleared (so that padding is zero,
   * as in a fresh stream) and starts with as many placeholder octets as
   * keep what follows aligned as in the datum.
   */
  class CdrGatherStream::Relay : public cdrMemoryStream
  {
  public:
    Relay() : cdrMemoryStream(CORBA::ULong(0), CORBA::Boolean(1)) {}

    //! Relays the value's datum (length octets, in that byte order) to
    //! out.
    void relay(const void* value, void (*marshal)(const void*, cdrStream&), bool littleEndian,
               CORBA::ULong length, cdrStream& out)
    {
      m_out = &out;
      m_length = length;
      m_sent = 0;
      m_skip = 0;
      reuse();
      setByteSwapFlag(littleEndian);
      try
        {
          marshal(value, *this);
          sendOwn();
        }
      catch (...)
        {
          m_out = nullptr;
          reuse();
          throw;
        }
      m_out = nullptr;
      reuse();
      if (m_sent != m_length)
        {
          throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
        }
    }

    void put_octet_array(const _CORBA_Octet* b, int size, omni::alignment_t align) override
    {
      if (size < LARGE || m_out == nullptr)
        {
          cdrMemoryStream::put_octet_array(b, size, align);
          return;
        }
      padTo(*this, align);
      sendOwn();
      send(b, static_cast<CORBA::ULong>(size));
      reuse();
      m_skip = m_sent % 8;
      cdrMemoryStream::put_octet_array(ZEROS, static_cast<int>(m_skip));
    }

    _CORBA_ULong currentOutputPtr() const override
    {
      return m_sent - m_skip + cdrMemoryStream::currentOutputPtr();
    }

  private:
    //! Sends what the own memory holds of the datum.
    void sendOwn()
    {
      const CORBA::ULong size = bufSize();
      if (size > m_skip)
        {
          send(static_cast<const CORBA::Octet*>(bufPtr()) + m_skip, size - m_skip);
        }
      m_skip = size;
    }

    void send(const CORBA::Octet* octets, CORBA::ULong size)
    {
      // A value that marshals to more octets than it did a moment ago
      // would overrun the request: nothing beyond the datum goes out.
      if (size > m_length - m_sent)
        {
          throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
        }
      m_out->put_octet_array(octets, static_cast<int>(size));
      m_sent += size;
    }

    void reuse()
    {
      std::memset(bufPtr(), 0, bufSize());
      rewindPtrs();
    }

    cdrStream* m_out = nullptr;
    CORBA::ULong m_length = 0;
    CORBA::ULong m_sent = 0; //!< octets of the datum sent
    CORBA::ULong m_skip = 0; //!< own octets sent already or placeholders
  };

  // The stream's memory starts cleared, so that the padding of a datum is
  // zero rather than whatever the memory held before.
  CdrGatherStream::CdrGatherStream()
    : cdrMemoryStream(CORBA::ULong(0), CORBA::Boolean(1)),
      m_flat(CORBA::ULong(0), CORBA::Boolean(1)),
      m_relay(new Relay)
  {
  }

  CdrGatherStream::~CdrGatherStream() = default;

  void CdrGatherStream::restart(bool littleEndian)
  {
    rewindPtrs();
    setByteSwapFlag(littleEndian);
    m_littleEndian = littleEndian;
    m_value = nullptr;
    m_marshal = nullptr;
    m_leftOut = 0;
    m_flatCurrent = false;
  }

  void CdrGatherStream::put_octet_array(const _CORBA_Octet* b, int size, omni::alignment_t align)
  {
    // A large array of a value that can be marshalled again is only
    // counted: the send marshals the value once more and takes the array
    // from there. Nothing of b is kept.
    if (size < LARGE || m_marshal == nullptr)
      {
        cdrMemoryStream::put_octet_array(b, size, align);
        return;
      }
    // Aligned as the array is in the datum; then as many octets of the
    // stream's own as keep what follows aligned as in the datum (CDR
    // aligns to 8 at most), which the datum leaves out.
    padTo(*this, align);
    const CORBA::ULong length = static_cast<CORBA::ULong>(size);
    const CORBA::ULong stand = length % 8;
    cdrMemoryStream::put_octet_array(ZEROS, static_cast<int>(stand));
    m_leftOut += length - stand;
    m_flatCurrent = false;
  }

  _CORBA_ULong CdrGatherStream::currentOutputPtr() const
  {
    return cdrMemoryStream::currentOutputPtr() + m_leftOut;
  }

  void CdrGatherStream::marshalInto(cdrStream& out)
  {
    if (isComplete())
      {
        out.put_octet_array(static_cast<const CORBA::Octet*>(bufPtr()),
                            static_cast<int>(bufSize()));
        return;
      }
    m_relay->relay(m_value, m_marshal, m_littleEndian, length(), out);
  }

  const cdrMemoryStream& CdrGatherStream::flat()
  {
    if (isComplete())
      {
        return *this;
      }
    if (!m_flatCurrent)
      {
        m_flat.rewindPtrs();
        m_flat.setByteSwapFlag(m_littleEndian);
        // Whatever the value marshals to now is the datum: a reader of the
        // flat stream takes its length from the stream itself.
        m_marshal(m_value, m_flat);
        m_flatCurrent = true;
      }
    return m_flat;
  }
}
