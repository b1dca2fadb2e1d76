// A component module for the listing tests whose copies carry file names
// full of shell characters: a module's init function is named after its
// file ("<name up to the first dot>Init"), so this module exports one init
// function per such name, each registering the component type OddComp.
// The names are symbol names of the object file as they stand (quoted for
// the assembler), which no C++ identifier could spell.

#include <vela/DataFlowComponentBase.h>
#include <vela/Factory.h>
#include <vela/Manager.h>

// A description of 640 characters, longer than any line buffer, and a
// vendor with ':' in it: the listing keeps both whole.
#define ODD_TEN "0123456789"
#define ODD_HUNDRED ODD_TEN ODD_TEN ODD_TEN ODD_TEN ODD_TEN ODD_TEN ODD_TEN ODD_TEN ODD_TEN ODD_TEN

namespace
{
  const char* const oddcomp_spec[] = {
    "implementation_id",
    "OddComp",
    "type_name",
    "OddComp",
    "description",
    ODD_HUNDRED ODD_HUNDRED ODD_HUNDRED ODD_HUNDRED ODD_HUNDRED ODD_HUNDRED
    "0123456789012345678901234567890123456789",
    "version",
    "1.0",
    "vendor",
    "Vela: test modules",
    "category",
    "test",
    "language",
    "C++",
    "",
    "",
  };

  class OddComp : public RTC::DataFlowComponentBase
  {
  public:
    explicit OddComp(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  };

  // Not inlined: the init functions stay one call, with no split-off
  // parts whose derived names the assembler could not read.
  __attribute__((noinline)) void registerOddComp(RTC::Manager* manager)
  {
    plinth::Properties profile(oddcomp_spec);
    manager->registerFactory(profile, RTC::Create<OddComp>, RTC::Delete<OddComp>);
  }
}

// The file names, without ".so": a$(touch x), bl ank; rm -rf x, q'uo`te"s
#define ODD_INIT(function, symbol)                                                                 \
  extern "C" VELA_API void function(RTC::Manager* manager) __asm__(symbol);                        \
  extern "C" VELA_API void function(RTC::Manager* manager)                                         \
  {                                                                                                \
    registerOddComp(manager);                                                                      \
  }

ODD_INIT(oddCommandInit, "\"a$(touch x)Init\"")
ODD_INIT(oddBlankInit, "\"bl ank; rm -rf xInit\"")
ODD_INIT(oddQuoteInit, "\"q'uo`te\\\"sInit\"")
