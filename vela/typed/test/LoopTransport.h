#ifndef VELA_TYPED_TEST_LOOPTRANSPORT_H
#define VELA_TYPED_TEST_LOOPTRANSPORT_H

// A push transport inside one process for the port tests, registered as
// "loop" in the provider and consumer factories: the provider publishes a
// key "dataport.loop.id" naming itself, and the consumer finds the provider
// under the first such key of the profile and stores each datum straight
// into the provider's buffer, in the byte order of the receiving
// connector, as a CORBA transport does. Removing a provider from the
// registry makes its consumers answer CONNECTION_LOST, as an unreachable
// peer does.

#include <vela/DataPortStatus.h>
#include <vela/NVUtil.h>
#include <vela/detail/InPortConnector.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/InPortProvider.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace looptest
{
  class LoopProvider;

  //! The live providers by id.
  struct Registry
  {
    std::mutex mutex;
    std::map<std::string, LoopProvider*> providers;
    static Registry& instance()
    {
      static Registry r;
      return r;
    }
  };

  class LoopProvider : public RTC::InPortProvider
  {
  public:
    LoopProvider() : m_buffer(nullptr), m_connector(nullptr)
    {
      static std::atomic<int> next{0};
      m_id = "loop" + std::to_string(next++);
      setInterfaceType("loop");
      setDataFlowType("push");
      setSubscriptionType("flush");
      CORBA::ULong len = m_properties.length();
      m_properties.length(len + 1);
      m_properties[len] = NVUtil::newNV("dataport.loop.id", m_id.c_str());
      std::lock_guard<std::mutex> guard(Registry::instance().mutex);
      Registry::instance().providers[m_id] = this;
    }
    ~LoopProvider() override { vanish(); }
    void init(plinth::Properties&) override {}
    void setBuffer(RTC::BufferBase<cdrMemoryStream>* buffer) override { m_buffer = buffer; }
    void setListener(RTC::ConnectorInfo&, RTC::ConnectorListeners*) override {}
    void setConnector(RTC::InPortConnector* connector) override { m_connector = connector; }

    //! Stores one datum; the octets as they arrived are kept for the test.
    Enum put(const cdrMemoryStream& data)
    {
      if (m_buffer == nullptr || m_connector == nullptr)
        {
          return PRECONDITION_NOT_MET;
        }
      cdrMemoryStream copy(data, false);
      copy.setByteSwapFlag(m_connector->isLittleEndian());
      {
        std::lock_guard<std::mutex> guard(m_lastMutex);
        const CORBA::Octet* p = static_cast<const CORBA::Octet*>(data.bufPtr());
        m_last.assign(p, p + data.bufSize());
      }
      switch (m_buffer->write(copy))
        {
        case RTC::BufferStatus::BUFFER_OK:
          return PORT_OK;
        case RTC::BufferStatus::BUFFER_FULL:
          return SEND_FULL;
        case RTC::BufferStatus::TIMEOUT:
          return SEND_TIMEOUT;
        default:
          return PORT_ERROR;
        }
    }

    //! Takes the provider out of the registry: its consumers lose it.
    void vanish()
    {
      std::lock_guard<std::mutex> guard(Registry::instance().mutex);
      Registry::instance().providers.erase(m_id);
    }

    const std::string& id() const { return m_id; }
    std::vector<unsigned char> last()
    {
      std::lock_guard<std::mutex> guard(m_lastMutex);
      return m_last;
    }

  private:
    std::string m_id;
    RTC::BufferBase<cdrMemoryStream>* m_buffer;
    RTC::InPortConnector* m_connector;
    std::mutex m_lastMutex;
    std::vector<unsigned char> m_last;
  };

  class LoopConsumer : public RTC::InPortConsumer
  {
  public:
    void init(plinth::Properties&) override {}
    Enum put(const cdrMemoryStream& data) override
    {
      // The registry lock is held across the store, so a provider cannot
      // go while it is used.
      std::lock_guard<std::mutex> guard(Registry::instance().mutex);
      auto it = Registry::instance().providers.find(m_target);
      if (it == Registry::instance().providers.end())
        {
          return CONNECTION_LOST;
        }
      return it->second->put(data);
    }
    void publishInterfaceProfile(SDOPackage::NVList&) override {}
    bool subscribeInterface(const SDOPackage::NVList& properties) override
    {
      const CORBA::Long index = NVUtil::find_index(properties, "dataport.loop.id");
      if (index < 0)
        {
          return false;
        }
      const char* id = nullptr;
      properties[index].value >>= id;
      m_target = id != nullptr ? id : "";
      return true;
    }
    void unsubscribeInterface(const SDOPackage::NVList&) override {}

  private:
    std::string m_target;
  };

  //! The provider with this id, or null.
  inline LoopProvider* provider(const std::string& id)
  {
    std::lock_guard<std::mutex> guard(Registry::instance().mutex);
    auto it = Registry::instance().providers.find(id);
    return it != Registry::instance().providers.end() ? it->second : nullptr;
  }

  inline void registerLoop()
  {
    RTC::InPortProviderFactory::instance().addFactory(
      "loop", [] { return static_cast<RTC::InPortProvider*>(new LoopProvider()); },
      [](RTC::InPortProvider*& p) {
        delete p;
        p = nullptr;
      });
    RTC::InPortConsumerFactory::instance().addFactory(
      "loop", [] { return static_cast<RTC::InPortConsumer*>(new LoopConsumer()); },
      [](RTC::InPortConsumer*& p) {
        delete p;
        p = nullptr;
      });
  }
}

#endif
