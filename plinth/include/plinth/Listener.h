#ifndef PLINTH_LISTENER_H
#define PLINTH_LISTENER_H

#include <plinth/Export.h>

//! Something a timer calls when its period has run down.
class PLINTH_API ListenerBase
{
public:
  virtual ~ListenerBase() = default;
  virtual void invoke() = 0;
};

//! Calls a member function, taking and returning nothing, of one object.
template <class ListenerClass, class CallbackFunc = void (ListenerClass::*)()>
class ListenerObject : public ListenerBase
{
public:
  ListenerObject(ListenerClass* obj, CallbackFunc cbf) : m_obj(obj), m_cbf(cbf) {}

  void invoke() override { (m_obj->*m_cbf)(); }

private:
  ListenerClass* m_obj;
  CallbackFunc m_cbf;
};

#endif
