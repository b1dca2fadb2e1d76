// A marshalling stream that leaves large octet arrays where the value holds
// them, so that a writer hands them to the ORB without copying them first.

#include <vela/detail/CdrGatherStream.h>

#include <cstring>

#include <dlfcn.h>

namespace RTC
{
  namespace
  {
    //! True when the code at address is the ORB's (one of its "libomni"
    //! libraries), or cannot be told.
    bool orbCode(const void* address)
    {
      Dl_info info;
      if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        {
          return true;
        }
      const char* slash = std::strrchr(info.dli_fname, '/');
      return std::strncmp(slash != nullptr ? slash + 1 : info.dli_fname, "libomni", 7) == 0;
    }

    //! True when the ORB's code lives in libraries of its own, so that a
    //! caller can be told to be the ORB (a program linked with the ORB
    //! statically references nothing).
    bool orbTold()
    {
      CORBA::ORB_ptr (*init)(int&, char**, const char*, const char*[][2]) = &CORBA::ORB_init;
      static const bool told =
        orbCode(reinterpret_cast<const void*>(init)) &&
        orbCode(reinterpret_cast<const void*>(&CORBA::TypeCode::marshalTypeCode));
      return told;
    }
  }

  // The stream's memory starts cleared, so that the padding of a datum is
  // zero rather than whatever the memory held before.
  CdrGatherStream::CdrGatherStream() : cdrMemoryStream(CORBA::ULong(0), CORBA::Boolean(1))
  {
  }

  void CdrGatherStream::restart(bool littleEndian)
  {
    rewindPtrs();
    setByteSwapFlag(littleEndian);
    m_littleEndian = littleEndian;
    m_references.clear();
    m_referenced = 0;
    m_flatCurrent = false;
  }

  void CdrGatherStream::put_octet_array(const _CORBA_Octet* b, int size, omni::alignment_t align)
  {
    // Only arrays that the marshalled value's own code puts are its
    // memory: the ORB puts some from buffers of its own that it frees as
    // soon as they are marshalled (a string converted to the transmission
    // code set, a type code's encapsulation), and those are copied. The
    // caller is the code the call returns to; code that frees a buffer
    // after putting it cannot have jumped here in a tail call.
    if (size < REFERENCED || !orbTold() || orbCode(__builtin_return_address(0)))
      {
        cdrMemoryStream::put_octet_array(b, size, align);
        return;
      }
    // Aligned as the array is in the datum; then as many octets of the
    // stream's own as keep what follows aligned as in the datum (CDR
    // aligns to 8 at most), which the datum leaves out.
    alignOutput(align);
    const CORBA::ULong length = static_cast<CORBA::ULong>(size);
    const CORBA::ULong stand = length % 8;
    const CORBA::ULong at = bufSize();
    cdrMemoryStream::put_octet_array(b, static_cast<int>(stand));
    m_references.push_back(Reference{at, b, length, stand});
    m_referenced += length - stand;
    m_flatCurrent = false;
  }

  _CORBA_ULong CdrGatherStream::currentOutputPtr() const
  {
    return cdrMemoryStream::currentOutputPtr() + m_referenced;
  }

  const cdrMemoryStream& CdrGatherStream::flat()
  {
    if (m_references.empty())
      {
        return *this;
      }
    if (!m_flatCurrent)
      {
        m_flat.rewindPtrs();
        m_flat.setByteSwapFlag(m_littleEndian);
        forEachPiece([this](const CORBA::Octet* data, CORBA::ULong length) {
          m_flat.put_octet_array(data, static_cast<int>(length));
        });
        m_flatCurrent = true;
      }
    return m_flat;
  }
}
