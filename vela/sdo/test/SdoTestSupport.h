#ifndef VELA_SDO_TEST_SDOTESTSUPPORT_H
#define VELA_SDO_TEST_SDOTESTSUPPORT_H

// What the SDO tests share: the program's manager (testkit's test manager,
// no timer, the log at PARANOID, and no shutdown when the tests have
// deleted every component), a component type "SdoTest" made through it (a
// bound parameter "gain", the sets "default", "tuned" and the hidden
// "__widget__", two ports "in" and "out"), and checks of SDO exceptions.

#include "ComponentTestSupport.h"

#include <vela/DataFlowComponentBase.h>
#include <vela/Manager.h>

#include <plinth/StringUtil.h>

#include <testkit/TestManager.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace sdotest
{
  using ManagerEnvironment = testkit::ManagerEnvironment;

  inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ManagerEnvironment(
      [] {
        testkit::ManagerOptions options;
        options.logLevel = "PARANOID";
        options.timer = false;
        return options;
      }(),
      {"-o", "manager.shutdown_on_nortcs:NO"}));

  //! Each cycle records the value its bound parameter "gain" holds and the
  //! thread it runs on.
  class SdoTestComponent : public RTC::DataFlowComponentBase
  {
  public:
    explicit SdoTestComponent(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_in(m_portLog, "in"), m_out(m_portLog, "out")
    {
    }

    std::atomic<int> seenGain{0};
    std::atomic<long> executions{0};
    std::atomic<std::size_t> thread{0};

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      bindParameter("gain", m_gain, "1", plinth::stringTo<int>);
      addPort(m_in);
      addPort(m_out);
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      seenGain = m_gain;
      thread = std::hash<std::thread::id>()(std::this_thread::get_id());
      ++executions;
      return RTC::RTC_OK;
    }

  private:
    int m_gain = 0;
    componenttest::Log m_portLog;
    componenttest::TestPort m_in;
    componenttest::TestPort m_out;
  };

  //! Registers "SdoTest" with the manager, once.
  inline void registerSdoTest()
  {
    static const bool registered = [] {
      static const char* const spec[] = {
        "implementation_id", "SdoTest",
        "type_name", "SdoTest",
        "description", "SDO test component",
        "version", "1.0",
        "vendor", "test",
        "category", "test",
        "activity_type", "DataFlowComponent",
        "max_instance", "0",
        "language", "C++",
        "lang_type", "compile",
        "exec_cxt.periodic.rate", "1000",
        "conf.default.gain", "1",
        "conf.tuned.gain", "5",
        "conf.tuned.description", "tuned for speed",
        "conf.__widget__.gain", "text",
        "", "",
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
