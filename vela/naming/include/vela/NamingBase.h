#ifndef VELA_NAMINGBASE_H
#define VELA_NAMINGBASE_H

#include <vela/Export.h>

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
    virtual ~NamingBase() {}
    //! Binds the manager servant's reference under name, replacing an
    //! earlier binding.
    virtual void bindObject(const char* name, const Vela::ManagerServant* mgr) = 0;
    //! Binds the component's reference under name, replacing an earlier
    //! binding.
    virtual void bindObject(const char* name, const RTObject_impl* rtobj) = 0;
    virtual void unbindObject(const char* name) = 0;
    //! Whether the service still answers; never raises.
    virtual bool isAlive() = 0;
  };
}

#endif
