#include <vela/detail/PeerCalls.h>

#include <omniORB4/CORBA.h>

#include <atomic>

namespace RTC
{
  namespace PeerCalls
  {
    namespace
    {
      // omniORB keeps at most this many connections to one address by
      // default ("maxGIOPConnectionPerServer"), each of which the peer may
      // have closed; one more attempt goes out on a connection of its own.
      const CORBA::ULong kLocateAttempts = 5 + 1;

      std::atomic<bool> g_stopping{false};

      // omniORB calls it on the calling thread before it hands the
      // exception to the caller; true asks it to try again. It names no
      // operation for the existence question (op is null).
      CORBA::Boolean retryLocate(void*, CORBA::ULong retries, const CORBA::COMM_FAILURE& ex,
                                 CORBA::Object_ptr, const char* op)
      {
        return op == nullptr && retries + 1 < kLocateAttempts &&
               ex.completed() != CORBA::COMPLETED_YES;
      }
    }

    void retryOn(CORBA::Object_ptr obj)
    {
      if (!CORBA::is_nil(obj))
        {
          omniORB::installCommFailureExceptionHandlerExt(obj, nullptr, retryLocate);
        }
    }

    void beginStop()
    {
      g_stopping.store(true, std::memory_order_release);
    }

    bool stopping()
    {
      return g_stopping.load(std::memory_order_acquire);
    }
  }
}
