#ifndef VELA_MANAGER_LOGFILE_H
#define VELA_MANAGER_LOGFILE_H

#include <fstream>
#include <mutex>

namespace RTC
{
  /*!
   * A log file as a target of the shared log buffer. The buffer keeps its
   * targets for ever and other threads may still write records while the
   * manager shuts its logging down, so the file is closed under a lock of
   * its own and drops whatever arrives afterwards; the object itself stays
   * listed in the buffer and alive.
   */
  class LogFile : public std::filebuf
  {
  public:
    //! Closes the file; later writes are dropped.
    void shut()
    {
      std::lock_guard<std::recursive_mutex> guard(m_mutex);
      std::filebuf::close();
    }

  protected:
    std::streamsize xsputn(const char_type* s, std::streamsize n) override
    {
      std::lock_guard<std::recursive_mutex> guard(m_mutex);
      return is_open() ? std::filebuf::xsputn(s, n) : 0;
    }

    int_type overflow(int_type c) override
    {
      std::lock_guard<std::recursive_mutex> guard(m_mutex);
      return is_open() ? std::filebuf::overflow(c) : traits_type::eof();
    }

    int sync() override
    {
      std::lock_guard<std::recursive_mutex> guard(m_mutex);
      return is_open() ? std::filebuf::sync() : 0;
    }

  private:
    //! Serialises writing and closing; recursive, as the file buffer's
    //! own writing calls overflow.
    std::recursive_mutex m_mutex;
  };
}

#endif
