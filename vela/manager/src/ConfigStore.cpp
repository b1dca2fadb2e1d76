#include <vela/ConfigStore.h>
#include <vela/Logger.h>

#include <algorithm>
#include <mutex>

namespace RTC
{
  namespace
  {
    const char* const kLogLevelKey = "logger.log_level";

    // The dot-separated parts of a key: each may become a node of its own.
    std::size_t keyParts(const std::string& key)
    {
      return static_cast<std::size_t>(std::count(key.begin(), key.end(), '.')) + 1;
    }

    // The nodes setting key in tree would create: one for each leading
    // part of it that is no node yet.
    std::size_t newNodes(const plinth::Properties& tree, const std::string& key)
    {
      std::size_t nodes = 0;
      for (std::string::size_type dot = key.find('.');; dot = key.find('.', dot + 1))
        {
          nodes += tree.findNode(key.substr(0, dot)) == nullptr ? 1 : 0;
          if (dot == std::string::npos)
            {
              return nodes;
            }
        }
    }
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

  bool ConfigStore::setFromRemote(const std::string& key, const std::string& value,
                                  std::size_t reply_bound, std::string& why)
  {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    const bool exists = m_tree.findNode(key) != nullptr;
    const auto known = m_remote.find(key);
    const std::size_t before = known != m_remote.end() ? known->second.bytes : 0;
    // The nodes a key created count as long as it is listed here.
    const std::size_t nodeBytes = known != m_remote.end() ? known->second.nodeBytes
                                  : exists                ? 0
                                                          : newNodes(m_tree, key) * kNodeCost;
    const std::size_t bytes = key.size() + value.size() + nodeBytes;
    const bool adds = !exists && known == m_remote.end();
    if (adds && m_remoteKeys >= kMaxRemoteKeys)
      {
        why = "remote callers have added " + std::to_string(kMaxRemoteKeys) +
              " keys, the most they may";
        return false;
      }
    if (m_remoteBytes - before + bytes > kMaxRemoteBytes)
      {
        why = "the keys remote callers set would hold over " + std::to_string(kMaxRemoteBytes) +
              " bytes";
        return false;
      }
    // The tree's answer as it would be: the old value's bytes go, the
    // new ones come (a new key counts in full, its parent nodes too).
    const std::string old = exists ? m_tree.getProperty(key) : std::string();
    const std::size_t now = encodedSizeLocked();
    const std::size_t after = now - old.size() + value.size() + (exists ? 0 : key.size() + 32) +
                              (exists ? 0 : 32 * keyParts(key));
    if (after > reply_bound)
      {
        why = "the configuration would no longer fit in one reply of " +
              std::to_string(reply_bound) + " bytes";
        return false;
      }
    m_tree.setProperty(key, value);
    if (key == kLogLevelKey)
      {
        m_logLevel.store(Logger::levelOf(value.c_str()));
      }
    m_remoteBytes = m_remoteBytes - before + bytes;
    if (known != m_remote.end())
      {
        known->second.bytes = bytes;
      }
    else
      {
        m_remote.emplace(key, RemoteEntry{bytes, adds, nodeBytes});
        m_remoteKeys += adds ? 1 : 0;
      }
    return true;
  }

  std::size_t ConfigStore::encodedSize() const
  {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return encodedSizeLocked();
  }

  std::size_t ConfigStore::encodedSizeLocked() const
  {
    // Per entry: the name and the value as strings (length, text, a NUL
    // and alignment), the value's type code: under 32 bytes besides the
    // two texts. Names are whole dotted keys.
    std::size_t size = 64;
    for (const std::string& name : m_tree.propertyNames())
      {
        size += name.size() + m_tree.getProperty(name).size() + 32;
      }
    return size;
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
