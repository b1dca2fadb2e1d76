// A component module for the creation tests: the file TestComp.so, whose
// init function TestCompInit registers the factory of TestComp, a small
// data-flow component.
//
// TestComp counts its live instances (TestCompLive) so that tests see each
// destruction, and its initialisation fails when its property
// "test.fail_init" is YES. With "test.exit_on_execute" YES it exits from
// its own first onExecute (on its context's thread).
//
// No function-local statics and no template statics, so the module holds
// no unique symbols and unloading really unmaps it.

#include <vela/DataFlowComponentBase.h>
#include <vela/Factory.h>
#include <vela/Manager.h>

#include <plinth/StringUtil.h>

#include <atomic>

namespace
{
  const char* const testcomp_spec[] = {
    "implementation_id",
    "TestComp",
    "type_name",
    "TestComp",
    "description",
    "Component of the creation tests",
    "version",
    "1.0",
    "vendor",
    "Vela",
    "category",
    "example",
    "activity_type",
    "PERIODIC",
    "max_instance",
    "10",
    "language",
    "C++",
    "lang_type",
    "compile",
    "conf.default.gain",
    "1",
    "",
    "",
  };

  std::atomic<int> g_live{0};

  class TestComp : public RTC::DataFlowComponentBase
  {
  public:
    explicit TestComp(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) { ++g_live; }
    ~TestComp() override { --g_live; }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      const std::string fail = getProperties().getProperty("test.fail_init");
      m_exitOnExecute =
        plinth::toBool(getProperties().getProperty("test.exit_on_execute"), "YES", "NO", false);
      return plinth::toBool(fail, "YES", "NO", false) ? RTC::RTC_ERROR : RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      if (m_exitOnExecute.exchange(false))
        {
          exit();
        }
      return RTC::RTC_OK;
    }

  private:
    std::atomic<bool> m_exitOnExecute{false};
  };
}

extern "C" VELA_API void TestCompInit(RTC::Manager* manager)
{
  plinth::Properties profile(testcomp_spec);
  manager->registerFactory(profile, RTC::Create<TestComp>, RTC::Delete<TestComp>);
}

extern "C" VELA_API int TestCompLive()
{
  return g_live.load();
}
