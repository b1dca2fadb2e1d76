#ifndef VELA_FACTORY_H
#define VELA_FACTORY_H

#include <vela/Export.h>
#include <vela/RTObject.h>

#include <plinth/Properties.h>

#include <memory>
#include <mutex>

class NumberingPolicy;

namespace RTC
{
  class Manager;

  //! Makes a new component of one type for the manager.
  typedef RTObject_impl* (*RtcNewFunc)(Manager* manager);
  //! Gives back a component made by the matching RtcNewFunc.
  typedef void (*RtcDeleteFunc)(RTObject_impl* rtc);

  /*!
   * The factory of one component type: the type's profile (its
   * specification table) and what makes and destroys its instances.
   */
  class VELA_API FactoryBase
  {
  public:
    //! Keeps a copy of the profile; no instance is alive yet.
    explicit FactoryBase(const plinth::Properties& profile);
    virtual ~FactoryBase();

    //! A new, named instance, or null.
    virtual RTObject_impl* create(Manager* mgr) = 0;
    //! Destroys an instance this factory made.
    virtual void destroy(RTObject_impl* comp) = 0;
    //! The type's profile.
    virtual plinth::Properties& profile();
    //! The number of live instances minus one (-1 when none lives).
    virtual int number();

  protected:
    plinth::Properties m_profile;
    //! Guarded by the derived factory (FactoryCXX: m_mutex).
    int m_number;
  };

  /*!
   * A factory over a module's create and delete functions. Each instance
   * is named by the profile's "type_name" followed by the number its
   * numbering policy gives (the lowest number no live instance holds), so
   * the first instance of FrameTap is FrameTap0 and a number freed by a
   * destroyed instance is given again.
   *
   * Creation and destruction may run on different threads at once: the
   * count and the policy are kept under one lock, never held while the
   * module's functions run.
   */
  class VELA_API FactoryCXX : public FactoryBase
  {
  public:
    //! Takes over the policy; a null policy throws std::bad_alloc.
    FactoryCXX(const plinth::Properties& profile, RtcNewFunc new_func, RtcDeleteFunc delete_func,
               NumberingPolicy* policy);
    //! Deletes the policy.
    ~FactoryCXX() override;

    /*!
     * Calls the create function, gives the new component the profile
     * (setProperties), its instance name and this factory as its origin.
     * The instance counts as live, and keeps its number, until its
     * servant's destructor has run. Null when the create function gives
     * null or anything throws; nothing of a failed creation stays (the
     * component made before the failure is given back).
     */
    RTObject_impl* create(Manager* mgr) override;
    /*!
     * Calls the delete function (which gives back the creator's hold); the
     * number and the count follow once the servant is gone. A component
     * this factory did not make is left alone. The caller gives each
     * instance back once (see RTObject_impl::claimDestruction).
     */
    void destroy(RTObject_impl* comp) override;
    int number() override;

    //! The create function: tells in which module the type's code lives.
    RtcNewFunc newFunc() const { return m_newFunc; }

  protected:
    RtcNewFunc m_newFunc;
    RtcDeleteFunc m_deleteFunc;
    //! Owned.
    std::unique_ptr<NumberingPolicy> m_policy;

  private:
    //! Guards m_number and m_policy; never held while m_newFunc or
    //! m_deleteFunc runs.
    std::mutex m_mutex;
  };

  /*!
   * The create function of a component type: a new T made for the
   * manager.
   */
  template <class T>
  RTObject_impl* Create(Manager* manager)
  {
    return new T(manager);
  }

  /*!
   * The delete function of a component type: gives up the creator's hold
   * on the servant, which then goes through its virtual destructor as soon
   * as its POA no longer holds it either (at once for a deactivated
   * servant that serves no request). A plain delete would free a servant
   * that a request still running in it uses. A null pointer is ignored.
   */
  template <class T>
  void Delete(RTObject_impl* rtc)
  {
    if (rtc != nullptr)
      {
        rtc->_remove_ref();
      }
  }
}

#endif
