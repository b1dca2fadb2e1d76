#ifndef VELA_CORBACONSUMER_H
#define VELA_CORBACONSUMER_H

#include <vela/Export.h>

#include <omniORB4/CORBA.h>

namespace RTC
{
  /*!
   * Holds a reference to a remote object for a consumer. The caller of
   * setObject keeps its own reference; getObject lends the held one.
   */
  class VELA_API CorbaConsumerBase
  {
  public:
    CorbaConsumerBase();
    //! Releases the held reference.
    virtual ~CorbaConsumerBase();

    //! Holds a duplicate of obj; a nil reference is refused (false) and
    //! leaves what is held.
    virtual bool setObject(CORBA::Object_ptr obj);
    //! The held reference, not duplicated; nil when none.
    virtual CORBA::Object_ptr getObject();
    virtual void releaseObject();

  protected:
    CORBA::Object_var m_object;
  };

  /*!
   * A reference holder narrowed to one IDL interface: either both the
   * untyped and the typed reference are nil, or both designate the same
   * object. A failed setObject leaves both nil, also when one was held.
   */
  template <class ObjectType,
            typename ObjectTypePtr = typename ObjectType::_ptr_type,
            typename ObjectTypeVar = typename ObjectType::_var_type>
  class CorbaConsumer : public CorbaConsumerBase
  {
  public:
    CorbaConsumer() : m_typedObject(ObjectType::_nil()) {}
    ~CorbaConsumer() override { CorbaConsumer::releaseObject(); }

    //! Narrows to the interface, which may ask the remote object; a system
    //! exception of that call reaches the caller.
    bool setObject(CORBA::Object_ptr obj) override
    {
      if (!CorbaConsumerBase::setObject(obj))
        {
          releaseObject();
          return false;
        }
      ObjectTypeVar narrowed = ObjectType::_narrow(m_object.in());
      if (CORBA::is_nil(narrowed.in()))
        {
          releaseObject();
          return false;
        }
      m_typedObject = narrowed._retn();
      return true;
    }

    void releaseObject() override
    {
      CorbaConsumerBase::releaseObject();
      m_typedObject = ObjectType::_nil();
    }

    //! The typed reference, not duplicated; nil when none.
    ObjectTypePtr _ptr() { return m_typedObject.in(); }

  protected:
    ObjectTypeVar m_typedObject;
  };
}

#endif
