#include <vela/ExecutionContextBase.h>

namespace RTC
{
  ExecutionContextBase::~ExecutionContextBase() = default;

  void ExecutionContextBase::tick()
  {
  }
}
