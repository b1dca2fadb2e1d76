#ifndef PLINTH_TASKFUNC_H
#define PLINTH_TASKFUNC_H

#include <plinth/Export.h>

namespace plinth
{
  //! The function a periodic task calls once per cycle.
  class PLINTH_API TaskFuncBase
  {
  public:
    virtual ~TaskFuncBase() = default;
    virtual int operator()() = 0;
  };

  //! Calls a member function, returning int, of one object.
  template <class Object, class Func = int (Object::*)()>
  class TaskFunc : public TaskFuncBase
  {
  public:
    TaskFunc(Object* obj, Func func) : m_obj(obj), m_func(func) {}

    int operator()() override { return (m_obj->*m_func)(); }

  private:
    Object* m_obj;
    Func m_func;
  };
}

#endif
