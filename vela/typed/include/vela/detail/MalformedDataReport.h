#ifndef VELA_TYPED_MALFORMEDDATAREPORT_H
#define VELA_TYPED_MALFORMEDDATAREPORT_H

// What an input port says about the data it drops because they do not
// decode as its type (a connection between ports of two data types sends
// them at every write): one ERROR line per connection that names the port
// (with its component), the connection and both types, then a count of the
// further drops at most once per interval, instead of one line per datum.

#include <vela/Logger.h>
#include <vela/detail/InPortConnector.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RTC
{
  namespace detail
  {
    class MalformedDataReport
    {
    public:
      typedef std::shared_ptr<const std::vector<std::shared_ptr<InPortConnector>>> Connectors;
      typedef std::chrono::steady_clock Clock;

      //! The shortest time between two count lines of one connection.
      static constexpr std::chrono::seconds kInterval{10};

      /*!
       * One datum was dropped by the port named port (its profile name,
       * "<instance>.<port>"), whose type is expected, while connections
       * were its connectors. The datum is put down to the first connection
       * that announces another type ("dataport.data_type"), else to the
       * first connection. Connections that have gone are forgotten here,
       * with a last line for drops not yet counted. Called by the one
       * thread that reads the port at a time: no lock.
       */
      void dropped(Logger& logger, const std::string& port, const char* expected,
                   const Connectors& connections, Clock::time_point now = Clock::now())
      {
        forgetGone(logger, port, connections);
        if (!connections || connections->empty())
          {
            return;
          }
        InPortConnector* from = connections->front().get();
        std::string sent;
        for (const std::shared_ptr<InPortConnector>& c : *connections)
          {
            const std::string type = sentType(*c);
            if (!type.empty() && type != expected)
              {
                from = c.get();
                sent = type;
                break;
              }
          }
        if (sent.empty())
          {
            sent = sentType(*from);
          }
        const std::string id = from->id();
        for (Entry& entry : m_entries)
          {
            if (entry.id == id)
              {
                ++entry.uncounted;
                ++entry.total;
                if (now - entry.counted >= kInterval)
                  {
                    RTC_ERROR(logger,
                              "%s: %llu more malformed data dropped from connection %s "
                              "(%llu in all)",
                              port.c_str(), static_cast<unsigned long long>(entry.uncounted),
                              entry.name.c_str(), static_cast<unsigned long long>(entry.total));
                    entry.uncounted = 0;
                    entry.counted = now;
                  }
                return;
              }
          }
        Entry entry;
        entry.id = id;
        entry.name = from->name();
        entry.total = 1;
        entry.counted = now;
        RTC_ERROR(logger,
                  "%s: malformed datum dropped from connection %s: the port takes %s, the "
                  "connection sends %s; further drops on it are counted, one line per %d s",
                  port.c_str(), entry.name.c_str(), expected,
                  sent.empty() ? "a type it does not name" : sent.c_str(),
                  static_cast<int>(kInterval.count()));
        m_entries.push_back(entry);
      }

    private:
      //! The connection's "dataport.data_type": a connector keeps the
      //! connection's "dataport" keys without their prefix.
      static std::string sentType(InPortConnector& connector)
      {
        const plinth::Properties& keys = connector.profile().properties;
        const std::string type = keys.getProperty("data_type");
        return type.empty() ? keys.getProperty("dataport.data_type") : type;
      }

      struct Entry
      {
        std::string id;
        std::string name;
        std::uint64_t uncounted = 0;
        std::uint64_t total = 0;
        Clock::time_point counted;
      };

      void forgetGone(Logger& logger, const std::string& port, const Connectors& connections)
      {
        for (auto it = m_entries.begin(); it != m_entries.end();)
          {
            bool present = false;
            if (connections)
              {
                for (const std::shared_ptr<InPortConnector>& c : *connections)
                  {
                    present = present || it->id == c->id();
                  }
              }
            if (present)
              {
                ++it;
                continue;
              }
            if (it->uncounted > 0)
              {
                RTC_ERROR(logger,
                          "%s: connection %s ended; %llu malformed data dropped from it in all",
                          port.c_str(), it->name.c_str(),
                          static_cast<unsigned long long>(it->total));
              }
            it = m_entries.erase(it);
          }
      }

      //! One per connection that sent malformed data and is still listed.
      std::vector<Entry> m_entries;
    };
  }
}

#endif
