/*
 * Builds log record headers and decides where loggers write. A logger takes its buffer and
 * starting level from a LogSource, normally the one registered for the process, or from a silent
 * fallback while none is registered. Its date format, with private marks for milliseconds and
 * microseconds, is prepared once and filled in for each header. The header is colour, date, level
 * label, name and colour reset, the layout LogRecordSink takes apart again. The name and date
 * format are guarded by the stream mutex, which header() itself does not take.
 */
#include <vela/Logger.h>

#include <plinth/StringUtil.h>
#include <plinth/Time.h>

#include <atomic>
#include <ctime>

namespace RTC
{
  // Indexed by level, so the order must follow SILENT to PARANOID, as in kColour and kLevelNames.
  // LogRecordSink searches headers for these exact texts to recover the level, so a changed label
  // changes what it recognises.
  const char* const Logger::m_levelString[] = {
    " SILENT: ", " FATAL: ", " ERROR: ",   " WARNING: ",  " INFO: ",
    " DEBUG: ",  " TRACE: ", " VERBOSE: ", " PARANOID: ",
  };

  namespace
  {
    // Reset, then the foreground colour of each level.
    const char* const kColour[] = {
      "\x1b[0m",
      "\x1b[0m\x1b[31m", // red
      "\x1b[0m\x1b[35m", // magenta
      "\x1b[0m\x1b[33m", // yellow
      "\x1b[0m\x1b[34m", // blue
      "\x1b[0m\x1b[32m", // green
      "\x1b[0m\x1b[36m", // cyan
      "\x1b[0m\x1b[39m", // the terminal's default
      "\x1b[0m\x1b[37m", // white
    };
    // Marks the end of the header: LogRecordSink takes what follows the first reset after the date
    // as the message.
    const char* const kReset = "\x1b[0m";
    // The spellings levelOf() accepts, matched exactly and with case. They differ from the printed
    // labels: "WARN" is a level name here, "WARNING" is not.
    const char* const kLevelNames[] = {
      "SILENT", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "VERBOSE", "PARANOID",
    };
    const char* const kDefaultDateFormat = "%b %d %H:%M:%S.%Q";

    // What LogSource::process() answers with no provider.
    class NoSource : public LogSource
    {
    public:
      plinth::log_streambuf<char>& logBuffer() override { return m_buffer; }
      int logLevel() override { return Logger::SILENT; }

    private:
      plinth::log_streambuf<char> m_buffer;
    };

    // Set by the manager once it is made, cleared at the end of its
    // shutdown; read wherever a logger is made.
    std::atomic<LogSource*> g_logSource{nullptr};
  }

  LogSource::~LogSource() = default;

  LogSource& LogSource::process()
  {
    // Acquire pairs with the release in setProcess(), so a thread that sees the pointer also sees
    // the source fully made.
    LogSource* const source = g_logSource.load(std::memory_order_acquire);
    if (source != nullptr)
      {
        return *source;
      }
    // Never destroyed: a logger in an object destroyed at exit may still
    // hold its buffer.
    static NoSource* const noSource = new NoSource();
    return *noSource;
  }

  // Unlike process(), answers null when nothing is registered, so a caller can tell a real source
  // from the fallback.
  LogSource* LogSource::registered()
  {
    return g_logSource.load(std::memory_order_acquire);
  }

  void LogSource::setProcess(LogSource* source)
  {
    g_logSource.store(source, std::memory_order_release);
  }

  // Logger(const char* name) is defined with the manager
  // (vela/manager/src/NamedLogger.cpp): with no source registered it
  // brings the manager up.

  Logger::Logger(LogSource& source, const char* name)
    : plinth::log_stream<char>(&source.logBuffer(), SILENT, PARANOID, SILENT),
      m_name(name != nullptr ? name : ""),
      m_msEnable(0),
      m_usEnable(0)
  {
    setLevel(source.logLevel());
    setDateFormat(kDefaultDateFormat);
  }

  // Takes no level from a source, so the logger stays at SILENT until a level is set.
  Logger::Logger(plinth::log_streambuf<char>* streambuf)
    : plinth::log_stream<char>(streambuf, SILENT, PARANOID, SILENT),
      m_name("unknown"),
      m_msEnable(0),
      m_usEnable(0)
  {
    setDateFormat(kDefaultDateFormat);
  }

  Logger::~Logger() = default;

  bool Logger::setLevel(const char* level)
  {
    return plinth::log_stream<char>::setLevel(strToLevel(level));
  }

  // Takes the base stream's lock first, then the mutex; unlock() releases them in reverse. The
  // setters below take the same non-recursive mutex, so calling one between lock() and unlock() on
  // one thread would deadlock.
  void Logger::lock()
  {
    plinth::log_stream<char>::lock();
    m_streamMutex.lock();
  }

  void Logger::unlock()
  {
    m_streamMutex.unlock();
    plinth::log_stream<char>::unlock();
  }

  void Logger::setDateFormat(const char* format)
  {
    std::lock_guard<std::mutex> guard(m_streamMutex);
    m_dateFormat = format != nullptr ? format : "";
    // strftime() has no such fields, so they become marks without a '%' that pass through it
    // unchanged. "%S.%Q" turns into "%S.#m#", which getDate() may finish as "07.042". The
    // replacement counts tell getDate() which marks to look for.
    m_msEnable = static_cast<int>(plinth::replaceString(m_dateFormat, "%Q", "#m#"));
    m_usEnable = static_cast<int>(plinth::replaceString(m_dateFormat, "%q", "#u#"));
  }

  void Logger::setName(const char* name)
  {
    std::lock_guard<std::mutex> guard(m_streamMutex);
    m_name = name != nullptr ? name : "";
  }

  void Logger::header(int level)
  {
    // The level indexes the colour and label tables, so a value outside them writes no header.
    if (level < SILENT || level > PARANOID)
      {
        return;
      }
    std::ostream& out = *this;
    out << kColour[level];
    out << (getDate() + m_levelString[level] + m_name + ": ");
    out << kReset;
  }

  std::string Logger::getDate()
  {
    timeval now;
    plinth::gettimeofday(&now, nullptr);
    const std::time_t seconds = now.tv_sec;
    std::tm utc;
    ::gmtime_r(&seconds, &utc);

    char buf[256];
    // A result that does not fit the buffer gives length 0, hence an empty date rather than a cut
    // one.
    const std::size_t length = std::strftime(buf, sizeof buf, m_dateFormat.c_str(), &utc);
    std::string date(buf, length);

    // Splits the microseconds into two three-digit groups: 42317 gives 42 and 317, printed as
    // "042" and "317".
    const int msec = static_cast<int>(now.tv_usec / 1000);
    const int usec = static_cast<int>(now.tv_usec - 1000 * msec);
    if (m_msEnable > 0)
      {
        plinth::replaceString(date, "#m#", plinth::sprintf("%03d", msec));
      }
    if (m_usEnable > 0)
      {
        plinth::replaceString(date, "#u#", plinth::sprintf("%03d", usec));
      }
    return date;
  }

  int Logger::strToLevel(const char* level)
  {
    return levelOf(level);
  }

  // A null or unknown name gives SILENT, the same answer as the name "SILENT", so the caller
  // cannot tell a misspelling from a choice.
  int Logger::levelOf(const char* level)
  {
    if (level == nullptr)
      {
        return SILENT;
      }
    const std::string name(level);
    for (int i = SILENT; i <= PARANOID; ++i)
      {
        if (name == kLevelNames[i])
          {
            return i;
          }
      }
    return SILENT;
  }
}
