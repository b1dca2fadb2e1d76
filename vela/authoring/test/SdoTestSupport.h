#ifndef VELA_SDO_TEST_SDOTESTSUPPORT_H
#define VELA_SDO_TEST_SDOTESTSUPPORT_H

// What the SDO tests share: a component type "SdoTest" made through the
// manager (a bound parameter "gain", the sets "default", "tuned" and the
// hidden "__widget__", two data ports "in" and "out"), reading sets and
// member lists, and checks of SDO exceptions.

#include "ComponentTestSupport.h"

#include <vela/DataFlowComponentBase.h>
#include <vela/InPort.h>
#include <vela/OutPort.h>

#include <plinth/StringUtil.h>

// The manager these tests make their components with.
#include <testkit/TestManager.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace sdotest
{
  //! Each cycle records the value its bound parameter "gain" holds, the
  //! thread it runs on and the values its port "in" received, and writes
  //! the number of cycles before it (0, 1, 2, ...) on its port "out".
  class SdoTestComponent : public RTC::DataFlowComponentBase
  {
  public:
    explicit SdoTestComponent(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_in("in", m_inValue),
        m_out("out", m_outValue)
    {
    }

    std::atomic<int> seenGain{0};
    std::atomic<long> executions{0};
    std::atomic<std::size_t> thread{0};

    //! What "in" received so far, in order.
    std::vector<CORBA::Long> received() const
    {
      std::lock_guard<std::mutex> guard(m_receivedMutex);
      return m_received;
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      bindParameter("gain", m_gain, "1", plinth::stringTo<int>);
      addInPort("in", m_in);
      addOutPort("out", m_out);
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      seenGain = m_gain;
      thread = std::hash<std::thread::id>()(std::this_thread::get_id());
      while (m_in.isNew() && m_in.read())
        {
          std::lock_guard<std::mutex> guard(m_receivedMutex);
          m_received.push_back(m_inValue.data);
        }
      m_out.write();
      ++m_outValue.data;
      ++executions;
      return RTC::RTC_OK;
    }

  private:
    int m_gain = 0;
    RTC::TimedLong m_inValue{};
    RTC::TimedLong m_outValue{};
    RTC::InPort<RTC::TimedLong> m_in;
    RTC::OutPort<RTC::TimedLong> m_out;
    // Guards m_received: filled on the context's thread, read by the test.
    mutable std::mutex m_receivedMutex;
    std::vector<CORBA::Long> m_received;
  };

  //! Registers "SdoTest" with the manager, once.
  inline void registerSdoTest()
  {
    static const bool registered = [] {
      static const char* const spec[] = {
        "implementation_id",
        "SdoTest",
        "type_name",
        "SdoTest",
        "description",
        "SDO test component",
        "version",
        "1.0",
        "vendor",
        "test",
        "category",
        "test",
        "activity_type",
        "DataFlowComponent",
        "max_instance",
        "0",
        "language",
        "C++",
        "lang_type",
        "compile",
        "exec_cxt.periodic.rate",
        "1000",
        "conf.default.gain",
        "1",
        "conf.tuned.gain",
        "5",
        "conf.tuned.description",
        "tuned for speed",
        "conf.__widget__.gain",
        "text",
        "",
        "",
      };
      plinth::Properties profile(spec);
      return RTC::Manager::instance().registerFactory(profile, RTC::Create<SdoTestComponent>,
                                                      RTC::Delete<SdoTestComponent>);
    }();
    ASSERT_TRUE(registered);
  }

  //! A new "SdoTest" made by the manager (null on failure).
  inline SdoTestComponent* createSdoTest(const std::string& params = "")
  {
    registerSdoTest();
    const std::string id = params.empty() ? "SdoTest" : "SdoTest?" + params;
    return dynamic_cast<SdoTestComponent*>(RTC::Manager::instance().createComponent(id.c_str()));
  }

  //! A set of that id with these text entries.
  inline SDOPackage::ConfigurationSet set(const char* id,
                                          std::vector<std::pair<const char*, const char*>> data)
  {
    SDOPackage::ConfigurationSet s;
    s.id = id;
    s.configuration_data.length(static_cast<CORBA::ULong>(data.size()));
    for (CORBA::ULong i = 0; i < data.size(); ++i)
      {
        s.configuration_data[i].name = data[i].first;
        s.configuration_data[i].value <<= data[i].second;
      }
    return s;
  }

  //! The text value of an entry of the set; "(absent)" when it has none.
  inline std::string value(const SDOPackage::ConfigurationSet& set, const char* name)
  {
    for (CORBA::ULong i = 0; i < set.configuration_data.length(); ++i)
      {
        if (std::string(set.configuration_data[i].name) == name)
          {
            const char* text = "";
            set.configuration_data[i].value >>= text;
            return text;
          }
      }
    return "(absent)";
  }

  //! The SDO ids of the organization's members, in order.
  inline std::vector<std::string> memberIds(SDOPackage::Organization_ptr org)
  {
    SDOPackage::SDOList_var members = org->get_members();
    std::vector<std::string> ids;
    for (CORBA::ULong i = 0; i < members->length(); ++i)
      {
        CORBA::String_var id = members[i]->get_sdo_id();
        ids.push_back(static_cast<const char*>(id));
      }
    return ids;
  }

  //! Expects call to raise Exception with that description.
  template <class Exception>
  void expectRaises(const std::function<void()>& call, const std::string& description,
                    const std::string& what)
  {
    try
      {
        call();
        ADD_FAILURE() << what << ": nothing raised";
      }
    catch (const Exception& e)
      {
        EXPECT_EQ(std::string(e.description), description) << what;
      }
    catch (const CORBA::Exception& e)
      {
        ADD_FAILURE() << what << ": " << e._name() << " raised";
      }
  }
}

#endif
