#ifndef VELA_LOGGER_H
#define VELA_LOGGER_H

#include <vela/Export.h>

#include <plinth/Logstream.h>
#include <plinth/StringUtil.h>

#include <mutex>
#include <ostream>
#include <string>

namespace RTC
{
  /*!
   * Where a logger made by name writes, and the level it starts at: the
   * process's shared log buffer and the level of "logger.log_level". The
   * manager is the source: it registers itself as soon as it is made and
   * clears the registration at the end of its shutdown (see vela/manager).
   * A program may register a source of its own instead, which keeps a
   * logger made by name from bringing a manager up. With none registered,
   * a logger made by name brings the manager up (Manager::instance()) and
   * writes into its buffer; process() and registered() never do.
   */
  class VELA_API LogSource
  {
  public:
    virtual ~LogSource();
    virtual plinth::log_streambuf<char>& logBuffer() = 0;
    virtual int logLevel() = 0;

    //! The registered source, or the one with no stream; never makes a
    //! manager.
    static LogSource& process();
    //! The registered source, or null.
    static LogSource* registered();
    /*!
     * Registers the process's source; null clears it. A logger keeps the
     * buffer it was made on, so the registered source and its buffer must
     * outlive every logger made while it was registered (the manager lives
     * until the process ends).
     */
    static void setProcess(LogSource* source);
  };

  /*!
   * A named log stream with a level, writing into a shared log buffer.
   *
   * Each record is one line: the level's colour escape, the date in UTC,
   * the level label, the name and ": ", a colour reset, then the message.
   * A record is written only when its level does not exceed the logger's
   * level; write records with the RTC_* macros below, which test the level
   * before formatting anything.
   *
   * The level test and the header are not synchronised; whole records are
   * serialised by lock/unlock only while the process-wide record lock is
   * enabled ("logger.stream_lock").
   */
  class VELA_API Logger : public plinth::log_stream<char>
  {
  public:
    //! Levels, from quietest to most verbose.
    enum LogLevel
    {
      SILENT,
      FATAL,
      ERROR,
      WARN,
      INFO,
      DEBUG,
      TRACE,
      VERBOSE,
      PARANOID
    };

    /*!
     * A logger over the process's shared buffer, at the level of
     * "logger.log_level", with the default date format: the registered
     * source's (LogSource::registered(): the manager's from the moment it
     * is made, or a program's own). With none registered it reaches the
     * manager through Manager::instance(), which creates and starts the
     * manager when there is none yet, so the first logger made by name
     * brings the manager up, and after the manager's shutdown answers that
     * same manager. Made while the manager object itself is being built
     * (by one of its members), it writes into the buffer with no stream at
     * SILENT rather than start a second manager. Defined with the manager
     * (vela/manager/src/NamedLogger.cpp).
     */
    explicit Logger(const char* name = "");
    //! A logger over the given buffer, named "unknown", at SILENT. It
    //! reads no configuration.
    explicit Logger(plinth::log_streambuf<char>* streambuf);
    ~Logger() override;

    //! Sets the level from its name (exact, upper case); any other text
    //! selects SILENT. Returns the result of the numeric form.
    bool setLevel(const char* level);
    using plinth::log_stream<char>::setLevel;
    //! The level of a level name: 0 to 8 for the names, 0 for anything
    //! else (null included).
    static int levelOf(const char* level);

    //! A strftime format in which %Q stands for the milliseconds and %q
    //! for the microseconds within the millisecond, three digits each.
    void setDateFormat(const char* format);
    void setName(const char* name);

    /*!
     * Around one record: the process-wide record lock (while enabled),
     * then this logger's own lock. A logger is a std::ostream, whose state
     * every write changes, and many threads log through one logger (the
     * manager's, a component's), so its records never overlap each other;
     * records of different loggers still may unless the record lock is on.
     */
    void lock();
    void unlock();

  protected:
    //! Writes colour escape, date, label, name and the colour reset.
    void header(int level) override;
    //! The current UTC time in the date format; empty when it expands to
    //! more than 255 characters.
    std::string getDate();
    //! levelOf(level).
    int strToLevel(const char* level);

    //! The label of each level, as printed after the date.
    static const char* const m_levelString[];
    //! Reads the labels back out of written records.
    friend class LogRecordSink;

  private:
    //! A logger over source's buffer at its level: one lookup of the
    //! process's source gives both.
    Logger(LogSource& source, const char* name);

    //! Serialises the records of this logger and the changes of its name
    //! and date format; taken after the record lock.
    std::mutex m_streamMutex;
    std::string m_name;
    //! The date format with %Q and %q already replaced by markers.
    std::string m_dateFormat;
    int m_msEnable; //!< number of %Q replaced
    int m_usEnable; //!< number of %q replaced
  };
}

//! Writes one record of level LV through logger: the arguments are a
//! printf-style format and its values, formatted only when the level is
//! enabled.
#define RTC_LOG(logger, LV, ...)                                                                   \
  do                                                                                               \
    {                                                                                              \
      if ((logger).isValid(LV))                                                                    \
        {                                                                                          \
          const std::string rtc_log_message_(::plinth::sprintf(__VA_ARGS__));                      \
          (logger).lock();                                                                         \
          (logger).level(LV) << rtc_log_message_ << std::endl;                                     \
          (logger).unlock();                                                                       \
        }                                                                                          \
    }                                                                                              \
  while (0)

//! Writes one record of level LV holding a value in its stream form (a
//! property tree, for instance).
#define RTC_LOG_STR(logger, LV, value)                                                             \
  do                                                                                               \
    {                                                                                              \
      if ((logger).isValid(LV))                                                                    \
        {                                                                                          \
          (logger).lock();                                                                         \
          (logger).level(LV) << (value) << std::endl;                                              \
          (logger).unlock();                                                                       \
        }                                                                                          \
    }                                                                                              \
  while (0)

#define RTC_FATAL(logger, ...) RTC_LOG(logger, ::RTC::Logger::FATAL, __VA_ARGS__)
#define RTC_ERROR(logger, ...) RTC_LOG(logger, ::RTC::Logger::ERROR, __VA_ARGS__)
#define RTC_WARN(logger, ...) RTC_LOG(logger, ::RTC::Logger::WARN, __VA_ARGS__)
#define RTC_INFO(logger, ...) RTC_LOG(logger, ::RTC::Logger::INFO, __VA_ARGS__)
#define RTC_DEBUG(logger, ...) RTC_LOG(logger, ::RTC::Logger::DEBUG, __VA_ARGS__)
#define RTC_TRACE(logger, ...) RTC_LOG(logger, ::RTC::Logger::TRACE, __VA_ARGS__)
#define RTC_VERBOSE(logger, ...) RTC_LOG(logger, ::RTC::Logger::VERBOSE, __VA_ARGS__)
#define RTC_PARANOID(logger, ...) RTC_LOG(logger, ::RTC::Logger::PARANOID, __VA_ARGS__)

#define RTC_DEBUG_STR(logger, value) RTC_LOG_STR(logger, ::RTC::Logger::DEBUG, value)
#define RTC_VERBOSE_STR(logger, value) RTC_LOG_STR(logger, ::RTC::Logger::VERBOSE, value)
#define RTC_PARANOID_STR(logger, value) RTC_LOG_STR(logger, ::RTC::Logger::PARANOID, value)

#endif
