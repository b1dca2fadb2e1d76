#ifndef VELA_CORBACONSUMER_H
#define VELA_CORBACONSUMER_H

#include <vela/Export.h>
#include <vela/detail/PeerCalls.h>

#include <omniORB4/CORBA.h>

#include <mutex>

namespace RTC
{
  /*!
   * Holds a reference to a remote object for a consumer. The caller of
   * setObject keeps its own reference; getObject lends the held one.
   *
   * The holder is guarded by its own lock: a service port binds and
   * releases it on an ORB thread while the component calls through it on
   * its own thread. Code that shares a holder between threads calls
   * through operator-> of CorbaConsumer, which keeps the object reference
   * alive for the call; what getObject and _ptr lend is safe only where
   * binding and use are serialised (the data-port consumers).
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
    //! Guards m_object and the typed reference of CorbaConsumer; held for
    //! no remote call.
    mutable std::mutex m_mutex;
  };

  /*!
   * A reference holder narrowed to one IDL interface: either both the
   * untyped and the typed reference are nil, or both designate the same
   * object. A failed setObject leaves both nil, also when one was held.
   */
  template <class ObjectType, typename ObjectTypePtr = typename ObjectType::_ptr_type,
            typename ObjectTypeVar = typename ObjectType::_var_type>
  class CorbaConsumer : public CorbaConsumerBase
  {
  public:
    CorbaConsumer() : m_typedObject(ObjectType::_nil()) {}
    ~CorbaConsumer() override { CorbaConsumer::releaseObject(); }

    /*!
     * Narrows to the interface, which may ask the remote object; a system
     * exception of that call reaches the caller and leaves the holder as it
     * was. A nil or refused reference releases what was held. The typed
     * reference the holder calls through gets the framework's retry of
     * the first existence question (PeerCalls::retryOn), once here.
     */
    bool setObject(CORBA::Object_ptr obj) override
    {
      if (CORBA::is_nil(obj))
        {
          releaseObject();
          return false;
        }
      ObjectTypeVar narrowed = ObjectType::_narrow(obj);
      if (CORBA::is_nil(narrowed.in()))
        {
          releaseObject();
          return false;
        }
      PeerCalls::retryOn(narrowed.in());
      std::lock_guard<std::mutex> guard(m_mutex);
      m_object = CORBA::Object::_duplicate(obj);
      m_typedObject = narrowed._retn();
      return true;
    }

    void releaseObject() override
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_object = CORBA::Object::_nil();
      m_typedObject = ObjectType::_nil();
    }

    //! The typed reference, not duplicated; nil when none.
    ObjectTypePtr _ptr()
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      return m_typedObject.in();
    }

    /*!
     * A reference of the caller's own to the typed object, so that
     * `consumer->operation()` stays valid while another thread rebinds or
     * releases the holder. A call through a holder that holds nothing
     * raises CORBA::INV_OBJREF.
     */
    ObjectTypeVar operator->() const
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      return ObjectType::_duplicate(m_typedObject.in());
    }

  protected:
    ObjectTypeVar m_typedObject;
  };
}

#endif
