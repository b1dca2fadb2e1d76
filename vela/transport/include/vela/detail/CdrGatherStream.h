#ifndef VELA_CDRGATHERSTREAM_H
#define VELA_CDRGATHERSTREAM_H

#include <vela/Export.h>

#include <omniORB4/CORBA.h>

#include <vector>

namespace RTC
{
  /*!
   * A marshalling stream that does not copy large octet arrays: an array
   * of REFERENCED octets or more (the pixels of an image, the samples of a
   * long sequence) stays where the marshalled value holds it, and the
   * stream keeps its place in the datum; everything else (lengths,
   * headers, padding, short arrays) is copied into the stream's own
   * memory, which is rewound and reused datum after datum. The datum is
   * then the stream's pieces in order (forEachPiece), length() octets in
   * all, exactly the octets a plain cdrMemoryStream would hold, aligned
   * from the start of the datum.
   *
   * The referenced memory is the marshalled value's: the pieces are valid
   * only while that value lives unchanged. The writer sends them at once
   * and calls restart() before the value may change.
   *
   * Seen as a cdrMemoryStream (bufPtr, bufSize) the stream holds the
   * datum only while it references nothing (hasReferences() false); a
   * reader that needs the datum in one piece takes flat(), which copies
   * the pieces once into a second stream of its own (also reused).
   *
   * Only arrays put by code outside the ORB's libraries (the marshalling
   * code generated for the value's type) are referenced: the ORB puts some
   * from buffers of its own that are gone once they are marshalled (a
   * string converted to the transmission code set, a type code's
   * encapsulation), and whatever the ORB puts is copied.
   *
   * Not copyable; one thread at a time.
   */
  class VELA_API CdrGatherStream : public cdrMemoryStream
  {
  public:
    //! Arrays of this many octets or more are referenced, not copied
    //! (omniORB sends arrays from 16 KiB on from the caller's memory too).
    static constexpr int REFERENCED = 16384;

    CdrGatherStream();
    CdrGatherStream(const CdrGatherStream&) = delete;
    CdrGatherStream& operator=(const CdrGatherStream&) = delete;

    //! Empties the stream for the next datum, to be marshalled in that
    //! byte order, and lets go of what it referenced; the memory stays.
    void restart(bool littleEndian);

    //! Copies small arrays, references large ones.
    void put_octet_array(const _CORBA_Octet* b, int size,
                         omni::alignment_t align = omni::ALIGN_1) override;
    //! The position in the datum (what a plain memory stream would
    //! answer), not in the stream's own memory.
    _CORBA_ULong currentOutputPtr() const override;

    //! True when some octets of the datum are referenced.
    bool hasReferences() const { return !m_references.empty(); }
    //! The datum's length in octets.
    CORBA::ULong length() const { return bufSize() + m_referenced; }
    //! Calls visit(const CORBA::Octet* data, CORBA::ULong length) for each
    //! piece of the datum, in order; no piece is empty.
    template <class Visit>
    void forEachPiece(Visit visit) const
    {
      const CORBA::Octet* own = static_cast<const CORBA::Octet*>(bufPtr());
      CORBA::ULong from = 0;
      for (const Reference& reference : m_references)
        {
          if (reference.at > from)
            {
              visit(own + from, reference.at - from);
            }
          visit(reference.data, reference.length);
          from = reference.at + reference.stand;
        }
      if (bufSize() > from)
        {
          visit(own + from, bufSize() - from);
        }
    }
    /*!
     * The datum in one piece, marked with its byte order: the stream
     * itself when it references nothing, or else a copy made at the first
     * call after the datum was marshalled (valid until restart).
     */
    const cdrMemoryStream& flat();
    //! The byte order given to restart.
    bool isLittleEndian() const { return m_littleEndian; }

  private:
    //! A large array left where it is: it follows the stream's own octets
    //! before at; stand of the stream's own octets take its place there
    //! (its length modulo 8, so that every later octet stays aligned as it
    //! is in the datum) and are not part of the datum.
    struct Reference
    {
      CORBA::ULong at;
      const CORBA::Octet* data;
      CORBA::ULong length;
      CORBA::ULong stand;
    };

    std::vector<Reference> m_references;
    CORBA::ULong m_referenced = 0; //!< octets referenced beyond their stands
    bool m_littleEndian = true;
    bool m_flatCurrent = false;
    cdrMemoryStream m_flat;
  };
}

#endif
