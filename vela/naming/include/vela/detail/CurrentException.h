#ifndef VELA_DETAIL_CURRENTEXCEPTION_H
#define VELA_DETAIL_CURRENTEXCEPTION_H

// What a name server, the ORB or the manager raised, as text for the log.

#include <omniORB4/CORBA.h>

#include <exception>
#include <string>

namespace RTC
{
  namespace naming
  {
    //! A short description of the exception being handled; only inside a
    //! catch block.
    inline std::string describeCurrentException()
    {
      try
        {
          throw;
        }
      catch (const CORBA::Exception& e)
        {
          return e._name();
        }
      catch (const std::exception& e)
        {
          return e.what();
        }
      catch (...)
        {
          return "unknown exception";
        }
    }
  }
}

#endif
