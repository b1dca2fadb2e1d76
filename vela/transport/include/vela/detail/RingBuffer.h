#ifndef VELA_RINGBUFFER_H
#define VELA_RINGBUFFER_H

#include <vela/Export.h>
#include <vela/detail/BufferBase.h>

#include <plinth/Properties.h>
#include <plinth/StringUtil.h>
#include <plinth/TimeValue.h>

#include <omniORB4/CORBA.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace RTC
{
  namespace buffer_detail
  {
    //! An element far larger than the datum it is to hold, and larger than
    //! this, gives its memory back before it takes the datum.
    constexpr std::size_t SHRINK_ABOVE = std::size_t(1) << 20;
    constexpr std::size_t SHRINK_FACTOR = 4;
    //! Spare elements keep at most this many of the largest recent data's
    //! sizes in memory, and this much whatever the sizes (small data are
    //! not worth giving back).
    constexpr std::size_t SPARE_DATUMS = 2;
    constexpr std::size_t SPARE_FLOOR = std::size_t(64) << 10;
    //! How many recent data the largest is taken from.
    constexpr std::size_t RECENT = 16;
    //! How long the buffer keeps the memory for the most data its reader
    //! was behind (a burst that filled it aside).
    constexpr std::chrono::seconds DEPTH_HELD{10};
    //! Memory of an element that is not worth a move: what a stream holds
    //! inside itself, and then some.
    constexpr std::size_t SMALL_ELEMENT = 64;
    //! An element's memory from this size on is a mapping of its own.
    //! Smaller memory stays with the heap, which reuses it at no cost when
    //! a reader that falls behind makes the buffer give an element back
    //! and take one anew (a mapping made anew faults in every page).
    constexpr std::size_t MAP_FROM = std::size_t(2) << 20;

    //! Copies a datum into an element the buffer keeps.
    template <class DataType>
    void copyDatum(DataType& to, const DataType& from)
    {
      to = from;
    }

    //! The bytes a datum needs in an element; 0 where the buffer does not
    //! count its memory.
    template <class DataType>
    std::size_t bytesOf(const DataType&)
    {
      return 0;
    }

    inline std::size_t bytesOf(const cdrMemoryStream& datum)
    {
      return datum.bufSize();
    }

    //! The memory an element holds; 0 where the buffer does not count it.
    template <class DataType>
    std::size_t capacityOf(const DataType&)
    {
      return 0;
    }

    //! Reads the end of a stream's own memory, which the stream keeps to
    //! itself.
    struct StreamMemory : cdrMemoryStream
    {
      static std::size_t capacity(const cdrMemoryStream& stream)
      {
        if (const_cast<cdrMemoryStream&>(stream).readOnly())
          {
            return 0;
          }
        const void* end = stream.*(&StreamMemory::pd_outb_end);
        return static_cast<std::size_t>(static_cast<const char*>(end) -
                                        static_cast<const char*>(stream.bufPtr()));
      }
    };

    inline std::size_t capacityOf(const cdrMemoryStream& element)
    {
      return StreamMemory::capacity(element);
    }

    //! Whether an element of this capacity gives its memory back before it
    //! takes a datum of this size.
    inline bool shrinks(std::size_t capacity, std::size_t bytes)
    {
      return capacity > SHRINK_ABOVE && capacity / SHRINK_FACTOR > bytes;
    }

    //! Frees the element's memory (it is made anew, empty).
    template <class DataType>
    void giveBack(DataType& element)
    {
      element.~DataType();
      new (&element) DataType();
    }

    //! Gives the element room for a datum of that many bytes in one
    //! allocation, where it has less; a stream would otherwise grow by
    //! steps, copying what it holds each time and ending up to twice as
    //! large as the datum.
    template <class DataType>
    void makeRoomFor(DataType&, std::size_t)
    {
    }

    inline void makeRoomFor(cdrMemoryStream& element, std::size_t bytes)
    {
      if (bytes > SMALL_ELEMENT && capacityOf(element) < bytes)
        {
          element.~cdrMemoryStream();
          new (&element) cdrMemoryStream(static_cast<CORBA::ULong>(bytes));
        }
    }

    /*!
     * A stream is rewound and refilled, so that its memory stays and a warm
     * element takes a datum of the same size without allocating; the byte
     * order travels with the bytes. A stream over an external read-only
     * buffer (on either side) is copied by the stream's own assignment.
     */
    inline void copyDatum(cdrMemoryStream& to, const cdrMemoryStream& from)
    {
      if (const_cast<cdrMemoryStream&>(from).readOnly() || to.readOnly())
        {
          to = from;
          return;
        }
      to.rewindPtrs();
      const bool hostLittle = omni::myByteOrder != 0;
      to.setByteSwapFlag(hostLittle != static_cast<bool>(from.unmarshal_byte_swap()));
      const CORBA::ULong size = from.bufSize();
      if (size > 0)
        {
          to.put_octet_array(static_cast<const CORBA::Octet*>(from.bufPtr()),
                             static_cast<int>(size));
        }
    }

    //! Reads where the octets of a read-only stream (over memory it does
    //! not own) begin and end.
    struct ExternalOctets : cdrMemoryStream
    {
      static const CORBA::Octet* begin(const cdrMemoryStream& stream)
      {
        return static_cast<const CORBA::Octet*>(stream.*(&ExternalOctets::pd_bufp));
      }
      static const CORBA::Octet* end(const cdrMemoryStream& stream)
      {
        return static_cast<const CORBA::Octet*>(stream.*(&ExternalOctets::pd_inb_end));
      }
    };

    /*!
     * The memory of an element: from MAP_FROM bytes on a private anonymous
     * mapping of its own, grown in place (mremap) and unmapped as a whole
     * when given back, so that it leaves the process at once, with no call
     * on the heap (a heap keeps what is freed, and making it return that
     * is a walk of the whole heap under its locks, after which the next
     * large block anyone takes, the ORB's for a request too, faults in
     * fresh pages). Less memory is a block of the heap, which reuses it at
     * no cost. Data of one size keep reusing the same memory.
     */
    class ElementMemory
    {
    public:
      ElementMemory() = default;
      ElementMemory(const ElementMemory&) = delete;
      ElementMemory& operator=(const ElementMemory&) = delete;
      ~ElementMemory() { release(); }

      char* data() const { return m_data; }
      std::size_t size() const { return m_size; }
      bool mapped() const { return m_mapped; }

      /*!
       * Holds at least total octets afterwards, their first used octets
       * those found at from (which may be this memory's own): a mapping
       * grows in place where it can; a block of the heap, or memory that
       * becomes a mapping, is taken anew and the octets copied. Throws
       * std::bad_alloc with nothing changed when there is no memory.
       */
      void grow(std::size_t total, const char* from, std::size_t used)
      {
        if (total <= m_size)
          {
            return;
          }
        if (total >= MAP_FROM)
          {
            const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            const std::size_t size = (total + page - 1) / page * page;
            void* memory;
            if (m_mapped)
              {
                memory = ::mremap(m_data, m_size, size, MREMAP_MAYMOVE);
              }
            else
              {
                memory =
                  ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
              }
            if (memory == MAP_FAILED)
              {
                throw std::bad_alloc();
              }
            if (!m_mapped)
              {
                if (used > 0)
                  {
                    std::memcpy(memory, from, used);
                  }
                ::operator delete(m_data);
              }
            m_data = static_cast<char*>(memory);
            m_size = size;
            m_mapped = true;
            return;
          }
        char* block = static_cast<char*>(::operator new(total));
        if (used > 0)
          {
            std::memcpy(block, from, used);
          }
        ::operator delete(m_data);
        m_data = block;
        m_size = total;
      }

      //! Gives the memory back (the heap's to the heap, a mapping to the
      //! system).
      void release()
      {
        if (m_mapped)
          {
            ::munmap(m_data, m_size);
          }
        else
          {
            ::operator delete(m_data);
          }
        m_data = nullptr;
        m_size = 0;
        m_mapped = false;
      }

    private:
      char* m_data = nullptr;
      std::size_t m_size = 0;
      bool m_mapped = false; //!< a mapping of its own, else the heap's
    };

    /*!
     * The element of a buffer of streams: an omniORB stream that runs over
     * memory the element owns beside it (ElementMemory), handed out as the
     * cdrMemoryStream it is. The stream's own memory stays its inline
     * buffer, so nothing the stream does can free the element's memory:
     * neither its destructor nor its assignment, which is not virtual and
     * so runs as the plain stream's whatever the caller holds. Assigned a
     * stream that fits, the element takes a copy in its memory; one that
     * does not, a copy in a heap block the stream allocates for itself (and
     * frees); a read-only one, its octets where they are. In each case the
     * element's memory stays as it was, and the buffer puts the stream back
     * over it (reattach) before it fills the element next.
     *
     * Every way the stream grows while it runs over the element's memory
     * is one of its virtual reservations, which make room in that memory
     * first; so the stream never allocates for itself while it is
     * attached.
     */
    class ElementStream : public cdrMemoryStream
    {
    public:
      ElementStream() = default;
      ElementStream(const ElementStream&) = delete;
      ElementStream& operator=(const ElementStream&) = delete;
      // The stream's destructor frees its inline buffer (nothing), or a
      // block it allocated itself for an assignment; the element's memory
      // goes with m_memory.
      ~ElementStream() override = default;

      //! Whether the stream runs over the element's memory (or its inline
      //! buffer while the element holds none).
      bool attached() const
      {
        return !pd_readonly_and_external_buffer && pd_bufp == pd_inline_buffer &&
               pd_bufp_8 == start();
      }

      /*!
       * Puts the stream, emptied, back over the element's memory after an
       * assignment took it elsewhere; a block the stream allocated for
       * itself then is freed as it was allocated.
       */
      void reattach()
      {
        if (attached())
          {
            return;
          }
        if (!pd_readonly_and_external_buffer && pd_bufp != pd_inline_buffer && pd_bufp != nullptr)
          {
            delete[] static_cast<char*>(pd_bufp);
          }
        pd_readonly_and_external_buffer = false;
        pd_bufp = pd_inline_buffer;
        pointAt(0, 0, 0);
      }

      //! Gives room for that many octets from the stream's start in one
      //! step (the stream reattached first).
      void reserveTotal(std::size_t total)
      {
        reattach();
        if (total >= room())
          {
            moveTo(total + omni::ALIGN_8);
          }
      }

      //! What the element can hold without growing once reattached.
      std::size_t room() const { return m_memory.size() > 0 ? m_memory.size() : INLINE_ROOM; }

      //! The memory the element holds: its own (or the stream's inline
      //! buffer while it holds none), and a block the stream allocated for
      //! itself after an assignment.
      std::size_t held() const
      {
        std::size_t held = room();
        if (!pd_readonly_and_external_buffer && pd_bufp != pd_inline_buffer && pd_bufp != nullptr)
          {
            held += static_cast<std::size_t>(static_cast<const char*>(pd_outb_end) -
                                             static_cast<const char*>(pd_bufp));
          }
        return held;
      }

      //! The octets of the datum held (from the start to the input end of a
      //! read-only stream).
      std::size_t octets() const
      {
        if (pd_readonly_and_external_buffer)
          {
            return static_cast<std::size_t>(static_cast<const char*>(pd_inb_end) -
                                            static_cast<const char*>(pd_bufp));
          }
        return bufSize();
      }

      //! Gives the element's memory back; the stream is emptied and runs
      //! over its inline buffer.
      void giveBack()
      {
        reattach();
        m_memory.release();
        pointAt(0, 0, 0);
      }

      //! Whether the element's memory is a mapping of its own.
      bool mapped() const { return m_memory.mapped(); }

      void put_octet_array(const CORBA::Octet* octets, int size,
                           omni::alignment_t align = omni::ALIGN_1) override
      {
        roomFor(align, static_cast<std::size_t>(size));
        cdrMemoryStream::put_octet_array(octets, size, align);
      }

      CORBA::Boolean reserveOutputSpaceForPrimitiveType(omni::alignment_t align,
                                                        size_t required) override
      {
        roomFor(align, required);
        return cdrMemoryStream::reserveOutputSpaceForPrimitiveType(align, required);
      }

      CORBA::Boolean maybeReserveOutputSpace(omni::alignment_t align, size_t required) override
      {
        roomFor(align, required);
        return cdrMemoryStream::maybeReserveOutputSpace(align, required);
      }

    private:
      //! The octets of the inline buffer from its first 8-aligned one.
      static constexpr std::size_t INLINE_ROOM = sizeof(pd_inline_buffer) - omni::ALIGN_8;

      //! Where the stream's octets begin while it is attached.
      char* start() const
      {
        if (m_memory.size() > 0)
          {
            return m_memory.data();
          }
        const omni::ptr_arith_t at = reinterpret_cast<omni::ptr_arith_t>(pd_inline_buffer);
        return reinterpret_cast<char*>(omni::align_to(at, omni::ALIGN_8));
      }

      //! The stream's positions over the element's memory, as offsets.
      void pointAt(std::size_t outMark, std::size_t inMark, std::size_t inEnd)
      {
        char* const to = start();
        pd_bufp_8 = to;
        pd_outb_mkr = to + outMark;
        pd_outb_end = to + (m_memory.size() > 0 ? m_memory.size() : INLINE_ROOM);
        pd_inb_mkr = to + inMark;
        pd_inb_end = to + inEnd;
      }

      /*!
       * Makes room, in the element's memory, for required octets at the
       * given alignment after what the stream holds, growing by half again
       * at least so that growing by steps costs little. A stream that an
       * assignment took elsewhere grows as a plain stream does.
       */
      void roomFor(omni::alignment_t align, std::size_t required)
      {
        if (!attached())
          {
            return;
          }
        const std::size_t used = static_cast<std::size_t>(static_cast<const char*>(pd_outb_mkr) -
                                                          static_cast<const char*>(pd_bufp_8));
        const std::size_t at = omni::align_to(static_cast<omni::ptr_arith_t>(used), align);
        const std::size_t total = at + required;
        if (total < room())
          {
            return;
          }
        moveTo(std::max(total + omni::ALIGN_8, room() + room() / 2));
      }

      //! Grows the element's memory to at least total octets, the stream's
      //! octets and positions kept (it is attached).
      void moveTo(std::size_t total)
      {
        char* const base = static_cast<char*>(pd_bufp_8);
        const std::size_t outMark =
          static_cast<std::size_t>(static_cast<char*>(pd_outb_mkr) - base);
        const std::size_t inMark = static_cast<std::size_t>(static_cast<char*>(pd_inb_mkr) - base);
        const std::size_t inEnd = static_cast<std::size_t>(static_cast<char*>(pd_inb_end) - base);
        m_memory.grow(total, base, outMark);
        pointAt(outMark, inMark, inEnd);
      }

      ElementMemory m_memory;
    };

    inline std::size_t bytesOf(const ElementStream& datum)
    {
      return datum.octets();
    }

    inline std::size_t capacityOf(const ElementStream& element)
    {
      return element.held();
    }

    inline void giveBack(ElementStream& element)
    {
      element.giveBack();
    }

    //! The element, emptied and over its own memory, with room for the
    //! datum in one allocation where it has less.
    inline void makeRoomFor(ElementStream& element, std::size_t bytes)
    {
      element.reattach();
      element.rewindPtrs();
      if (bytes > SMALL_ELEMENT)
        {
          element.reserveTotal(bytes);
        }
    }

    //! Copies a datum into an element through its stream operations; a
    //! read-only stream's octets are those from its start to its input
    //! end.
    inline void copyDatum(ElementStream& to, const cdrMemoryStream& from)
    {
      to.reattach();
      to.rewindPtrs();
      const bool hostLittle = omni::myByteOrder != 0;
      to.setByteSwapFlag(hostLittle != static_cast<bool>(from.unmarshal_byte_swap()));
      const CORBA::Octet* begin = static_cast<const CORBA::Octet*>(from.bufPtr());
      std::size_t size = from.bufSize();
      if (const_cast<cdrMemoryStream&>(from).readOnly())
        {
          begin = ExternalOctets::begin(from);
          size = static_cast<std::size_t>(ExternalOctets::end(from) - begin);
        }
      if (size > 0)
        {
          to.reserveTotal(size);
          to.put_octet_array(begin, static_cast<int>(size));
        }
    }

    //! The type a buffer keeps its data in: a stream's element runs over
    //! memory of its own (ElementStream).
    template <class DataType>
    struct ElementOf
    {
      using type = DataType;
    };

    template <>
    struct ElementOf<cdrMemoryStream>
    {
      using type = ElementStream;
    };
  }

  /*!
   * The ring buffer of the data path, registered as "ring_buffer".
   *
   * Positions: m_capacity places in a ring, a write position, a read
   * position and the number of unread data between them. Each place holds
   * an element (a datum's stream, kept and reused with its memory).
   *
   * Policies: on a full buffer write overwrites the oldest unread datum
   * ("overwrite", the default), refuses with BUFFER_FULL ("do_nothing") or
   * waits for room up to its time-out ("block"); on an empty buffer read
   * gives the datum read last again ("readback", the default; BUFFER_EMPTY
   * before any write), refuses with BUFFER_EMPTY ("do_nothing") or waits for
   * data ("block"). A caller's time-out (sec >= 0) overrides the policy with
   * a wait of that length; 0 does not wait.
   *
   * write and read are each atomic, whatever number of threads write and
   * read at once: a write copies its datum into a spare element and then,
   * under the lock, moves that element into the ring in one step; a read
   * takes an element out of the ring under the lock, copies it out with the
   * lock released and the element pinned, so that no write reuses it
   * meanwhile. No datum is delivered twice (but by readback), torn or lost
   * without the writer being told: a refused or timed-out write says so,
   * and a datum is dropped only by the overwrite policy, counted by
   * overwriteCount(). A waiter that wakes tests its condition again; a wait
   * ends at the latest at its deadline. The lock is held for position
   * moves, never for a copy.
   *
   * Spare elements come from the elements the ring gave up; a new one is
   * made only while there are fewer than the ring and the operations in
   * progress need, so a warm buffer allocates nothing per datum. A writer
   * takes the spare element that fits its datum best.
   *
   * The low-level operations (wptr, advanceWptr, put; rptr, advanceRptr,
   * get) are each atomic too; put fills a spare element and swaps it in at
   * the write position. A reference from get() stays valid (it is not
   * reused by writers) until the next get() or advanceRptr(); wptr and rptr
   * give addresses that stay valid while no other thread moves positions.
   *
   * close() ends every wait in progress and refuses later ones with
   * BUFFER_ERROR: a connection being taken down wakes the requests blocked
   * here before it lets go of the servant they run in. interrupt() ends
   * only the waits in progress (a buffer that other connections share
   * stays in use).
   *
   * reserve, commit and release let a writer fill an element in place (a
   * transport that receives octets copies them once, straight into the
   * element) and keep reading it after it is stored, for its listeners: a
   * reserved element is never reused until its release.
   *
   * Settings (init, from the "buffer" node of a connection):
   * - "length": slots, a whole number from 1 to MAX_LENGTH; "0", an empty
   *   value or one that is not a number keep the length; a negative value,
   *   one with anything after the digits ("1e12") or one over MAX_LENGTH is
   *   refused: init throws std::invalid_argument naming the key, and keeps
   *   the length.
   * - "write.full_policy": "overwrite", "do_nothing", "block" (blanks
   *   trimmed, any case); with "block", "write.timeout" in seconds.
   * - "read.empty_policy": "readback", "do_nothing", "block" (exactly);
   *   with "block", "read.timeout" in seconds.
   * - "max_bytes": the memory the buffer's elements may hold together, in
   *   bytes, from 1 to MAX_BYTES (default DEFAULT_MAX_BYTES); read and
   *   refused like "length". A write or reserve whose datum would make
   *   the elements hold more is refused with BUFFER_FULL, whatever the
   *   full policy; the element of a datum already read (not the readback
   *   one) is taken over first, with its memory, so that a reader that
   *   keeps up never leaves its writer refused.
   * A time-out (default 1 s) is a number of seconds from 0 to MAX_TIMEOUT;
   * any other value (negative, not finite, no number, "1e12") is refused as
   * a bad length is, and init changes nothing.
   *
   * Memory: an element keeps its memory for the next datum, so that data
   * of one size reuse it; an element whose memory is far larger than the
   * datum it is to take next (over SHRINK_FACTOR times, and over
   * SHRINK_ABOVE) gives it back first. The memory of data read goes to
   * the spare elements (leaveDeadPlace), which keep about SPARE_DATUMS of
   * the largest recent data (trim) and give back the rest, so a burst's
   * memory goes once it is read while steady data allocate nothing. An
   * input port counts its connections as users (addUser, removeUser):
   * when the last goes, the buffer drops its data and gives back all
   * their memory.
   */
  template <class DataType>
  class VELA_API RingBuffer : public BufferBase<DataType>
  {
  public:
    typedef BufferStatus::Enum Enum;
    //! The largest length a buffer takes: its slots are made at once.
    static constexpr std::size_t MAX_LENGTH = 65536;
    static constexpr long DEFAULT_LENGTH = 8;
    //! The default and the largest "max_bytes".
    static constexpr std::size_t DEFAULT_MAX_BYTES = std::size_t(256) << 20;
    static constexpr std::size_t MAX_BYTES = std::size_t(4) << 30;
    //! The longest "write.timeout" and "read.timeout" a buffer takes, in
    //! seconds: below what a connection's teardown waits for the requests
    //! still running in it.
    static constexpr double MAX_TIMEOUT = 10.0;

    explicit RingBuffer(long length = DEFAULT_LENGTH)
    {
      const std::size_t n = (length > 0 && static_cast<std::size_t>(length) <= MAX_LENGTH)
                              ? static_cast<std::size_t>(length)
                              : static_cast<std::size_t>(DEFAULT_LENGTH);
      m_ring.reserve(n);
      for (std::size_t i = 0; i < n; ++i)
        {
          m_ring.push_back(newSlot(true));
        }
      m_capacity = n;
    }

    ~RingBuffer() override
    {
      // Every element once: a lent or reserved one may also be in the ring
      // (or both lent and reserved), so each is found before any goes.
      std::vector<Slot*> all(m_ring.begin(), m_ring.end());
      all.insert(all.end(), m_spare.begin(), m_spare.end());
      if (m_lent != nullptr)
        {
          all.push_back(m_lent);
        }
      // Reservations not released: the caller gave up its element with the
      // buffer.
      for (const Reservation& reservation : m_reserved)
        {
          all.push_back(reservation.slot);
        }
      std::sort(all.begin(), all.end());
      all.erase(std::unique(all.begin(), all.end()), all.end());
      for (Slot* slot : all)
        {
          delete slot;
        }
    }

    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    void init(const plinth::Properties& prop) override
    {
      // Every value is read and checked before anything changes, so that
      // a refused setting leaves the buffer as it was.
      // An absent key reads as empty, which no setting accepts.
      const std::size_t length =
        parseCount(prop.getProperty("length"), "length", MAX_LENGTH, "a whole number of slots");
      const std::size_t maxBytes = parseCount(prop.getProperty("max_bytes"), "max_bytes", MAX_BYTES,
                                              "a whole number of bytes");
      double writeTimeout = -1.0;
      std::string policy(prop.getProperty("write.full_policy"));
      const int writePolicy = policyOf(plinth::normalize(policy), "overwrite");
      if (writePolicy == BLOCK)
        {
          writeTimeout = parseTimeout(prop, "write.timeout");
        }
      double readTimeout = -1.0;
      const int readPolicy = policyOf(prop.getProperty("read.empty_policy"), "readback");
      if (readPolicy == BLOCK)
        {
          readTimeout = parseTimeout(prop, "read.timeout");
        }

      if (length != 0)
        {
          this->length(length);
        }
      std::lock_guard<std::mutex> lock(m_mutex);
      if (maxBytes != 0)
        {
          m_maxBytes = maxBytes;
        }
      if (writePolicy >= 0)
        {
          m_overwriteOnFull = writePolicy == GIVE_WAY;
          m_blockOnFull = writePolicy == BLOCK;
          if (writeTimeout >= 0.0)
            {
              m_writeTimeout = writeTimeout;
            }
        }
      if (readPolicy >= 0)
        {
          m_readbackOnEmpty = readPolicy == GIVE_WAY;
          m_blockOnEmpty = readPolicy == BLOCK;
          if (readTimeout >= 0.0)
            {
              m_readTimeout = readTimeout;
            }
        }
    }

    //! 0 and lengths over MAX_LENGTH are refused (PRECONDITION_NOT_MET).
    //! Places that stay keep their elements; the buffer is emptied.
    Enum length(std::size_t n) override
    {
      if (n == 0 || n > MAX_LENGTH)
        {
          return BufferStatus::PRECONDITION_NOT_MET;
        }
      std::vector<Slot*> made;
      std::unique_lock<std::mutex> lock(m_mutex);
      while (m_ring.size() + m_spare.size() < n)
        {
          // Made outside the lock; another length() may run meanwhile, so
          // the count is taken again.
          const std::size_t missing = n - m_ring.size() - m_spare.size();
          lock.unlock();
          for (std::size_t i = 0; i < missing; ++i)
            {
              made.push_back(newSlot(false));
            }
          lock.lock();
          for (Slot* slot : made)
            {
              toSpare(slot);
            }
          made.clear();
        }
      while (m_ring.size() > n)
        {
          retire(m_ring.back());
          m_ring.pop_back();
        }
      while (m_ring.size() < n)
        {
          Slot* slot = fromSpare(m_spare.size() - 1);
          slot->inRing = true;
          m_ring.push_back(slot);
        }
      m_capacity = n;
      resetLocked();
      // Spare elements beyond what the operations in flight need go.
      std::vector<Slot*> surplus;
      while (m_spare.size() > SPARE_KEPT)
        {
          Slot* slot = fromSpare(m_spare.size() - 1);
          m_heldBytes -= slot->bytes;
          surplus.push_back(slot);
        }
      trim(lock);
      lock.unlock();
      for (Slot* slot : surplus)
        {
          delete slot;
        }
      return BufferStatus::BUFFER_OK;
    }

    std::size_t length() const override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_capacity;
    }

    //! Empties the buffer; elements keep their contents and waiters wait on.
    Enum reset() override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      resetLocked();
      return BufferStatus::BUFFER_OK;
    }

    DataType* wptr(long n = 0) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return &m_ring[place(m_writeIndex, n)]->data;
    }

    Enum advanceWptr(long n = 1) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if ((n > 0 && static_cast<std::size_t>(n) > m_capacity - m_unread) ||
          (n < 0 && static_cast<std::size_t>(-n) > m_unread))
        {
          return BufferStatus::PRECONDITION_NOT_MET;
        }
      m_writeIndex = place(m_writeIndex, n);
      m_unread += n;
      m_writeTotal += n;
      if (n > 0)
        {
          m_readsSinceStore = 0;
          wakeReaders();
        }
      return BufferStatus::BUFFER_OK;
    }

    //! Stores a copy at the write position without advancing it.
    Enum put(const DataType& value) override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      Busy busy(*this, lock);
      Slot* slot = filledSpare(lock, value);
      if (slot == nullptr)
        {
          return BufferStatus::BUFFER_FULL;
        }
      install(slot);
      return BufferStatus::BUFFER_OK;
    }

    Enum write(const DataType& value, long sec = -1, long nsec = 0) override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      Busy busy(*this, lock);
      Wait wait(m_overwriteOnFull, m_blockOnFull, sec, nsec, m_writeTimeout);
      wait.interrupts = m_interrupts;
      // Room is looked for before the copy (a refused or timed-out write
      // copies nothing) and again once the datum is ready, since other
      // writers may have filled the room meanwhile.
      Enum status = makeRoom(lock, wait, false);
      if (status != BufferStatus::BUFFER_OK)
        {
          return status;
        }
      Slot* slot = filledSpare(lock, value);
      if (slot == nullptr)
        {
          return BufferStatus::BUFFER_FULL;
        }
      status = makeRoom(lock, wait, true);
      if (status != BufferStatus::BUFFER_OK)
        {
          unpin(slot);
          return status;
        }
      store(slot);
      return BufferStatus::BUFFER_OK;
    }

    //! A spare element, the caller's until release.
    DataType* reserve() override { return reserve(std::size_t(0)); }

    //! A spare element for a datum of that many bytes, the caller's until
    //! release; its memory is counted against "max_bytes" (null when the
    //! datum would pass it) and given back first when it is far larger.
    DataType* reserve(std::size_t bytes) override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      bool shrink = false;
      Slot* slot = takeSpareFor(lock, bytes, shrink);
      if (slot == nullptr)
        {
          return nullptr;
        }
      m_reserved.push_back(Reservation{slot, false, false});
      // A writer filling its element is at work until it releases it.
      ++m_busy;
      // The element is the caller's alone from here on.
      lock.unlock();
      if (shrink)
        {
          buffer_detail::giveBack(slot->data);
        }
      buffer_detail::makeRoomFor(slot->data, bytes);
      return &slot->data;
    }

    //! Stores a reserved element under the write policy; the caller keeps
    //! reading it until release. PRECONDITION_NOT_MET for an element that
    //! is not reserved or was committed already.
    Enum commit(DataType* value, long sec = -1, long nsec = 0) override
    {
      // Counted among the operations in progress by its reservation.
      std::unique_lock<std::mutex> lock(m_mutex);
      Reservation* reservation = findReservation(value);
      if (reservation == nullptr || reservation->committed)
        {
          return BufferStatus::PRECONDITION_NOT_MET;
        }
      if (reservation->orphan)
        {
          return BufferStatus::BUFFER_ERROR;
        }
      Wait wait(m_overwriteOnFull, m_blockOnFull, sec, nsec, m_writeTimeout);
      wait.interrupts = m_interrupts;
      const Enum status = makeRoom(lock, wait, true);
      if (status != BufferStatus::BUFFER_OK)
        {
          return status;
        }
      // The waits above may have let another thread release or commit.
      reservation = findReservation(value);
      if (reservation == nullptr || reservation->committed)
        {
          return BufferStatus::PRECONDITION_NOT_MET;
        }
      if (reservation->orphan)
        {
          // Reserved for a connection that is gone (removeUser).
          return BufferStatus::BUFFER_ERROR;
        }
      reservation->committed = true;
      Slot* slot = reservation->slot;
      ++slot->pins; // the ring's step below takes one; the caller's stays
      store(slot);
      return BufferStatus::BUFFER_OK;
    }

    //! Ends a reservation; an element that was not committed becomes spare.
    void release(DataType* value) override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      for (auto it = m_reserved.begin(); it != m_reserved.end(); ++it)
        {
          if (&it->slot->data == value)
            {
              Slot* slot = it->slot;
              m_reserved.erase(it);
              --m_busy;
              unpin(slot);
              trim(lock);
              return;
            }
        }
    }

    std::size_t writable() const override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_capacity - m_unread;
    }

    bool full() const override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_unread == m_capacity;
    }

    DataType* rptr(long n = 0) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return &m_ring[place(m_readIndex, n)]->data;
    }

    Enum advanceRptr(long n = 1) override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if ((n > 0 && static_cast<std::size_t>(n) > m_unread) ||
          (n < 0 && static_cast<std::size_t>(-n) > m_capacity - m_unread))
        {
          return BufferStatus::PRECONDITION_NOT_MET;
        }
      endLoan();
      m_readIndex = place(m_readIndex, n);
      m_unread -= n;
      if (n > 0)
        {
          m_readsSinceStore += static_cast<std::size_t>(n);
          for (long i = 0; i < n && static_cast<std::size_t>(i) < m_capacity; ++i)
            {
              leaveDeadPlace(place(m_readIndex, -2 - i));
            }
          wakeWriters();
        }
      trim(lock);
      return BufferStatus::BUFFER_OK;
    }

    //! The element at the read position, lent until the next get() or
    //! advanceRptr(): writers do not reuse it meanwhile.
    DataType& get() override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      endLoan();
      m_lent = m_ring[m_readIndex];
      ++m_lent->pins;
      trim(lock);
      return m_lent->data;
    }

    Enum get(DataType& value) override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      Busy busy(*this, lock);
      copyOut(lock, m_ring[m_readIndex], value);
      return BufferStatus::BUFFER_OK;
    }

    Enum read(DataType& value, long sec = -1, long nsec = 0) override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      Busy busy(*this, lock);
      Slot* slot = nullptr;
      const Enum status = takeForRead(lock, sec, nsec, slot);
      if (status == BufferStatus::BUFFER_OK)
        {
          copyOut(lock, slot, value);
        }
      return status;
    }

    //! Reads as read does, but shows the element itself to the visitor
    //! (pinned, with the lock released) instead of copying it out.
    Enum read(typename BufferBase<DataType>::Visitor& visit, long sec = -1, long nsec = 0) override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      Busy busy(*this, lock);
      Slot* slot = nullptr;
      const Enum status = takeForRead(lock, sec, nsec, slot);
      if (status != BufferStatus::BUFFER_OK)
        {
          return status;
        }
      ++slot->pins;
      lock.unlock();
      // A visitor that throws leaves the element pinned for good otherwise.
      struct Unpin
      {
        RingBuffer& buffer;
        std::unique_lock<std::mutex>& lock;
        Slot* slot;
        ~Unpin()
        {
          lock.lock();
          buffer.unpin(slot);
        }
      } unpin{*this, lock, slot};
      visit(slot->data);
      return status;
    }

    std::size_t readable() const override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_unread;
    }

    bool empty() const override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_unread == 0;
    }

    //! Wakes every waiter: a wait in progress and every later one ends with
    //! BUFFER_ERROR (what needs no wait still works).
    void close() override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closed = true;
      m_notEmpty.notify_all();
      m_notFull.notify_all();
    }

    //! Wakes the waits in progress, which end with BUFFER_ERROR; later
    //! waits wait as usual.
    void interrupt() override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_interrupts;
      m_notEmpty.notify_all();
      m_notFull.notify_all();
    }

    void addUser() override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_users;
    }

    /*!
     * When the last user goes, the data go (unread ones too: no connection
     * is left to read them) and every element gives its memory back; one
     * that a reader or writer still holds gives it back when they let go.
     * An element reserved meanwhile is never stored (commit answers
     * BUFFER_ERROR). The buffer stays usable: a datum stored later is kept
     * as usual.
     */
    void removeUser() override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_users == 0 || --m_users > 0)
        {
          return;
        }
      resetLocked();
      m_recent.fill(0);
      m_recentBusy.fill(0);
      m_depthPeak = 0;
      m_fills = 0;
      m_full = false;
      m_keepNothing = true;
      for (Reservation& reservation : m_reserved)
        {
          reservation.orphan = true;
        }
      for (Slot*& at : m_ring)
        {
          if (memoryOf(at) > buffer_detail::SMALL_ELEMENT)
            {
              Slot* empty = emptySpare(true);
              Slot* held = at;
              at = empty;
              empty->inRing = true;
              retire(held);
            }
        }
      trim(lock);
    }

    //! The memory every element holds together, in bytes (for a look from
    //! outside: it walks every element). An element that a writer or
    //! reader holds counts as the buffer counted it (it may be changing).
    std::size_t memoryHeld() const
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      std::vector<const Slot*> all(m_ring.begin(), m_ring.end());
      all.insert(all.end(), m_spare.begin(), m_spare.end());
      all.push_back(m_lent);
      for (const Reservation& reservation : m_reserved)
        {
          all.push_back(reservation.slot);
        }
      std::sort(all.begin(), all.end());
      all.erase(std::unique(all.begin(), all.end()), all.end());
      std::size_t held = 0;
      for (const Slot* slot : all)
        {
          if (slot != nullptr)
            {
              held += slot->pins > 0 ? slot->bytes : buffer_detail::capacityOf(slot->data);
            }
        }
      return held;
    }

    //! Unread data the overwrite policy has dropped since construction.
    std::size_t overwriteCount() const
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_overwritten;
    }

  private:
    /*!
     * An operation of a writer or reader, counted from its start to its
     * end (m_busy), where the spare elements are trimmed. Made and ended
     * with the lock held (it takes it again where the operation left it
     * released).
     */
    struct Busy
    {
      Busy(RingBuffer& buffer_, std::unique_lock<std::mutex>& lock_) : buffer(buffer_), lock(lock_)
      {
        ++buffer.m_busy;
      }
      ~Busy()
      {
        if (!lock.owns_lock())
          {
            lock.lock();
          }
        --buffer.m_busy;
        buffer.trim(lock);
      }
      Busy(const Busy&) = delete;
      Busy& operator=(const Busy&) = delete;
      RingBuffer& buffer;
      std::unique_lock<std::mutex>& lock;
    };

    //! One element: a datum, and who holds it apart from the ring.
    struct Slot
    {
      typename buffer_detail::ElementOf<DataType>::type data;
      unsigned pins = 0;     //!< operations copying from or into it, and a loan
      bool inRing = false;   //!< at a place of the ring
      std::size_t bytes = 0; //!< its memory, as counted against m_maxBytes
    };

    /*!
     * The next datum to read under the read policy (or the caller's
     * time-out), moving the read position past it; BUFFER_OK with the
     * element, or why there is none.
     */
    Enum takeForRead(std::unique_lock<std::mutex>& lock, long sec, long nsec, Slot*& slot)
    {
      Wait wait(m_readbackOnEmpty, m_blockOnEmpty, sec, nsec, m_readTimeout);
      wait.interrupts = m_interrupts;
      slot = nullptr;
      while (m_unread == 0)
        {
          if (wait.giveWay && wait.block)
            {
              return BufferStatus::PRECONDITION_NOT_MET;
            }
          if (wait.giveWay)
            {
              if (m_writeTotal == 0)
                {
                  return BufferStatus::BUFFER_EMPTY;
                }
              // The datum read last, again; nothing moves.
              slot = m_ring[place(m_readIndex, -1)];
              return BufferStatus::BUFFER_OK;
            }
          if (!wait.block)
            {
              return BufferStatus::BUFFER_EMPTY;
            }
          if (waitEnded(wait))
            {
              return BufferStatus::BUFFER_ERROR;
            }
          if (!waitOn(m_notEmpty, m_readersWaiting, lock, wait))
            {
              return BufferStatus::TIMEOUT;
            }
        }
      slot = m_ring[m_readIndex];
      m_readIndex = place(m_readIndex, 1);
      --m_unread;
      ++m_readsSinceStore;
      // The place read before this one holds the readback datum no more.
      leaveDeadPlace(place(m_readIndex, -2));
      wakeWriters();
      return BufferStatus::BUFFER_OK;
    }

    /*!
     * Counts the memory the element holds once it takes a datum of that
     * many bytes; false, with nothing changed, when the elements would
     * then hold more than m_maxBytes. An element that does not grow is
     * never refused. shrink: the element is to give its memory back before
     * it is filled.
     */
    bool account(Slot* slot, std::size_t bytes, bool& shrink)
    {
      const std::size_t capacity = buffer_detail::capacityOf(slot->data);
      shrink = buffer_detail::shrinks(capacity, bytes);
      const std::size_t held = std::max(shrink ? 0 : capacity, bytes);
      if (held > slot->bytes && m_heldBytes - slot->bytes + held > m_maxBytes)
        {
          return false;
        }
      m_heldBytes = m_heldBytes - slot->bytes + held;
      slot->bytes = held;
      return true;
    }

    /*!
     * A spare element, pinned, for a datum of that many bytes, its memory
     * counted; null when the datum would pass m_maxBytes. When the spare
     * element has no room for the datum, or would have to grow past
     * m_maxBytes, a place of the ring whose datum was read (and is not the
     * one a readback gives) lends its element instead, with the memory it
     * holds, and takes the spare one: memory that nobody reads any more is
     * reused rather than made anew (a read leaves such memory in its place
     * when no empty element is at hand to take it over) or counted twice,
     * so steady data of one size find the memory they need and a reader
     * that keeps up never leaves its writer refused.
     */
    Slot* takeSpareFor(std::unique_lock<std::mutex>& lock, std::size_t bytes, bool& shrink)
    {
      Slot* slot = takeSpare(lock, bytes);
      if (buffer_detail::capacityOf(slot->data) < bytes)
        {
          swapWithDeadPlace(slot, [bytes](const Slot* at) {
            return buffer_detail::capacityOf(at->data) >= bytes;
          });
        }
      if (account(slot, bytes, shrink))
        {
          return slot;
        }
      while (swapWithDeadPlace(slot, [&slot](const Slot* at) { return at->bytes > slot->bytes; }))
        {
          if (account(slot, bytes, shrink))
            {
              return slot;
            }
        }
      unpin(slot);
      return nullptr;
    }

    /*!
     * Swaps the pinned spare element with the element of the first place
     * from the write position on whose datum can no longer be read (no
     * unread datum, not the readback one), held by nobody and taken by
     * the test; false when there is none.
     */
    template <class Test>
    bool swapWithDeadPlace(Slot*& slot, Test takes)
    {
      std::size_t dead = m_capacity - m_unread;
      if (dead > 0 && m_writeTotal > 0)
        {
          --dead;
        }
      for (std::size_t i = 0; i < dead; ++i)
        {
          Slot*& at = m_ring[place(m_writeIndex, static_cast<long>(i))];
          if (at->pins == 0 && takes(at))
            {
              Slot* held = at;
              at = slot;
              slot->inRing = true;
              --slot->pins;
              held->inRing = false;
              ++held->pins;
              slot = held;
              return true;
            }
        }
      return false;
    }

    //! A spare element, pinned, holding a copy of the datum (made with the
    //! lock released); null when the datum would pass m_maxBytes.
    Slot* filledSpare(std::unique_lock<std::mutex>& lock, const DataType& value)
    {
      bool shrink = false;
      Slot* slot = takeSpareFor(lock, buffer_detail::bytesOf(value), shrink);
      if (slot == nullptr)
        {
          return nullptr;
        }
      lock.unlock();
      if (shrink)
        {
          buffer_detail::giveBack(slot->data);
        }
      buffer_detail::makeRoomFor(slot->data, buffer_detail::bytesOf(value));
      buffer_detail::copyDatum(slot->data, value);
      lock.lock();
      return slot;
    }

    //! Policy decoded by init: the first option of each side ("overwrite",
    //! "readback") gives way, do_nothing refuses, block waits.
    enum Policy
    {
      GIVE_WAY = 0,
      REFUSE = 1,
      BLOCK = 2
    };

    //! An element handed out by reserve.
    struct Reservation
    {
      Slot* slot;
      bool committed;
      bool orphan; //!< made before the last user went: never stored
    };

    Reservation* findReservation(const DataType* value)
    {
      for (Reservation& reservation : m_reserved)
        {
          if (&reservation.slot->data == value)
            {
              return &reservation;
            }
        }
      return nullptr;
    }

    //! Spare elements kept after a length change.
    static constexpr std::size_t SPARE_KEPT = 16;

    //! How one write or read treats a full or empty buffer.
    struct Wait
    {
      Wait(bool giveWay_, bool block_, long sec, long nsec, const plinth::TimeValue& configured)
        : giveWay(giveWay_),
          block(block_)
      {
        std::int64_t ms;
        if (sec >= 0)
          {
            giveWay = false;
            block = true;
            ms = std::int64_t(std::min<long>(sec, MAX_WAIT_SEC)) * 1000 + nsec / 1000000;
          }
        else
          {
            ms = std::int64_t(configured.sec()) * 1000 + configured.usec() / 1000;
          }
        length = std::chrono::milliseconds(ms > 0 ? ms : 0);
      }

      bool giveWay;
      bool block;
      std::size_t interrupts = 0; //!< m_interrupts when the operation began
      std::chrono::milliseconds length;
      bool started = false;
      std::chrono::steady_clock::time_point deadline;
    };

    static constexpr long MAX_WAIT_SEC = 0x7fffffffL;

    static Slot* newSlot(bool inRing)
    {
      Slot* slot = new Slot();
      slot->inRing = inRing;
      return slot;
    }

    static int policyOf(const std::string& value, const char* giveWay)
    {
      if (value == giveWay)
        {
          return GIVE_WAY;
        }
      if (value == "do_nothing")
        {
          return REFUSE;
        }
      if (value == "block")
        {
          return BLOCK;
        }
      return -1;
    }

    //! A whole number from 1 to max for the key; 0 for "keep the value"
    //! (empty, "0" or no number); throws for a value that is refused.
    static std::size_t parseCount(std::string text, const char* key, std::size_t max,
                                  const char* what)
    {
      const std::size_t first = text.find_first_not_of(" \t");
      text = first == std::string::npos
               ? std::string()
               : text.substr(first, text.find_last_not_of(" \t") - first + 1);
      if (text.empty() ||
          (text[0] != '-' && text[0] != '+' && !std::isdigit(static_cast<unsigned char>(text[0]))))
        {
          return 0;
        }
      std::size_t digits = text[0] == '+' || text[0] == '-' ? 1 : 0;
      const bool negative = text[0] == '-';
      if (digits == text.size() || !std::isdigit(static_cast<unsigned char>(text[digits])))
        {
          return 0; // a sign alone is no number
        }
      std::size_t end = digits;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        {
          ++end;
        }
      const std::string number = text.substr(digits, end - digits);
      errno = 0;
      const unsigned long long value = std::strtoull(number.c_str(), nullptr, 10);
      const bool tooLarge = errno == ERANGE || value > max;
      if (negative || end != text.size() || tooLarge)
        {
          throw std::invalid_argument(std::string("buffer setting \"") + key + "\": \"" + text +
                                      "\" is refused: it must be " + what + " from 1 to " +
                                      std::to_string(max));
        }
      return static_cast<std::size_t>(value);
    }

    /*!
     * The time-out in seconds, or -1 when it is absent (blank). A value
     * that is no number, not finite, negative or over MAX_TIMEOUT is
     * refused: std::invalid_argument naming the key. The bound keeps a
     * peer's connector profile from holding a request in the buffer longer
     * than a teardown waits for it.
     */
    static double parseTimeout(const plinth::Properties& prop, const char* key)
    {
      std::string text(prop.getProperty(key));
      const std::size_t first = text.find_first_not_of(" \t");
      if (first == std::string::npos)
        {
          return -1.0;
        }
      text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
      char* end = nullptr;
      errno = 0;
      const double value = std::strtod(text.c_str(), &end);
      if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value) ||
          value < 0.0 || value > MAX_TIMEOUT)
        {
          throw std::invalid_argument(std::string("buffer setting \"") + key + "\": \"" + text +
                                      "\" is refused: a "
                                      "time-out is a number of seconds from 0 to " +
                                      std::to_string(int(MAX_TIMEOUT)));
        }
      return value;
    }

    std::size_t place(std::size_t from, long n) const
    {
      const long cap = static_cast<long>(m_capacity);
      long at = (static_cast<long>(from) + n % cap + cap) % cap;
      return static_cast<std::size_t>(at);
    }

    void resetLocked()
    {
      m_unread = 0;
      m_writeTotal = 0;
      m_writeIndex = 0;
      m_readIndex = 0;
      // Every place's datum is gone: trim may look for memory there.
      m_deadBytes = m_heldBytes - m_spareBytes;
    }

    /*!
     * A spare element for a datum of that many bytes, pinned for the
     * caller; made when none is left. The smallest that has room for the
     * datum, else the largest: memory is reused where it fits, and a
     * small datum does not take the memory a large one needs.
     */
    Slot* takeSpare(std::unique_lock<std::mutex>& lock, std::size_t bytes)
    {
      Slot* slot;
      if (m_spare.empty())
        {
          lock.unlock();
          slot = newSlot(false);
          lock.lock();
        }
      else
        {
          std::size_t best = m_spare.size() - 1;
          std::size_t bestRoom = buffer_detail::capacityOf(m_spare[best]->data);
          // The last one does when it has room and little to spare.
          const bool goodFit =
            bestRoom >= bytes && bestRoom <= std::max(2 * bytes, buffer_detail::SPARE_FLOOR);
          for (std::size_t i = 0; !goodFit && i + 1 < m_spare.size(); ++i)
            {
              const std::size_t room = buffer_detail::capacityOf(m_spare[i]->data);
              const bool fits = room >= bytes;
              const bool bestFits = bestRoom >= bytes;
              if ((fits && (!bestFits || room < bestRoom)) ||
                  (!fits && !bestFits && room > bestRoom))
                {
                  best = i;
                  bestRoom = room;
                }
            }
          slot = fromSpare(best);
        }
      ++slot->pins;
      return slot;
    }

    void toSpare(Slot* slot)
    {
      m_spare.push_back(slot);
      m_spareBytes += slot->bytes;
    }

    //! Takes the spare element at that index out of the spare ones.
    Slot* fromSpare(std::size_t index)
    {
      Slot* slot = m_spare[index];
      m_spare[index] = m_spare.back();
      m_spare.pop_back();
      m_spareBytes -= slot->bytes;
      return slot;
    }

    //! An element leaves its place; it becomes spare once nobody holds it.
    void retire(Slot* slot)
    {
      slot->inRing = false;
      if (slot->pins == 0)
        {
          toSpare(slot);
        }
    }

    void unpin(Slot* slot)
    {
      if (--slot->pins == 0 && !slot->inRing)
        {
          toSpare(slot);
        }
    }

    //! The memory an element holds, counted or not.
    static std::size_t memoryOf(const Slot* slot)
    {
      return std::max(slot->bytes, buffer_detail::capacityOf(slot->data));
    }

    //! A spare element holding no memory worth a move; null when none is
    //! (or a new one, with make).
    Slot* emptySpare(bool make)
    {
      for (std::size_t i = m_spare.size(); i-- > 0;)
        {
          if (memoryOf(m_spare[i]) <= buffer_detail::SMALL_ELEMENT)
            {
              return fromSpare(i);
            }
        }
      return make ? newSlot(false) : nullptr;
    }

    //! Whether the place holds a datum that can no longer be read: neither
    //! unread nor the readback one.
    bool isDead(std::size_t index) const
    {
      const std::size_t ahead = (index + m_capacity - m_readIndex) % m_capacity;
      if (ahead < m_unread)
        {
          return false;
        }
      return m_writeTotal == 0 || index != place(m_readIndex, -1);
    }

    /*!
     * The place holds no datum that can be read any more (neither unread
     * nor the readback one): an element that holds much memory there
     * leaves it for the spare ones, where writers find it and trim keeps
     * it within its bound; an element holding none takes its place. So the
     * memory of data read is all with the spare elements, wherever the
     * writers are in the ring.
     */
    void leaveDeadPlace(std::size_t index)
    {
      if (m_capacity < 2 || !isDead(index))
        {
          return;
        }
      Slot*& at = m_ring[index];
      if (at->bytes <= buffer_detail::SPARE_FLOOR)
        {
          return;
        }
      Slot* empty = emptySpare(false);
      if (empty == nullptr)
        {
          // Rare (the elements are all in use or hold memory): the memory
          // stays in the place, and trim looks for it there.
          m_deadBytes += at->bytes;
          return;
        }
      Slot* held = at;
      at = empty;
      empty->inRing = true;
      retire(held);
    }

    /*!
     * Gives back the memory of elements left in places whose data can no
     * longer be read (see leaveDeadPlace) while they and the spare
     * elements hold more than keep; the bytes freed.
     */
    std::size_t giveBackDead(std::unique_lock<std::mutex>& lock, std::size_t keep)
    {
      m_deadBytes = 0;
      std::size_t freed = 0;
      for (std::size_t i = 0; i < m_ring.size(); ++i)
        {
          Slot* slot = m_ring[i];
          if (slot->pins != 0 || slot->bytes <= buffer_detail::SPARE_FLOOR || !isDead(i))
            {
              continue;
            }
          if (m_spareBytes + m_deadBytes + slot->bytes <= keep)
            {
              m_deadBytes += slot->bytes; // within the bound: kept
              continue;
            }
          ++slot->pins;
          lock.unlock();
          buffer_detail::giveBack(slot->data);
          lock.lock();
          freed += slot->bytes;
          m_heldBytes -= slot->bytes;
          slot->bytes = 0;
          unpin(slot);
        }
      return freed;
    }

    //! The largest datum of the recent ones.
    std::size_t recentLargest() const
    {
      return *std::max_element(m_recent.begin(), m_recent.end());
    }

    /*!
     * Gives back the memory of spare elements, the largest first, until
     * they hold at most SPARE_DATUMS times the largest recent datum, one
     * more for each operation of another thread in progress now or beside
     * the recent writes, one more for each datum beyond the first that
     * the stores of the last DEPTH_HELD left unread (a reader some data
     * behind now and then, as one on a busy machine is), and SPARE_FLOOR;
     * nothing once the last user went. A stream of data of one size keeps
     * what it needs, so it makes no element anew (a mapping made anew
     * faults in every page); memory a burst that filled the ring left goes
     * once its data are all read with nothing stored meanwhile, unless the
     * ring had filled already within DEPTH_HELD before that burst (a
     * reader slower than its writer fills it again and again, and would
     * otherwise make its elements anew each time). The
     * memory is freed with the lock released (the
     * element is pinned meanwhile); a large element's mapping leaves the
     * process then and there (nothing heap-wide is asked for).
     */
    void trim(std::unique_lock<std::mutex>& lock)
    {
      if (!m_keepNothing && m_spareBytes + m_deadBytes <= buffer_detail::SPARE_FLOOR)
        {
          return;
        }
      // Operations of other threads, in progress now or beside the recent
      // writes, may each take a spare element or leave one: they are given
      // room for a datum each, so that threads that write and read at once
      // do not make the buffer give back what they need next.
      const std::size_t busyBeside = *std::max_element(m_recentBusy.begin(), m_recentBusy.end());
      const std::size_t others = std::max(m_busy, busyBeside > 0 ? busyBeside - 1 : 0);
      // A reader that fell some data behind within the last DEPTH_HELD
      // needs as many more elements each time it does: a reader that keeps
      // up reads as many data in a row as it was behind whenever it
      // catches up. A burst that filled the ring is over once all its data
      // were read with nothing stored meanwhile; but a ring that fills
      // again within DEPTH_HELD has a reader slower than its writer, which
      // empties it and lets it fill, again and again: that is no burst,
      // and the elements stay for DEPTH_HELD from the last fill.
      const bool fillsAgain =
        m_fills > 1 && m_filledAt - m_filledBefore <= buffer_detail::DEPTH_HELD;
      if (m_depthPeak >= m_capacity && m_readsSinceStore >= m_depthPeak && !fillsAgain)
        {
          m_depthPeak = 0;
        }
      const bool held = m_depthPeak > 1 && std::chrono::steady_clock::now() - m_depthPeakAt <=
                                             buffer_detail::DEPTH_HELD;
      const std::size_t behind = held ? m_depthPeak - 1 : 0;
      // An element holds a little more than its datum (its alignment).
      const std::size_t keep =
        m_keepNothing ? 0
                      : (buffer_detail::SPARE_DATUMS + others + behind) * recentLargest() +
                          buffer_detail::SPARE_FLOOR;
      if (m_deadBytes > 0 && m_spareBytes + m_deadBytes > keep)
        {
          giveBackDead(lock, keep);
        }
      while (m_spareBytes > keep || m_keepNothing)
        {
          std::size_t largest = m_spare.size();
          std::size_t most = buffer_detail::SMALL_ELEMENT;
          for (std::size_t i = 0; i < m_spare.size(); ++i)
            {
              const std::size_t memory = memoryOf(m_spare[i]);
              if (memory > most)
                {
                  largest = i;
                  most = memory;
                }
            }
          if (largest == m_spare.size())
            {
              break;
            }
          Slot* slot = fromSpare(largest);
          ++slot->pins;
          lock.unlock();
          buffer_detail::giveBack(slot->data);
          lock.lock();
          m_heldBytes -= slot->bytes;
          slot->bytes = 0;
          unpin(slot);
        }
    }

    //! Puts a filled element, pinned by its writer, at the write
    //! position; the element there leaves the ring.
    void install(Slot* slot)
    {
      m_recent[m_recentAt] = buffer_detail::bytesOf(slot->data);
      m_recentBusy[m_recentAt] = m_busy;
      // The unread data once this one is stored.
      const std::size_t depth = std::min(m_unread + 1, m_capacity);
      const auto now = std::chrono::steady_clock::now();
      if (depth >= m_depthPeak || now - m_depthPeakAt > buffer_detail::DEPTH_HELD)
        {
          m_depthPeak = depth;
          m_depthPeakAt = now;
        }
      // A store that fills the ring after one that did not.
      const bool full = depth >= m_capacity;
      if (full && !m_full)
        {
          m_filledBefore = m_filledAt;
          m_filledAt = now;
          ++m_fills;
        }
      m_full = full;
      m_recentAt = (m_recentAt + 1) % m_recent.size();
      m_keepNothing = false;
      Slot*& at = m_ring[m_writeIndex];
      retire(at);
      at = slot;
      slot->inRing = true;
      unpin(slot);
    }

    //! Installs the element and moves the write position past it: one
    //! more unread datum.
    void store(Slot* slot)
    {
      install(slot);
      m_writeIndex = place(m_writeIndex, 1);
      m_readsSinceStore = 0;
      ++m_unread;
      ++m_writeTotal;
      wakeReaders();
    }

    //! Copies an element out with the lock released; pinned meanwhile, so
    //! that no write reuses it.
    void copyOut(std::unique_lock<std::mutex>& lock, Slot* slot, DataType& value)
    {
      ++slot->pins;
      lock.unlock();
      buffer_detail::copyDatum(value, slot->data);
      lock.lock();
      unpin(slot);
    }

    void endLoan()
    {
      if (m_lent != nullptr)
        {
          unpin(m_lent);
          m_lent = nullptr;
        }
    }

    /*!
     * Makes sure there is room for one datum under the write policy. With
     * drop false the overwrite policy only says yes (nothing is dropped
     * before the datum is ready).
     */
    Enum makeRoom(std::unique_lock<std::mutex>& lock, Wait& wait, bool drop)
    {
      while (m_unread == m_capacity)
        {
          if (wait.giveWay && wait.block)
            {
              return BufferStatus::PRECONDITION_NOT_MET;
            }
          if (wait.giveWay)
            {
              if (drop)
                {
                  // The oldest unread datum goes; its place is the one
                  // the new datum fills.
                  m_readIndex = place(m_readIndex, 1);
                  --m_unread;
                  ++m_overwritten;
                }
              return BufferStatus::BUFFER_OK;
            }
          if (!wait.block)
            {
              return BufferStatus::BUFFER_FULL;
            }
          if (waitEnded(wait))
            {
              return BufferStatus::BUFFER_ERROR;
            }
          if (!waitOn(m_notFull, m_writersWaiting, lock, wait))
            {
              return BufferStatus::TIMEOUT;
            }
        }
      return BufferStatus::BUFFER_OK;
    }

    //! close() or interrupt() since the operation began.
    bool waitEnded(const Wait& wait) const { return m_closed || wait.interrupts != m_interrupts; }

    //! Waits for a wake-up or the deadline; false once the deadline passed.
    //! The caller tests its condition again either way.
    bool waitOn(std::condition_variable& cond, unsigned& waiting,
                std::unique_lock<std::mutex>& lock, Wait& wait)
    {
      const auto now = std::chrono::steady_clock::now();
      if (!wait.started)
        {
          wait.started = true;
          wait.deadline = now + wait.length;
        }
      if (now >= wait.deadline)
        {
          return false;
        }
      ++waiting;
      cond.wait_until(lock, wait.deadline);
      --waiting;
      return true;
    }

    void wakeReaders()
    {
      if (m_readersWaiting > 0)
        {
          m_notEmpty.notify_one();
        }
    }

    void wakeWriters()
    {
      if (m_writersWaiting > 0)
        {
          m_notFull.notify_one();
        }
    }

    //! Guards every member below; held for position moves, never for a
    //! copy of a datum or a call out.
    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty; //!< readers wait here for data
    std::condition_variable m_notFull;  //!< writers wait here for room
    unsigned m_readersWaiting = 0;
    unsigned m_writersWaiting = 0;

    bool m_closed = false;        //!< close() was called: no more waits
    std::size_t m_interrupts = 0; //!< interrupt() calls: waits begun before one end
    bool m_overwriteOnFull = true;
    bool m_readbackOnEmpty = true;
    bool m_blockOnFull = false;
    bool m_blockOnEmpty = false;
    plinth::TimeValue m_writeTimeout{1, 0};
    plinth::TimeValue m_readTimeout{1, 0};

    std::size_t m_capacity = 0;
    std::size_t m_writeIndex = 0;
    std::size_t m_readIndex = 0;
    std::size_t m_unread = 0;
    std::size_t m_writeTotal = 0; //!< write advances since the last reset
    std::size_t m_overwritten = 0;
    std::size_t m_maxBytes = DEFAULT_MAX_BYTES;
    std::size_t m_heldBytes = 0;  //!< the elements' memory, as counted by account
    std::size_t m_spareBytes = 0; //!< the part of m_heldBytes the spare elements hold
    //! The sizes of the data stored last, in a circle.
    std::array<std::size_t, buffer_detail::RECENT> m_recent{};
    //! The operations in progress (m_busy) as each of them was stored.
    std::array<std::size_t, buffer_detail::RECENT> m_recentBusy{};
    //! The most unread data a store made within DEPTH_HELD, and when.
    std::size_t m_depthPeak = 0;
    std::chrono::steady_clock::time_point m_depthPeakAt{};
    std::size_t m_readsSinceStore = 0; //!< data read since the last one stored
    //! Stores that filled the ring after one that did not (m_fills), when
    //! the last two did, and whether the last store filled it.
    std::size_t m_fills = 0;
    std::chrono::steady_clock::time_point m_filledAt{};
    std::chrono::steady_clock::time_point m_filledBefore{};
    bool m_full = false;
    std::size_t m_recentAt = 0;
    std::size_t m_users = 0; //!< addUser less removeUser
    std::size_t m_busy = 0;  //!< operations in progress (Busy) and reservations
    //! Memory left in places whose data can no longer be read, at most
    std::size_t m_deadBytes = 0;
    bool m_keepNothing = false; //!< the last user went, and nothing was stored since

    std::vector<Slot*> m_ring;           //!< m_capacity places, each holding its element
    std::vector<Slot*> m_spare;          //!< elements in no place and held by nobody
    Slot* m_lent = nullptr;              //!< the element get() lent
    std::vector<Reservation> m_reserved; //!< elements reserve handed out, not yet released
  };

  extern template class RingBuffer<cdrMemoryStream>;
}

#endif
