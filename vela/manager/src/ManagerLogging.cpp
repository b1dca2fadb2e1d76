// The manager's logging: the log targets, the manager's own logger, the
// record lock and the start banner.

#include <vela/Manager.h>

#include "LogFile.h"

#include <plinth/StringUtil.h>

#include <iostream>
#include <memory>

namespace RTC
{
  bool Manager::initLogger()
  {
    m_logger.setLevel("SILENT");
    m_logger.setName("manager");

    if (!plinth::toBool(m_managerConfig["logger.enable"], "YES", "NO", true))
      {
        return true;
      }

    const std::vector<std::string> targets =
      plinth::split(m_managerConfig["logger.file_name"], ",");
    for (const std::string& target : targets)
      {
        if (target.empty())
          {
            continue;
          }
        if (target == "STDOUT" || target == "stdout")
          {
            m_logBuffer.addStream(std::cout.rdbuf(), false);
            continue;
          }
        auto file = std::make_unique<LogFile>();
        file->open(target.c_str(), std::ios::out | std::ios::app);
        if (!file->is_open())
          {
            std::cerr << "Error: cannot open logfile: " << target << std::endl;
            continue;
          }
        // The log buffer owns it from here on.
        m_logBuffer.addStream(file.get(), true);
        m_logFileBufs.push_back(file.release());
      }

    m_logger.setDateFormat(m_managerConfig["logger.date_format"].c_str());
    m_logger.setLevel(m_managerConfig["logger.log_level"].c_str());

    std::string lock(m_managerConfig["logger.stream_lock"]);
    plinth::toUpper(lock);
    if (lock.find("DISABLE") != std::string::npos)
      {
        m_logger.disableLock();
      }
    else if (lock.find("ENABLE") != std::string::npos)
      {
        m_logger.enableLock();
      }
    else
      {
        m_logger.disableLock();
      }

    RTC_INFO(m_logger, "%s", m_managerConfig["corbel.version"].c_str());
    RTC_INFO(m_logger, "Vela component framework");
    RTC_INFO(m_logger, "  runtime library Corbel112, portability library plinth112");
    RTC_INFO(m_logger, "  on %s", m_managerConfig["corba.id"].c_str());
    RTC_INFO(m_logger, "Manager starting.");
    RTC_INFO(m_logger, "Starting local logging.");
    return true;
  }

  void Manager::shutdownLogger()
  {
    RTC_TRACE(m_logger, "Manager::shutdownLogger()");
    m_logger.flush();
    // Under the record lock, so that a record another thread writes now
    // (one waiting for the end) lands whole before the close or not at all.
    m_logger.lock();
    for (std::filebuf* file : m_logFileBufs)
      {
        // The buffer keeps listing its targets: the file object stays,
        // closed, and drops the records that still come (from objects that
        // end later, or from other threads).
        static_cast<LogFile*>(file)->shut();
      }
    m_logger.unlock();
    m_logFileBufs.clear();
  }

  std::string& Manager::getLogLevel()
  {
    // The reference stays valid for the caller while set_configuration
    // changes the configuration on other threads.
    thread_local std::string level;
    level = m_config.get("logger.log_level");
    return level;
  }

  plinth::log_streambuf<char>& Manager::getLogStreamBuf()
  {
    return m_logBuffer;
  }

  plinth::log_streambuf<char>& Manager::logBuffer()
  {
    return m_logBuffer;
  }

  int Manager::logLevel()
  {
    return configuration().logLevel();
  }
}
