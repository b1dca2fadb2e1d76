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
   * built and swapped in; the lock is held for that pointer move only);
   * writers, readers, lookups and activation take a snapshot and walk it
   * with no lock held. A connector removed from the set goes when the last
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

    //! The current list; never null.
    Snapshot snapshot() const
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      return m_list;
    }

    //! Appends a connector; the new size.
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
    //! none has it.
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

    //! Takes every connector out of the set.
    List clear()
    {
      List all = *snapshot();
      edit([](List& list) { list.clear(); });
      return all;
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
      for (const Ref& c : *snapshot())
        {
          out.emplace_back(c->id());
        }
      return out;
    }

    std::vector<std::string> names() const
    {
      std::vector<std::string> out;
      for (const Ref& c : *snapshot())
        {
          out.emplace_back(c->name());
        }
      return out;
    }

    std::vector<ConnectorInfo> profiles() const
    {
      std::vector<ConnectorInfo> out;
      for (const Ref& c : *snapshot())
        {
          out.push_back(c->profile());
        }
      return out;
    }

  private:
    template <class Pred>
    Ref find(Pred pred) const
    {
      Snapshot list = snapshot();
      auto it = std::find_if(list->begin(), list->end(), pred);
      return it != list->end() ? *it : nullptr;
    }

    template <class Edit>
    void edit(Edit change)
    {
      // Edits come from the connection chain, which runs one at a time per
      // port; the copy is made outside the lock, and the old list is let
      // go outside it too (it may hold the last reference to a connector).
      auto next = std::make_shared<List>(*snapshot());
      change(*next);
      Snapshot old;
      std::lock_guard<std::mutex> guard(m_mutex);
      old = std::move(m_list);
      m_list = std::move(next);
    }

    //! Guards m_list, the pointer only.
    mutable std::mutex m_mutex;
    Snapshot m_list;
  };
}

#endif
