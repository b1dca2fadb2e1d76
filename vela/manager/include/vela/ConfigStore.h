#ifndef VELA_CONFIGSTORE_H
#define VELA_CONFIGSTORE_H

#include <vela/Export.h>

#include <plinth/Properties.h>

#include <atomic>
#include <shared_mutex>
#include <string>

namespace RTC
{
  /*!
   * The one owner of the manager configuration.
   *
   * Start-up builds the tree in place through startupTree() on the thread
   * that creates the manager, before any request is served. activate() ends
   * start-up; from then on every reader takes a consistent view under one
   * shared lock (get, snapshot) and every writer changes the tree under the
   * same lock alone (set). The level of "logger.log_level" is kept beside
   * the tree as a number that set updates, so that a new logger reads it
   * without the lock.
   *
   * Lock: m_mutex guards m_tree once activated; it is never held across a
   * call out of this class.
   */
  class VELA_API ConfigStore
  {
  public:
    ConfigStore();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    //! The tree to build in place during start-up. Once activated, only a
    //! caller that knows no other thread uses the configuration may touch
    //! it; the framework itself goes through get, snapshot and set.
    plinth::Properties& startupTree();
    //! Ends start-up: the log level is taken from the tree.
    void activate();

    //! The value at key; empty when the key is missing (it is not created).
    std::string get(const std::string& key) const;
    //! A copy of the whole tree: a consistent view later changes do not
    //! touch.
    plinth::Properties snapshot() const;
    //! Sets key to value (the key is created when missing).
    void set(const std::string& key, const std::string& value);
    //! The level (0 to 8, see Logger) of "logger.log_level".
    int logLevel() const;

  private:
    plinth::Properties m_tree;
    mutable std::shared_mutex m_mutex;
    std::atomic<int> m_logLevel;
    std::atomic<bool> m_active;
  };
}

#endif
