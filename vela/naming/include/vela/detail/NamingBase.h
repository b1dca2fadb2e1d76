#ifndef VELA_NAMINGBASE_H
#define VELA_NAMINGBASE_H

#include <vela/Export.h>

#include <omniORB4/CORBA.h>

#include <string>

namespace Vela
{
  class ManagerServant;
}

namespace RTC
{
  class RTObject_impl;

  /*!
   * One name service that the naming manager publishes objects in. The
   * naming manager owns the object and decides what a failure means: every
   * operation but isAlive lets the service's failure through.
   */
  class VELA_API NamingBase
  {
  public:
    /*!
     * The service refused one name (it is held by another live object, or
     * the service cannot take it); the service itself still works.
     */
    struct Refused
    {
      std::string reason;
    };

    virtual ~NamingBase() {}
    //! Binds the manager servant's reference under name, replacing an
    //! earlier binding unless another live object holds it (Refused).
    virtual void bindObject(const char* name, const Vela::ManagerServant* mgr) = 0;
    //! Binds the component's reference under name, replacing an earlier
    //! binding unless another live object holds it (Refused).
    virtual void bindObject(const char* name, const RTObject_impl* rtobj) = 0;
    virtual void unbindObject(const char* name) = 0;
    /*!
     * Unbinds name only while it is bound to bound, the reference this
     * process bound there; a name bound to something else is Refused, a
     * name that is no longer bound is no failure.
     */
    virtual void unbindObject(const char* name, CORBA::Object_ptr bound) = 0;
    //! Whether the service still answers; never raises.
    virtual bool isAlive() = 0;
  };
}

#endif
