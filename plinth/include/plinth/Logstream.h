#ifndef PLINTH_LOGSTREAM_H
#define PLINTH_LOGSTREAM_H

#include <plinth/Export.h>
#include <plinth/Guard.h>
#include <plinth/Mutex.h>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace plinth
{
  /*!
   * A stream buffer that copies everything written to it to a list of
   * target stream buffers (log files, standard output), in the order the
   * targets were added, each target written under a lock of its own.
   *
   * Strings go to every target at once, after any single characters still
   * waiting; single characters wait in a 1024-character area until a string
   * comes, the area fills up, or the buffer is flushed. Filling up and
   * flushing also flush every target, so a record ending in std::endl is
   * flushed to every target at its end.
   *
   * Several threads may write through one buffer at once: every character
   * reaches it through a virtual call (the standard put area stays empty),
   * and every path that touches the waiting characters or the target list
   * holds the buffer's own mutex. Records of different threads interleave
   * unless the writers serialise them (log_stream::lock).
   *
   * The buffer never owns its targets: its destructor neither writes out
   * waiting characters nor flushes or deletes a target. Its owner flushes
   * it first and deletes the targets it owns.
   */
  template <typename CharT, typename Traits = std::char_traits<CharT>>
  class PLINTH_API log_streambuf : public std::basic_streambuf<CharT, Traits>
  {
  public:
    typedef CharT char_type;
    typedef Traits traits_type;
    typedef typename Traits::int_type int_type;
    typedef typename Traits::pos_type pos_type;
    typedef typename Traits::off_type off_type;
    typedef std::basic_streambuf<CharT, Traits> streambuf_type;

    //! One target. A copied entry gets a mutex of its own.
    struct Stream
    {
      Stream(streambuf_type* target, bool cleanupFlag) : stream(target), cleanup(cleanupFlag) {}
      Stream(const Stream& other) : stream(other.stream), cleanup(other.cleanup) {}
      Stream& operator=(const Stream& other)
      {
        stream = other.stream;
        cleanup = other.cleanup;
        return *this;
      }
      virtual ~Stream() = default;

      Mutex mutex;            //!< serialises writes and flushes of this target
      streambuf_type* stream; //!< not owned
      bool cleanup;           //!< the caller's flag, kept for the caller
    };

    log_streambuf()
    {
      // An empty put area sends every character to overflow, where the
      // buffer's mutex guards the waiting area.
      this->setp(nullptr, nullptr);
      this->setg(nullptr, nullptr, nullptr);
    }

    ~log_streambuf() override = default;

    log_streambuf(const log_streambuf&) = delete;
    log_streambuf& operator=(const log_streambuf&) = delete;

    /*!
     * Appends a target to the end of the list. The flag is kept with the
     * target for the caller and has no effect here. A null target is
     * ignored.
     */
    void addStream(streambuf_type* stream, bool cleanup)
    {
      if (stream == nullptr)
        {
          return;
        }
      Guard<Mutex> guard(m_mutex);
      m_streams.emplace_back(stream, cleanup);
    }

    /*!
     * Writes n characters to every target and flushes each target after its
     * write. Returns n whatever the targets did: a failing target loses its
     * part and does not stop the others.
     */
    virtual std::streamsize stream_sputn(const char_type* s, std::streamsize n)
    {
      Guard<Mutex> guard(m_mutex);
      for (auto& target : m_streams)
        {
          Guard<Mutex> targetGuard(target.mutex);
          target.stream->sputn(s, n);
          target.stream->pubsync();
        }
      return n;
    }

    /*!
     * Writes the waiting characters to every target, without flushing them,
     * and empties the waiting area. Returns how many were written.
     */
    virtual std::streamsize stream_sputn()
    {
      Guard<Mutex> guard(m_mutex);
      std::streamsize n = static_cast<std::streamsize>(m_count);
      if (n > 0)
        {
          writeToTargets(m_area, n);
          m_count = 0;
        }
      return n;
    }

  protected:
    //! Writes the waiting characters first, so that the output keeps the
    //! order of writing, then the string itself; flushes no target.
    std::streamsize xsputn(const char_type* s, std::streamsize n) override
    {
      Guard<Mutex> guard(m_mutex);
      stream_sputn();
      writeToTargets(s, n);
      return n;
    }

    /*!
     * Takes one character into the waiting area (end-of-file takes none).
     * When the area is full, or for end-of-file, writes the waiting
     * characters out and flushes every target. Returns end-of-file when that
     * write fails; the characters then keep waiting.
     */
    int_type overflow(int_type c = traits_type::eof()) override
    {
      Guard<Mutex> guard(m_mutex);
      const bool isEof = traits_type::eq_int_type(c, traits_type::eof());
      if (!isEof)
        {
          if (m_count == kAreaSize && !writeOutWaiting())
            {
              return traits_type::eof();
            }
          m_area[m_count++] = traits_type::to_char_type(c);
          if (m_count < kAreaSize)
            {
              return c;
            }
        }
      if (!writeOutWaiting())
        {
          return traits_type::eof();
        }
      return traits_type::not_eof(c);
    }

    /*!
     * Writes the waiting characters out and flushes every target, also when
     * nothing was waiting (strings written before still sit in the targets'
     * own buffers). Returns -1 when the write fails.
     */
    int sync() override
    {
      Guard<Mutex> guard(m_mutex);
      if (m_count == 0)
        {
          for (auto& target : m_streams)
            {
              Guard<Mutex> targetGuard(target.mutex);
              target.stream->pubsync();
            }
          return 0;
        }
      return writeOutWaiting() ? 0 : -1;
    }

  private:
    //! The waiting area: 1023 characters plus the one that fills it.
    static constexpr std::size_t kAreaSize = 1024;

    //! Writes n characters to every target without flushing; m_mutex held.
    void writeToTargets(const char_type* s, std::streamsize n)
    {
      for (auto& target : m_streams)
        {
          Guard<Mutex> targetGuard(target.mutex);
          target.stream->sputn(s, n);
        }
    }

    //! Writes the waiting characters with a flush of every target and
    //! empties the area; false (and the characters kept) when fewer were
    //! written. m_mutex held.
    bool writeOutWaiting()
    {
      std::streamsize n = static_cast<std::streamsize>(m_count);
      if (n > 0)
        {
          if (stream_sputn(m_area, n) != n)
            {
              return false;
            }
          m_count = 0;
        }
      return true;
    }

    std::vector<Stream> m_streams; //!< targets in the order of addition
    //! Guards m_streams, m_area and m_count; recursive, so the virtual
    //! writers may call one another. Taken after a log_stream's record lock
    //! and before a target's mutex.
    Mutex m_mutex;
    char_type m_area[kAreaSize]; //!< waiting single characters
    std::size_t m_count{0};      //!< how many of m_area are waiting
  };

  /*!
   * An output stream over a log_streambuf with a range of levels, where a
   * smaller number is a more severe record. level(L) hands out this stream,
   * after header(L), when lowest <= L <= current level, and a stream that
   * drops everything otherwise.
   *
   * The record protocol of every writer: test isValid(L) and only then
   * format the message; lock(); level(L) << message << std::endl;
   * unlock(). While the lock is enabled (the default) this serialises whole
   * records of every log stream in the process; once disabled, records of
   * different threads may interleave, while the buffer still keeps every
   * character.
   *
   * Like any std::ostream, one log_stream object is written by one thread
   * at a time unless the lock is enabled; threads that log at once use
   * streams of their own over the shared buffer.
   */
  template <typename CharT, typename Traits = std::char_traits<CharT>>
  class PLINTH_API log_stream : public std::basic_ostream<CharT, Traits>
  {
  public:
    typedef CharT char_type;
    typedef Traits traits_type;
    typedef std::basic_ostream<CharT, Traits> ostream_type;
    typedef std::basic_streambuf<CharT, Traits> streambuf_type;

    /*!
     * A stream over the buffer with levels from levelmin to levelmax and
     * the initial current level, which is not checked against them. Throws
     * std::bad_alloc when levelmin is not below levelmax.
     */
    log_stream(streambuf_type* streambuf, int levelmin, int levelmax, int level)
      : ostream_type(streambuf),
        m_minLevel(levelmin),
        m_maxLevel(levelmax),
        m_logLevel(level)
    {
      if (levelmin >= levelmax)
        {
          throw std::bad_alloc();
        }
    }

    ~log_stream() override = default;

    //! Writes the record header for a level that passed the test; the base
    //! writes nothing.
    virtual void header(int level) { (void)level; }

    //! Sets the current level; false and no change outside
    //! [levelmin, levelmax].
    bool setLevel(int level)
    {
      if (level < m_minLevel || level > m_maxLevel)
        {
          return false;
        }
      m_logLevel.store(level, std::memory_order_relaxed);
      return true;
    }

    //! Whether a record of this level is written: levelmin <= level <=
    //! current level.
    bool isValid(int level) const
    {
      return m_minLevel <= level && level <= m_logLevel.load(std::memory_order_relaxed);
    }

    //! This stream after header(level) for a valid level; else a stream
    //! that swallows everything, with no header.
    ostream_type& level(int level)
    {
      if (!isValid(level))
        {
          return m_dummy;
        }
      header(level);
      return *this;
    }

    //! Takes the process-wide record lock while locking is enabled.
    void lock()
    {
      RecordHolds& holds = recordHolds();
      const bool take = m_lockEnable.load(std::memory_order_acquire);
      if (take)
        {
          m_mutex.lock();
        }
      holds.push(take);
    }

    //! Releases exactly what the matching lock() took, whatever the lock
    //! setting is now: a setting changed between the two must neither
    //! leave the record lock held nor release one this thread never took.
    void unlock()
    {
      if (recordHolds().pop())
        {
          m_mutex.unlock();
        }
    }

    static void enableLock() { m_lockEnable.store(true, std::memory_order_release); }

    static void disableLock() { m_lockEnable.store(false, std::memory_order_release); }

  protected:
    /*!
     * What this thread's open lock() calls took, innermost last: bit i of
     * taken is set when the lock() at depth i took the record lock. lock()
     * and unlock() pair up per thread, as records do; beyond 64 nested
     * records the depth is still counted and those levels always count as
     * taken, which is true whenever locking stayed enabled.
     */
    struct RecordHolds
    {
      unsigned depth = 0;
      unsigned long long taken = 0;

      void push(bool take)
      {
        if (depth < 64)
          {
            const unsigned long long bit = 1ULL << depth;
            taken = take ? (taken | bit) : (taken & ~bit);
          }
        ++depth;
      }

      //! Whether the innermost open lock() took the record lock; false
      //! for an unlock() with no lock() open on this thread.
      bool pop()
      {
        if (depth == 0)
          {
            return false;
          }
        --depth;
        return depth >= 64 || (taken & (1ULL << depth)) != 0;
      }
    };

    static RecordHolds& recordHolds()
    {
      thread_local RecordHolds holds;
      return holds;
    }

    //! Whether lock and unlock use m_mutex; one flag for the whole process.
    static std::atomic<bool> m_lockEnable;
    //! Serialises whole records of every log stream in the process.
    static Mutex m_mutex;

  private:
    const int m_minLevel;
    const int m_maxLevel;
    std::atomic<int> m_logLevel; //!< may change while other threads log
    //! Never opened: what is written to it goes nowhere.
    std::basic_ofstream<CharT, Traits> m_dummy;
  };

  template <typename CharT, typename Traits>
  std::atomic<bool> log_stream<CharT, Traits>::m_lockEnable{true};

  template <typename CharT, typename Traits>
  Mutex log_stream<CharT, Traits>::m_mutex("Mutex for Logger.");

  // The library holds the char instantiations, so the program and every
  // module share one lock flag and one record lock.
  extern template class log_streambuf<char>;
  extern template class log_stream<char>;
}

#endif
