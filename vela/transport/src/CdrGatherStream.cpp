// A marshalling stream that leaves large octet arrays where the value holds
// them, so that a writer hands them to the ORB without copying them first.

#include <vela/CdrGatherStream.h>

#include <omniORB4/codeSets.h>

namespace RTC
{
  namespace
  {
    typedef omni::omniCodeSet CodeSet;

    //! Marks a stream as copying every array while it lives.
    class Copying
    {
    public:
      explicit Copying(int& depth) : m_depth(depth) { ++m_depth; }
      ~Copying() { --m_depth; }
      Copying(const Copying&) = delete;
      Copying& operator=(const Copying&) = delete;

    private:
      int& m_depth;
    };
  }

  /*!
   * The stream's native code set for char and string, in the place of the
   * ORB's: each call goes to the ORB's, but while a string is marshalled
   * every array is copied. A string converted to the transmission code set
   * is marshalled from a buffer that the code set frees on return.
   */
  class CdrGatherStream::CopiedChars : public CodeSet::NCS_C
  {
  public:
    CopiedChars(int& copying, CodeSet::NCS_C& ncs)
      : CodeSet::NCS_C(ncs.id(), ncs.name(), ncs.kind()), m_copying(copying), m_ncs(ncs)
    {
    }
    CodeSet::NCS_C& ncs() { return m_ncs; }
    void marshalChar(cdrStream& stream, CodeSet::TCS_C* tcs, _CORBA_Char c) override
    {
      Copying copying(m_copying);
      m_ncs.marshalChar(stream, tcs, c);
    }
    void marshalString(cdrStream& stream, CodeSet::TCS_C* tcs, _CORBA_ULong bound,
                       _CORBA_ULong len, const char* s) override
    {
      Copying copying(m_copying);
      m_ncs.marshalString(stream, tcs, bound, len, s);
    }
    _CORBA_Char unmarshalChar(cdrStream& stream, CodeSet::TCS_C* tcs) override
    {
      return m_ncs.unmarshalChar(stream, tcs);
    }
    _CORBA_ULong unmarshalString(cdrStream& stream, CodeSet::TCS_C* tcs, _CORBA_ULong bound,
                                 char*& s) override
    {
      return m_ncs.unmarshalString(stream, tcs, bound, s);
    }

  private:
    int& m_copying;
    CodeSet::NCS_C& m_ncs;
  };

  //! The same for wide chars and wide strings.
  class CdrGatherStream::CopiedWChars : public CodeSet::NCS_W
  {
  public:
    CopiedWChars(int& copying, CodeSet::NCS_W& ncs)
      : CodeSet::NCS_W(ncs.id(), ncs.name(), ncs.kind()), m_copying(copying), m_ncs(ncs)
    {
    }
    CodeSet::NCS_W& ncs() { return m_ncs; }
    void marshalWChar(cdrStream& stream, CodeSet::TCS_W* tcs, _CORBA_WChar c) override
    {
      Copying copying(m_copying);
      m_ncs.marshalWChar(stream, tcs, c);
    }
    void marshalWString(cdrStream& stream, CodeSet::TCS_W* tcs, _CORBA_ULong bound,
                        _CORBA_ULong len, const _CORBA_WChar* s) override
    {
      Copying copying(m_copying);
      m_ncs.marshalWString(stream, tcs, bound, len, s);
    }
    _CORBA_WChar unmarshalWChar(cdrStream& stream, CodeSet::TCS_W* tcs) override
    {
      return m_ncs.unmarshalWChar(stream, tcs);
    }
    _CORBA_ULong unmarshalWString(cdrStream& stream, CodeSet::TCS_W* tcs, _CORBA_ULong bound,
                                  _CORBA_WChar*& s) override
    {
      return m_ncs.unmarshalWString(stream, tcs, bound, s);
    }

  private:
    int& m_copying;
    CodeSet::NCS_W& m_ncs;
  };

  // The stream's memory starts cleared, so that the padding of a datum is
  // zero rather than whatever the memory held before.
  CdrGatherStream::CdrGatherStream() : cdrMemoryStream(CORBA::ULong(0), CORBA::Boolean(1)) {}

  CdrGatherStream::~CdrGatherStream()
  {
    // The code sets go back to the ORB's before their stand-ins go.
    if (m_chars)
      {
        pd_ncs_c = &m_chars->ncs();
      }
    if (m_wchars)
      {
        pd_ncs_w = &m_wchars->ncs();
      }
  }

  void CdrGatherStream::restart(bool littleEndian)
  {
    rewindPtrs();
    setByteSwapFlag(littleEndian);
    m_littleEndian = littleEndian;
    m_references.clear();
    m_referenced = 0;
    m_flatCurrent = false;
    m_copying = 0;
    // The ORB sets the stream's code sets when it makes it; the stand-ins
    // are made once, at the first datum.
    if (pd_ncs_c != nullptr && pd_ncs_c != m_chars.get())
      {
        m_chars.reset(new CopiedChars(m_copying, *pd_ncs_c));
        pd_ncs_c = m_chars.get();
      }
    if (pd_ncs_w != nullptr && pd_ncs_w != m_wchars.get())
      {
        m_wchars.reset(new CopiedWChars(m_copying, *pd_ncs_w));
        pd_ncs_w = m_wchars.get();
      }
  }

  void CdrGatherStream::put_octet_array(const _CORBA_Octet* b, int size,
                                        omni::alignment_t align)
  {
    if (size < REFERENCED || m_copying > 0)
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
