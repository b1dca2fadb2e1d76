#ifndef VELA_CONNECTORSET_H
#define VELA_CONNECTORSET_H

#include <vela/ConnectorInfo.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTC
{
  /*!
   * The connectors of one data port, in creation order, published as an
   * immutable snapshot. The connection chain edits the set (a new list is
   * built and swapped in, under a lock held for that copy and swap only);
   * writers, readers, lookups and activation take a snapshot and walk it
   * with no lock held: forEach, or a snapshot held in a named variable
   * (never a range-for over *snapshot(), whose list may go before the
   * loop's body runs). A connector removed from the set goes when the last
   * snapshot that holds it goes, so a walk never sees a deleted connector.
   */
  template <class Connector>
  class ConnectorSet
  {
  public:
    typedef std::shared_ptr<Connector> Ref;
    typedef std::vector<Ref> List;
    typedef std::shared_ptr<const List> Snapshot;

    ConnectorSet() : m_list(std::make_shared<const List>()) {}

    //! The current list; never null. Hold it in a named variable while
    //! walking it: the list lives only as long as a snapshot holds it.
    Snapshot snapshot() const
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      return m_list;
    }

    //! Calls visit(const Ref&) for each connector of the current list, in
    //! order, the list held throughout and no lock held while visit runs.
    template <class Visit>
    void forEach(Visit visit) const
    {
      const Snapshot list = snapshot();
      for (const Ref& connector : *list)
        {
          visit(connector);
        }
    }

    //! Appends a connector, whole and ready: from now on writers, readers
    //! and lookups reach it. The new size.
    std::size_t add(Ref connector)
    {
      std::size_t size = 0;
      edit([&](List& list) {
        list.push_back(std::move(connector));
        size = list.size();
      });
      return size;
    }

    //! Takes the first connector with this id out of the set; null when
    //! none has it. The caller lets go of it with no lock of its own held:
    //! the last reference to a connector takes the connection down.
    Ref remove(const std::string& id)
    {
      Ref removed;
      edit([&](List& list) {
        auto it =
          std::find_if(list.begin(), list.end(), [&](const Ref& c) { return id == c->id(); });
        if (it != list.end())
          {
            removed = *it;
            list.erase(it);
          }
      });
      return removed;
    }

    //! Takes every connector out of the set at once.
    List clear()
    {
      Snapshot old;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        old = std::move(m_list);
        m_list = std::make_shared<const List>();
      }
      return *old;
    }

    Ref findById(const std::string& id) const
    {
      return find([&](const Ref& c) { return id == c->id(); });
    }

    Ref findByName(const std::string& name) const
    {
      return find([&](const Ref& c) { return name == c->name(); });
    }

    std::vector<std::string> ids() const
    {
      std::vector<std::string> out;
      forEach([&](const Ref& c) { out.emplace_back(c->id()); });
      return out;
    }

    std::vector<std::string> names() const
    {
      std::vector<std::string> out;
      forEach([&](const Ref& c) { out.emplace_back(c->name()); });
      return out;
    }

    std::vector<ConnectorInfo> profiles() const
    {
      std::vector<ConnectorInfo> out;
      forEach([&](const Ref& c) { out.push_back(c->profile()); });
      return out;
    }

  private:
    template <class Pred>
    Ref find(Pred pred) const
    {
      const Snapshot list = snapshot();
      auto it = std::find_if(list->begin(), list->end(), pred);
      return it != list->end() ? *it : nullptr;
    }

    template <class Edit>
    void edit(Edit change)
    {
      // Chains of several connections may edit at once: the copy, the
      // change and the swap are one step under the lock (the change only
      // moves pointers). The old list is let go outside it: it may hold
      // the last reference to a connector.
      Snapshot old;
      std::lock_guard<std::mutex> guard(m_mutex);
      auto next = std::make_shared<List>(*m_list);
      change(*next);
      old = std::move(m_list);
      m_list = std::move(next);
    }

    //! Guards m_list, the pointer only.
    mutable std::mutex m_mutex;
    Snapshot m_list;
  };
}

#endif
