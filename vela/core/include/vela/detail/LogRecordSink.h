#ifndef VELA_LOGRECORDSINK_H
#define VELA_LOGRECORDSINK_H

#include <vela/Export.h>

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>

namespace RTC
{
  /*!
   * A log target that hands each record at or above a severity to a
   * function, as one plain line: the level label, the logger's name and the
   * message ("ERROR: manager: Factory not found: Helo"), without colour or
   * date, and the message alone. Lines of a record that spans several lines after its first are
   * dropped. Add it to the manager's log buffer
   * (getLogStreamBuf().addStream(sink, false)); the buffer never deletes
   * it, so it lives as long as anything may still log.
   *
   * The records it sees are those the loggers write, so the level of
   * "logger.log_level" still decides what reaches it.
   */
  class VELA_API LogRecordSink : public std::streambuf
  {
  public:
    //! most_verbose: the most verbose level handed on (a Logger::LogLevel,
    //! ERROR for errors and fatal records).
    //! to(line, message) runs on the thread that logs.
    LogRecordSink(int most_verbose,
                  std::function<void(const std::string& line, const std::string& message)> to);

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

  private:
    //! Hands on the line when it is the first line of a record of a level
    //! handed on.
    void endLine();

    //! Guards m_line: the log buffer writes a target under a lock of its
    //! own, which this one does not rely on.
    std::mutex m_mutex;
    std::string m_line;
    const int m_mostVerbose;
    const std::function<void(const std::string&, const std::string&)> m_to;
  };
}

#endif
