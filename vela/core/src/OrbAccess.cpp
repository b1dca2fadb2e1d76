/*
 * Gives access to the ORB and root POA through one process-wide pointer, which start-up sets and
 * shutdown clears. While it is null, process() answers an object whose references are nil, so
 * callers get a valid OrbAccess but must check what it hands out. over() instead wraps given
 * references in an object of its own, apart from that pointer.
 */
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

    // Holds the references it answers.
    class HeldOrb : public OrbAccess
    {
    public:
      // Duplicated because the _var members release their reference on destruction; the caller
      // keeps its own.
      HeldOrb(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa)
        : m_orb(CORBA::ORB::_duplicate(orb)),
          m_poa(PortableServer::POA::_duplicate(poa))
      {
      }
      // Lends the reference without duplicating it: the caller must not release it, and must
      // duplicate it to keep it beyond this object.
      CORBA::ORB_ptr orb() override { return m_orb.in(); }
      PortableServer::POA_ptr rootPoa() override { return m_poa.in(); }

    private:
      CORBA::ORB_var m_orb;
      PortableServer::POA_var m_poa;
    };

    // Set by the manager's start-up, cleared by its shutdown; read by
    // request and connector threads.
    std::atomic<OrbAccess*> g_process{nullptr};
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

  std::shared_ptr<OrbAccess> OrbAccess::over(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa)
  {
    return std::make_shared<HeldOrb>(orb, poa);
  }

  OrbAccess& OrbAccess::process()
  {
    OrbAccess* const access = g_process.load(std::memory_order_acquire);
    if (access != nullptr)
      {
        return *access;
      }
    static NoOrb noOrb;
    return noOrb;
  }

  // Stores the pointer without taking ownership, so the object must outlive its use by threads
  // that already got it from process().
  void OrbAccess::setProcess(OrbAccess* access)
  {
    g_process.store(access, std::memory_order_release);
  }
}
