#ifndef VELA_MANAGER_OBJECTKEYGUARD_H
#define VELA_MANAGER_OBJECTKEYGUARD_H

// Refuses, before the ORB dispatches them, the object keys that omniORB
// 4.2's POA cannot take: a key whose adapter name ends as a persistent
// adapter's would (with a NUL) but names a transient adapter, and that is
// shorter than that adapter's own part of a key. The POA asserts on such a
// key (poa.cc, "keysize >= pd_poaIdSize") and its request thread then
// answers the same request again and again for as long as the peer reads.
// The root POA is always transient, so any remote caller can send one:
// a key that starts with a NUL and is shorter than ten bytes.
//
// The guard is a server-side request interceptor of the ORB. A refused
// request gets OBJECT_NOT_EXIST, the answer the ORB gives every other key
// that names no object. Keys that do name an object pass unchanged, among
// them every key of the ORB's INS adapter (whose keys are the bare object
// ids, and so may start with a NUL too).

#include <omniORB4/CORBA.h>

namespace RTC
{
  class ObjectKeyGuard
  {
  public:
    // Puts the guard in front of the request dispatch of the ORB whose
    // root POA is given (not nil); a second call before remove() only
    // replaces the POA.
    static void install(PortableServer::POA_ptr root);

    // Takes the guard out again; called when the ORB serves no more
    // requests.
    static void remove();
  };
}

#endif
