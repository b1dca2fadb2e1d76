#ifndef TESTKIT_NAMELOOKUP_H
#define TESTKIT_NAMELOOKUP_H

// What a private name server holds, looked up as a tool would, through the
// test ORB. Header only: the program links the runtime library (Corbel112).

#include <vela/detail/CorbaNaming.h>

#include <testkit/NameServer.h>
#include <testkit/TestOrb.h>

#include <string>

namespace testkit
{
  // The object bound under name ("a.kind/b.kind"), or nil when there is
  // none or the server does not answer.
  inline CORBA::Object_ptr resolve(const NameServer& ns, const std::string& name)
  {
    try
      {
        RTC::CorbaNaming client(orb(), ns.address().c_str());
        return client.resolve(name.c_str());
      }
    catch (...)
      {
        return CORBA::Object::_nil();
      }
  }
}

#endif
