// The interceptor that keeps keys the POA cannot take away from it.

#include "ObjectKeyGuard.h"

// omniORB's internal headers need this order.
// clang-format off
#include <omniORB4/minorCode.h>
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/internal/giopStream.h>
#include <omniORB4/internal/GIOP_S.h>
// clang-format on

#include <mutex>
#include <string>

namespace RTC
{
  namespace
  {
    // An object key is the key part of the adapter that made it and the
    // object id. omniORB writes an adapter's part as its full name (each
    // name of the path from the root preceded by 0xff; the root's full
    // name is empty), then a NUL for a persistent adapter, or 0xfe, eight
    // bytes that tell this run apart and a NUL for a transient one.
    const CORBA::Octet kNameSeparator = 0xff;
    const CORBA::Octet kTransientMark = 0xfe;

    // The root POA of the manager's ORB, the start of every adapter
    // lookup; read by the ORB's request threads, set and cleared by the
    // thread that starts and stops the ORB. A plain reference, so that
    // nothing is released after the ORB library has gone at exit.
    std::mutex guardMutex;
    PortableServer::POA_ptr guardedRoot = nullptr;

    PortableServer::POA_ptr currentRoot()
    {
      std::lock_guard<std::mutex> lock(guardMutex);
      return guardedRoot == nullptr ? PortableServer::POA::_nil()
                                    : PortableServer::POA::_duplicate(guardedRoot);
    }

    // The child of poa called name, or nil. Looked for only, never made by
    // an adapter activator.
    PortableServer::POA_ptr child(PortableServer::POA_ptr poa, const std::string& name)
    {
      try
        {
          return poa->find_POA(name.c_str(), false);
        }
      catch (const PortableServer::POA::AdapterNonExistent&)
        {
          return PortableServer::POA::_nil();
        }
    }

    // The adapter of the full name [begin, end) of a key (0xff before each
    // name), or nil when there is none.
    PortableServer::POA_ptr adapterNamed(PortableServer::POA_ptr root, const CORBA::Octet* begin,
                                         const CORBA::Octet* end)
    {
      PortableServer::POA_var poa = PortableServer::POA::_duplicate(root);
      const CORBA::Octet* at = begin;
      while (at != end && !CORBA::is_nil(poa))
        {
          const CORBA::Octet* name = at + 1; // past the separator
          at = name;
          while (at != end && *at != kNameSeparator)
            {
              ++at;
            }
          poa = child(poa.in(), std::string(name, at));
        }
      return poa._retn();
    }

    // Whether a key that names no active object would trip the POA: its
    // adapter part ends with a NUL, the adapter it names is transient, and
    // the key is shorter than that adapter's own part of a key.
    bool poaChokesOn(const CORBA::Octet* key, int size)
    {
      const CORBA::Octet* const end = key + size;
      const CORBA::Octet* nameEnd = key;
      while (nameEnd != end && *nameEnd != 0 && *nameEnd != kTransientMark)
        {
          ++nameEnd;
        }
      if (nameEnd == end || *nameEnd == kTransientMark)
        {
          return false; // a transient adapter's key, or none at all
        }
      PortableServer::POA_var root = currentRoot();
      if (CORBA::is_nil(root))
        {
          return false;
        }
      try
        {
          PortableServer::POA_var poa = adapterNamed(root.in(), key, nameEnd);
          if (CORBA::is_nil(poa))
            {
              return false;
            }
          CORBA::OctetSeq_var poaKey = poa->id();
          if (static_cast<CORBA::ULong>(size) >= poaKey->length())
            {
              return false;
            }
          // The INS adapter's keys are the bare ids, so one of its objects
          // may have this key; the ORB finds those before any adapter.
          PortableServer::POA_var ins = child(root.in(), "omniINSPOA");
          if (CORBA::is_nil(ins))
            {
              return true;
            }
          PortableServer::ObjectId id(static_cast<CORBA::ULong>(size),
                                      static_cast<CORBA::ULong>(size),
                                      const_cast<CORBA::Octet*>(key), false);
          try
            {
              CORBA::Object_var active = ins->id_to_reference(id);
              return false;
            }
          catch (const PortableServer::POA::ObjectNotActive&)
            {
              return true;
            }
        }
      catch (const CORBA::Exception&)
        {
          // The adapters are going away: the ORB answers for itself.
          return false;
        }
    }

    CORBA::Boolean
    refuseUnplaceableKey(omni::omniInterceptors::serverReceiveRequest_T::info_T& info)
    {
      const int size = info.giop_s.keysize();
      const CORBA::Octet* const key = info.giop_s.key();
      // Only a key that starts as a persistent adapter's (the root's NUL or
      // a child's separator) can trip the POA; keys of the root POA's
      // objects start with 0xfe, INS keys with a name.
      if (size > 0 && (key[0] == 0 || key[0] == kNameSeparator) && poaChokesOn(key, size))
        {
          throw CORBA::OBJECT_NOT_EXIST(omni::OBJECT_NOT_EXIST_NoMatch, CORBA::COMPLETED_NO);
        }
      return true;
    }
  }

  void ObjectKeyGuard::install(PortableServer::POA_ptr root)
  {
    std::lock_guard<std::mutex> lock(guardMutex);
    if (guardedRoot == nullptr)
      {
        omniORB::getInterceptors()->serverReceiveRequest.add(refuseUnplaceableKey);
      }
    else
      {
        CORBA::release(guardedRoot);
      }
    guardedRoot = PortableServer::POA::_duplicate(root);
  }

  void ObjectKeyGuard::remove()
  {
    std::lock_guard<std::mutex> lock(guardMutex);
    if (guardedRoot != nullptr)
      {
        omniORB::getInterceptors()->serverReceiveRequest.remove(refuseUnplaceableKey);
        CORBA::release(guardedRoot);
        guardedRoot = nullptr;
      }
  }
}
