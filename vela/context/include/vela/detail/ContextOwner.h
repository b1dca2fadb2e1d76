#ifndef VELA_DETAIL_CONTEXTOWNER_H
#define VELA_DETAIL_CONTEXTOWNER_H

// What an execution context asks of the component that owns it. The
// component servant implements it; a context reaches its owner through
// this alone, so the contexts sit below the component core.

#include <vela/idl/RTC.hh>

namespace RTC
{
  class ContextOwner
  {
  public:
    //! The owner's reference, not duplicated: a caller that keeps it
    //! duplicates it.
    virtual RTObject_ptr contextOwnerRef() const = 0;
    //! Takes ec as one of the owner's own contexts: the handle the owner
    //! gives it (0 to 999), or a negative one when it refuses.
    virtual ExecutionContextHandle_t bindOwnedContext(ExecutionContext_ptr ec) = 0;

  protected:
    ~ContextOwner() = default;
  };
}

#endif
