#include <vela/OrbAccess.h>

#include <atomic>

namespace RTC
{
  namespace
  {
    // What process() answers with no provider.
    class NoOrb : public OrbAccess
    {
    public:
      CORBA::ORB_ptr orb() override { return CORBA::ORB::_nil(); }
      PortableServer::POA_ptr rootPoa() override { return PortableServer::POA::_nil(); }
    };

    // Set while the runtime library loads, read by request and connector
    // threads.
    std::atomic<OrbAccess::Provider> g_provider{nullptr};
  }

  OrbAccess::~OrbAccess() = default;

  CORBA::Object_ptr OrbAccess::string_to_object(const char* text)
  {
    return orb()->string_to_object(text);
  }

  char* OrbAccess::object_to_string(CORBA::Object_ptr obj)
  {
    return orb()->object_to_string(obj);
  }

  OrbAccess& OrbAccess::process()
  {
    const Provider provider = g_provider.load(std::memory_order_acquire);
    if (provider != nullptr)
      {
        return provider();
      }
    static NoOrb noOrb;
    return noOrb;
  }

  void OrbAccess::setProcessProvider(Provider provider)
  {
    g_provider.store(provider, std::memory_order_release);
  }
}
