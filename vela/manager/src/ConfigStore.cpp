#include <vela/ConfigStore.h>
#include <vela/Logger.h>

#include <mutex>

namespace RTC
{
  namespace
  {
    const char* const kLogLevelKey = "logger.log_level";
  }

  ConfigStore::ConfigStore() : m_tree("", ""), m_logLevel(Logger::SILENT), m_active(false)
  {
  }

  plinth::Properties& ConfigStore::startupTree()
  {
    return m_tree;
  }

  void ConfigStore::activate()
  {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    const plinth::Properties& tree = m_tree;
    m_logLevel.store(Logger::levelOf(tree.getProperty(kLogLevelKey).c_str()));
    m_active.store(true);
  }

  std::string ConfigStore::get(const std::string& key) const
  {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_tree.getProperty(key);
  }

  plinth::Properties ConfigStore::snapshot() const
  {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_tree;
  }

  void ConfigStore::set(const std::string& key, const std::string& value)
  {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_tree.setProperty(key, value);
    if (key == kLogLevelKey)
      {
        m_logLevel.store(Logger::levelOf(value.c_str()));
      }
  }

  int ConfigStore::logLevel() const
  {
    if (m_active.load())
      {
        return m_logLevel.load();
      }
    // Start-up: the tree may still change in place on the creating thread,
    // so the level is read from it.
    return Logger::levelOf(get(kLogLevelKey).c_str());
  }
}
