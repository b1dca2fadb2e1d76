#ifndef TESTKIT_REFERENCELIST_H
#define TESTKIT_REFERENCELIST_H

// Looking for an object in a sequence of references that a remote call
// answered. Header only: the program links omniORB.

#include <omniORB4/CORBA.h>

namespace testkit
{
  // Whether list (an IDL sequence of object references) holds one
  // equivalent to obj.
  template <class List>
  bool holds(const List& list, CORBA::Object_ptr obj)
  {
    for (CORBA::ULong i = 0; i < list.length(); ++i)
      {
        if (list[i]->_is_equivalent(obj))
          {
            return true;
          }
      }
    return false;
  }
}

#endif
