/*
 * Hooks one listener object into every slot of a ConnectorListeners aggregate and gathers what
 * they report in a single log. The constructor installs the listeners; when one is called, it
 * turns its event type into a name and passes it to note(), which stores it with the current time.
 * One mutex guards the stored data, so queries may run while other threads deliver events.
 */
#ifndef VELA_TRANSPORT_TEST_EVENTLOG_H
#define VELA_TRANSPORT_TEST_EVENTLOG_H

// A listener on every connector event of a listener aggregate: notes the
// name and time of each event, from any thread.

#include <vela/ConnectorListener.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace transport_test
{
  // Notes the name of every event of both kinds, from any thread.
  class EventLog
  {
  public:
    explicit EventLog(RTC::ConnectorListeners& listeners)
    {
      // The listeners keep a reference to this log, so it must outlive the last event the
      // aggregate delivers.
      for (int t = 0; t < RTC::CONNECTOR_DATA_LISTENER_NUM; ++t)
        {
          listeners.dataListeners[t].addListener(
            new Data(*this, static_cast<RTC::ConnectorDataListenerType>(t)), true);
        }
      for (int t = 0; t < RTC::CONNECTOR_LISTENER_NUM; ++t)
        {
          listeners.eventListeners[t].addListener(
            new Plain(*this, static_cast<RTC::ConnectorListenerType>(t)), true);
        }
    }

    std::vector<std::string> all()
    {
      // The returned copy is made before the lock is released, so later events cannot disturb the
      // caller's list.
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_names;
    }
    int count(const std::string& name)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      int n = 0;
      for (const std::string& seen : m_names)
        {
          // The comparison yields 0 or 1, so each match adds one.
          n += seen == name;
        }
      return n;
    }
    void clear()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_names.clear();
    }
    // When each event of that name came.
    std::vector<std::chrono::steady_clock::time_point> times(const std::string& name)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      std::vector<std::chrono::steady_clock::time_point> at;
      for (std::size_t i = 0; i < m_names.size(); ++i)
        {
          if (m_names[i] == name)
            {
              at.push_back(m_times[i]);
            }
        }
      return at;
    }

  private:
    void note(const char* name)
    {
      // The clock is read under the same lock, so times are stored in non-decreasing order even
      // when threads compete.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_names.push_back(name);
      m_times.push_back(std::chrono::steady_clock::now());
    }

    struct Data : RTC::ConnectorDataListener
    {
      Data(EventLog& events, RTC::ConnectorDataListenerType type) : events(events), type(type) {}
      void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream&) override
      {
        events.note(toString(type));
      }
      EventLog& events;
      RTC::ConnectorDataListenerType type;
    };
    struct Plain : RTC::ConnectorListener
    {
      Plain(EventLog& events, RTC::ConnectorListenerType type) : events(events), type(type) {}
      void operator()(const RTC::ConnectorInfo&) override { events.note(toString(type)); }
      EventLog& events;
      RTC::ConnectorListenerType type;
    };

    std::mutex m_mutex;
    std::vector<std::string> m_names;
    std::vector<std::chrono::steady_clock::time_point> m_times;
  };

}

#endif
