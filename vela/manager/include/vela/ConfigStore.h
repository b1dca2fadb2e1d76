#ifndef VELA_CONFIGSTORE_H
#define VELA_CONFIGSTORE_H

#include <vela/Export.h>

#include <plinth/Properties.h>

#include <atomic>
#include <cstddef>
#include <map>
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
   * What callers outside the process add is bounded (setFromRemote).
 *
 * Lock: m_mutex guards m_tree (once activated) and the remote callers'
 * accounting; it is never held across a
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

    //! The most keys callers outside the process may add to the tree.
    static constexpr std::size_t kMaxRemoteKeys = 1024;
    //! The most bytes of the keys such callers have set: each key's name
    //! and value, and kNodeCost for each node of the tree it created.
    static constexpr std::size_t kMaxRemoteBytes = 4u << 20;
    //! What a node of the tree takes in memory, about: a key of many short
    //! parts costs a node per part, far more than its bytes.
    static constexpr std::size_t kNodeCost = 320;
    /*!
     * set for a caller outside the process. Refused, with the reason in
     * why and nothing changed, when the key is new and such callers have
     * added kMaxRemoteKeys already; when the keys they have set would then
     * hold over kMaxRemoteBytes; or when the whole tree, as a name-value
     * list, could then pass reply_bound bytes (so that an answer holding
     * it still fits in one reply).
     */
    bool setFromRemote(const std::string& key, const std::string& value, std::size_t reply_bound,
                       std::string& why);
    //! An upper bound of the bytes that the tree takes as a name-value
    //! list of strings in one reply.
    std::size_t encodedSize() const;

  private:
    std::size_t encodedSizeLocked() const;

    plinth::Properties m_tree;
    //! The keys that callers outside the process have set, with the bytes
    //! each holds now (the nodes it created included), those of the nodes
    //! it created, and whether they created it; guarded by m_mutex.
    struct RemoteEntry
    {
      std::size_t bytes;
      bool added;
      std::size_t nodeBytes;
    };
    std::map<std::string, RemoteEntry> m_remote;
    std::size_t m_remoteBytes = 0;
    std::size_t m_remoteKeys = 0;
    mutable std::shared_mutex m_mutex;
    std::atomic<int> m_logLevel;
    std::atomic<bool> m_active;
  };
}

#endif
