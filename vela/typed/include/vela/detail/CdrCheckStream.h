#ifndef VELA_CDRCHECKSTREAM_H
#define VELA_CDRCHECKSTREAM_H

#include <omniORB4/CORBA.h>

#include <cstddef>

namespace RTC
{
  /*!
   * A read-only stream over a datum's octets that tells whether they
   * decode as a type, at little cost: decoding a scratch value from it
   * walks the datum's structure (lengths, alignment, bounds, the end of
   * each string) as a real decode does, but an array of octets larger than
   * COPIED is not copied: its position is checked and skipped, and only its
   * last octet is copied (a string's terminator is checked there). The
   * scratch value's large arrays therefore hold no data afterwards.
   *
   * It reads the octets of the stream it is made from, which must stay
   * unchanged while it is used.
   */
  class CdrCheckStream : public cdrMemoryStream
  {
  public:
    //! Arrays up to this many octets are copied (they may be checked).
    static constexpr int COPIED = 64;

    CdrCheckStream(const cdrMemoryStream& datum)
      : cdrMemoryStream(const_cast<void*>(datum.bufPtr()), datum.bufSize())
    {
      setByteSwapFlag(littleEndian(datum));
    }

    //! The byte order the stream's data are in.
    static bool littleEndian(const cdrMemoryStream& datum)
    {
      const bool hostLittle = omni::myByteOrder != 0;
      return hostLittle != static_cast<bool>(datum.unmarshal_byte_swap());
    }

    void get_octet_array(_CORBA_Octet* b, int size,
                         omni::alignment_t align = omni::ALIGN_1) override
    {
      if (size <= COPIED)
        {
          cdrMemoryStream::get_octet_array(b, size, align);
          return;
        }
      if (!checkInputOverrun(1, static_cast<_CORBA_ULong>(size), align))
        {
          throw CORBA::MARSHAL(omni::MARSHAL_PassEndOfMessage, CORBA::COMPLETED_NO);
        }
      omni::ptr_arith_t at = omni::align_to(reinterpret_cast<omni::ptr_arith_t>(pd_inb_mkr), align);
      pd_inb_mkr = reinterpret_cast<void*>(at + static_cast<omni::ptr_arith_t>(size) - 1);
      cdrMemoryStream::get_octet_array(b + size - 1, 1);
    }
  };
}

#endif
