#ifndef VELA_OUTPORT_H
#define VELA_OUTPORT_H

#include <vela/OutPortBase.h>
#include <vela/PortCallback.h>
#include <vela/detail/DataTypeId.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace RTC
{
  /*!
   * A data output port of the IDL type DataType, bound to the component's
   * variable. write() marshals the value once per connector, into that
   * connector's own stream (rewound and reused, in the connection's byte
   * order), and hands it to the connector.
   *
   * Concurrent writes on one port are serialised by m_writeMutex (each
   * connector's stream is reused); the connector list is a snapshot, so a
   * write never waits for a connection being made or removed. A connection
   * whose transport reports CONNECTION_LOST is logged at WARN, written to
   * no more and, once the write is over and its lock released, reported to
   * the port's connection-lost callback; it is then taken down on the
   * port's clean-up thread (its peers told there), so no write waits for a
   * peer beyond the transport's own call. OnWriteConvert and a "flush"
   * connection's data listeners run while the write lock is held: they
   * must not write to the same port; getStatusList takes no write lock.
   * The connection-lost callback runs with no lock of the port held.
   */
  template <class DataType>
  class OutPort : public OutPortBase
  {
  public:
    OutPort(const char* name, DataType& value)
      : OutPortBase(name, ::dataTypeId<DataType>()),
        m_value(value),
        m_onWrite(nullptr),
        m_onWriteConvert(nullptr)
    {
    }

    //! Waits for the clean-up of lost connections first: it calls this
    //! port's virtual steps, which must not run while the port goes.
    ~OutPort() override { m_teardown->drain(); }

    //! Writes the bound variable.
    bool write() override { return write(m_value); }

    //! Writes value to every connector; true when there was at least one
    //! and every one answered PORT_OK. A failure never stops the others.
    virtual bool write(const DataType& value)
    {
      RTC_TRACE(m_logger, "DataType write()");
      if (m_onWrite != nullptr)
        {
          (*m_onWrite)(value);
          RTC_TRACE(m_logger, "OnWrite called");
        }
      bool result = true;
      std::vector<std::pair<std::string, bool>> lost; // id, first time
      // Declared before the lock: a connector taken out of the set during
      // the write is let go after the lock is released (it then ends on
      // the port's clean-up thread).
      ConnectorSnapshot list;
      {
        std::lock_guard<std::mutex> guard(m_writeMutex);
        list = m_connectors.snapshot();
        const std::size_t count = list->size();
        m_status.assign(count, PORT_OK);
        m_statusIds.resize(count);
        for (std::size_t i = 0; i < count; ++i)
          {
            OutPortConnector& connector = *(*list)[i];
            Enum ret;
            if (connector.isLost())
              {
                ret = CONNECTION_LOST; // being taken down: not written to
              }
            else if (m_onWriteConvert != nullptr)
              {
                RTC_DEBUG(m_logger, "m_connectors.OnWriteConvert called");
                ret = connector.write((*m_onWriteConvert)(value));
              }
            else
              {
                RTC_DEBUG(m_logger, "m_connectors.write called");
                ret = connector.write(value);
              }
            m_status[i] = ret;
            m_statusIds[i] = connector.id();
            if (ret == PORT_OK)
              {
                continue;
              }
            result = false;
            if (ret == CONNECTION_LOST)
              {
                // Taken down once; the callback hears of every write that
                // met the connection lost.
                const bool first = connector.markLost();
                if (first)
                  {
                    RTC_WARN(m_logger, "connection_lost id: %s", connector.id());
                  }
                lost.emplace_back(connector.id(), first);
              }
          }
        // Published for getStatusList: swapped, so that the buffers of
        // both sides are reused from write to write.
        std::lock_guard<std::mutex> status(m_statusMutex);
        m_status.swap(m_lastStatus);
        m_statusIds.swap(m_lastStatusIds);
        if (count == 0)
          {
            return false;
          }
      }
      list.reset();
      // With no lock held: the callback hears of each lost connection
      // after the write that lost it; the connection is then taken down,
      // and its peers told, on the port's clean-up thread.
      for (const auto& id : lost)
        {
          onConnectionLost(id.first.c_str());
          if (id.second)
            {
              cleanUpLost(id.first);
            }
        }
      return result;
    }

    //! Installs or replaces the callback (null removes it); never deleted
    //! by the port.
    void setOnWrite(OnWrite<DataType>* on_write) { m_onWrite = on_write; }
    void setOnWriteConvert(OnWriteConvert<DataType>* on_wconvert)
    {
      m_onWriteConvert = on_wconvert;
    }

    //! The result of the last write for each connector, in connector
    //! order, leaving out connectors that have gone since (a lost
    //! connection is dropped right after the write that found it lost).
    //! It takes no write lock: a data listener of a write (which may run
    //! inside it) may call it, and sees the previous write's results.
    std::vector<DataPortStatus::Enum> getStatusList()
    {
      const ConnectorSnapshot list = m_connectors.snapshot();
      std::lock_guard<std::mutex> guard(m_statusMutex);
      return liveStatus(*list);
    }
    //! The result of the last write for connector index, as getStatusList
    //! lists them; PORT_ERROR for an index past the list.
    DataPortStatus::Enum getStatus(std::size_t index)
    {
      const std::vector<DataPortStatus::Enum> status = getStatusList();
      return index < status.size() ? status[index] : PORT_ERROR;
    }

  private:
    //! The last write's results of the connectors of list; the caller
    //! holds m_statusMutex.
    std::vector<DataPortStatus::Enum>
    liveStatus(const ConnectorSet<OutPortConnector>::List& list) const
    {
      std::vector<DataPortStatus::Enum> status;
      status.reserve(m_lastStatus.size());
      for (std::size_t i = 0; i < m_lastStatus.size(); ++i)
        {
          for (const auto& connector : list)
            {
              if (m_lastStatusIds[i] == connector->id())
                {
                  status.push_back(m_lastStatus[i]);
                  break;
                }
            }
        }
      return status;
    }

    DataType& m_value;
    OnWrite<DataType>* m_onWrite;
    OnWriteConvert<DataType>* m_onWriteConvert;
    //! The write's result and connector id for each connector it writes
    //! to, in the order written; guarded by m_writeMutex.
    std::vector<DataPortStatus::Enum> m_status;
    std::vector<std::string> m_statusIds;
    //! The same of the last write that ended, as getStatusList reads them;
    //! guarded by m_statusMutex, a leaf (taken under m_writeMutex, nothing
    //! under it).
    std::mutex m_statusMutex;
    std::vector<DataPortStatus::Enum> m_lastStatus;
    std::vector<std::string> m_lastStatusIds;
  };
}

#endif
