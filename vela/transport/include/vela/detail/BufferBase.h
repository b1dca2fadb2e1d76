#ifndef VELA_BUFFERBASE_H
#define VELA_BUFFERBASE_H

#include <vela/Export.h>
#include <vela/detail/BufferStatus.h>

#include <plinth/Factory.h>
#include <plinth/Properties.h>

#include <cstddef>

class cdrMemoryStream;

namespace RTC
{
  /*!
   * The buffer interface of the data path: a queue of data with low-level
   * position operations (wptr, advanceWptr, put; rptr, advanceRptr, get)
   * and the policy-driven write and read, which decide what happens on a
   * full or an empty buffer. The system instantiates it for cdrMemoryStream;
   * buffers are made and given back through
   * plinth::GlobalFactory<BufferBase<cdrMemoryStream>> by name.
   */
  template <class DataType>
  class VELA_API BufferBase : public BufferStatus
  {
  public:
    virtual ~BufferBase() {}

    //! Applies the settings found in the node (the "buffer" node of a
    //! connection's properties).
    virtual void init(const plinth::Properties& prop) = 0;
    virtual Enum length(std::size_t n) = 0;
    virtual std::size_t length() const = 0;
    //! Empties the buffer.
    virtual Enum reset() = 0;

    virtual DataType* wptr(long n = 0) = 0;
    virtual Enum advanceWptr(long n = 1) = 0;
    virtual Enum put(const DataType& value) = 0;
    //! Stores a copy of the value. sec < 0: the buffer's own full policy;
    //! otherwise wait at most sec s + nsec ns for room.
    virtual Enum write(const DataType& value, long sec = -1, long nsec = 0) = 0;
    virtual std::size_t writable() const = 0;
    virtual bool full() const = 0;

    virtual DataType* rptr(long n = 0) = 0;
    virtual Enum advanceRptr(long n = 1) = 0;
    virtual DataType& get() = 0;
    virtual Enum get(DataType& value) = 0;
    //! Takes the next datum into value. sec < 0: the buffer's own empty
    //! policy; otherwise wait at most sec s + nsec ns for data.
    virtual Enum read(DataType& value, long sec = -1, long nsec = 0) = 0;
    virtual std::size_t readable() const = 0;
    virtual bool empty() const = 0;

    //! What a read in place shows the next datum to.
    class Visitor
    {
    public:
      virtual ~Visitor() {}
      virtual void operator()(const DataType& value) = 0;
    };

    /*!
     * Reads as read(value) does, under the same policy and time-out, but
     * shows the datum to the visitor where it lies instead of copying it
     * out; it stays unchanged and in place until the visitor returns. Here,
     * for buffers with no elements to show: a read into a value of its own.
     */
    virtual Enum read(Visitor& visit, long sec = -1, long nsec = 0)
    {
      DataType value;
      const Enum status = read(value, sec, nsec);
      if (status == BUFFER_OK)
        {
          visit(value);
        }
      return status;
    }

    /*!
     * A datum filled in place, for a writer that would otherwise fill a
     * stream of its own and have write copy it: reserve hands out an
     * element that only the caller uses; commit stores it under the full
     * policy (as write does, with the same time-out arguments); the
     * element stays the caller's to read until release, committed or not.
     * Here, for buffers that keep no spare elements: a new datum, stored
     * by write.
     */
    virtual DataType* reserve() { return new DataType(); }
    //! reserve for a datum of that many bytes, which a buffer that bounds
    //! its memory may refuse (null: the datum does not fit).
    virtual DataType* reserve(std::size_t bytes)
    {
      static_cast<void>(bytes);
      return reserve();
    }
    virtual Enum commit(DataType* value, long sec = -1, long nsec = 0)
    {
      return write(*value, sec, nsec);
    }
    virtual void release(DataType* value) { delete value; }

    /*!
     * Ends every wait in write, read and commit with BUFFER_ERROR and
     * refuses later waits the same way; what needs no wait goes on. The
     * connection calls it as it is taken down, before it lets go of the
     * transport whose requests may be waiting here. Here, for buffers
     * that never wait: nothing.
     */
    virtual void close() {}
    //! As close, for the waits in progress only: later waits wait as
    //! usual (for a buffer that other connections share).
    virtual void interrupt() {}

    /*!
     * Counts the connections that use the buffer, for one that several
     * share (an input port's). addUser before a connection first reaches
     * the buffer; removeUser once nothing of it can write into the buffer
     * any more. When the last user goes, the buffer lets go of its data
     * and gives their memory back; it stays usable. Here: nothing.
     */
    virtual void addUser() {}
    virtual void removeUser() {}
  };

  //! The process-wide factory of the data path's buffers.
  typedef plinth::GlobalFactory<BufferBase<cdrMemoryStream>> CdrBufferFactory;
}

// The data path's factories are defined in the runtime library alone:
// instance() is a function the library exports, never a template a module
// instantiates. A module compiled with hidden visibility would otherwise
// hold a factory of its own over the ORB's stream type (hidden in it),
// whose entries no connection would see.
namespace plinth
{
  template <>
  VELA_API RTC::CdrBufferFactory& Singleton<RTC::CdrBufferFactory>::instance();
}

#endif
