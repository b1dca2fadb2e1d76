// A component module for the module-manager tests, built once per name
// (MODULE_NAME). Its init function records each call in the configuration
// of the manager it is given: "module_test.<name>.calls" counts the calls,
// "module_test.<name>.manager" holds the manager's address and
// "module_test.<name>.buffer_factory" the address of the buffer factory the
// module reaches (the runtime library's own, whatever the module's flags).
//
// No function-local statics and no template statics, so the module holds
// no unique symbols and the loader can really unmap it.

#include <vela/Manager.h>
#include <vela/detail/BufferBase.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#define MODULE_STR2(x) #x
#define MODULE_STR(x) MODULE_STR2(x)
#define MODULE_CAT2(a, b) a##b
#define MODULE_CAT(a, b) MODULE_CAT2(a, b)

extern "C" VELA_API void MODULE_CAT(MODULE_NAME, Init)(RTC::Manager* manager)
{
  plinth::Properties& config = manager->getConfig();
  const std::string node = "module_test." MODULE_STR(MODULE_NAME);
  std::string& calls = config[node + ".calls"];
  // snprintf rather than std::to_string, whose digit table is a unique
  // symbol that would keep the module mapped.
  char text[32];
  std::snprintf(text, sizeof text, "%d", std::atoi(calls.c_str()) + 1);
  calls = text;
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(manager));
  config[node + ".manager"] = text;
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(&RTC::CdrBufferFactory::instance()));
  config[node + ".buffer_factory"] = text;
}

// An init function that fails, for the tests that the failure reaches the
// caller and that the module is unloaded again.
extern "C" VELA_API void MODULE_CAT(MODULE_NAME, FailingInit)(RTC::Manager*)
{
  throw std::runtime_error("init failed");
}

// Exported data of the module, which is no init function.
extern "C"
{
  VELA_API int MODULE_CAT(MODULE_NAME, Data) = 0;
}
