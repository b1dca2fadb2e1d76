#include <vela/detail/LogRecordSink.h>

#include <vela/Logger.h>

namespace RTC
{
  LogRecordSink::LogRecordSink(
    int most_verbose, std::function<void(const std::string& line, const std::string& message)> to)
    : m_mostVerbose(most_verbose),
      m_to(std::move(to))
  {
  }

  std::streambuf::int_type LogRecordSink::overflow(int_type c)
  {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      {
        return traits_type::not_eof(c);
      }
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

  std::streamsize LogRecordSink::xsputn(const char* s, std::streamsize n)
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (std::streamsize i = 0; i < n; ++i)
      {
        if (s[i] == '\n')
          {
            endLine();
            m_line.clear();
          }
        else
          {
            m_line += s[i];
          }
      }
    return n;
  }

  void LogRecordSink::endLine()
  {
    // A record's first line: colour escapes, the date, the level label,
    // the name and ": ", a colour reset, the message.
    if (m_line.empty() || m_line[0] != '\x1b')
      {
        return;
      }
    const std::string reset = "\x1b[0m";
    std::string::size_type start = 0;
    while (start < m_line.size() && m_line[start] == '\x1b')
      {
        const std::string::size_type end = m_line.find('m', start);
        if (end == std::string::npos)
          {
            return;
          }
        start = end + 1;
      }
    const std::string::size_type headerEnd = m_line.find(reset, start);
    if (headerEnd == std::string::npos)
      {
        return;
      }
    // The label is the last one in the header: the date before it may
    // hold a label's text, the name after it does not end in one.
    const std::string header = m_line.substr(start, headerEnd - start);
    int level = -1;
    std::string::size_type at = std::string::npos;
    for (int candidate = Logger::FATAL; candidate <= Logger::PARANOID; ++candidate)
      {
        const std::string::size_type found = header.rfind(Logger::m_levelString[candidate]);
        if (found != std::string::npos && (at == std::string::npos || found > at))
          {
            level = candidate;
            at = found;
          }
      }
    if (level < 0 || level > m_mostVerbose)
      {
        return;
      }
    const std::string message = m_line.substr(headerEnd + reset.size());
    m_to(header.substr(at + 1) + message, message);
  }
}
