// A component module that provides two component types, TwoA and TwoB,
// from one init function: the listing gives one entry per type.

#include <vela/DataFlowComponentBase.h>
#include <vela/Factory.h>
#include <vela/Manager.h>

namespace
{
  const char* const twoa_spec[] = {
    "implementation_id", "TwoA", "type_name", "TwoA", "description", "first type",
    "version",           "1.0",  "vendor",    "Vela", "category",    "test",
    "language",          "C++",  "",          "",
  };
  const char* const twob_spec[] = {
    "implementation_id", "TwoB", "type_name", "TwoB", "description", "second type",
    "version",           "2.0",  "vendor",    "Vela", "category",    "test",
    "language",          "C++",  "",          "",
  };

  class TwoComp : public RTC::DataFlowComponentBase
  {
  public:
    explicit TwoComp(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  };
}

extern "C" VELA_API void TwoTypesInit(RTC::Manager* manager)
{
  for (const char* const* spec : {twoa_spec, twob_spec})
    {
      plinth::Properties profile(spec);
      manager->registerFactory(profile, RTC::Create<TwoComp>, RTC::Delete<TwoComp>);
    }
}
