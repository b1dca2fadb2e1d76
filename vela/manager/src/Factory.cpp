// Component factories: a type's profile with its create and delete
// functions and the numbering of its instances.

#include <vela/Factory.h>

#include <vela/detail/NumberingPolicy.h>

#include "ComponentTeardown.h"

#include <memory>
#include <new>
#include <string>

namespace RTC
{
  // ---- FactoryBase ---------------------------------------------------------------

  FactoryBase::FactoryBase(const plinth::Properties& profile) : m_profile(profile), m_number(-1)
  {
  }

  FactoryBase::~FactoryBase() = default;

  plinth::Properties& FactoryBase::profile()
  {
    return m_profile;
  }

  int FactoryBase::number()
  {
    return m_number;
  }

  // ---- FactoryCXX -----------------------------------------------------------------

  FactoryCXX::FactoryCXX(const plinth::Properties& profile, RtcNewFunc new_func,
                         RtcDeleteFunc delete_func, NumberingPolicy* policy)
    : FactoryBase(profile),
      m_newFunc(new_func),
      m_deleteFunc(delete_func),
      m_policy(policy)
  {
    if (m_policy == nullptr)
      {
        throw std::bad_alloc();
      }
  }

  FactoryCXX::~FactoryCXX() = default;

  RTObject_impl* FactoryCXX::create(Manager* mgr)
  {
    RTObject_impl* comp = nullptr;
    // The instance's key in the numbering policy: an address of its own
    // that stays unique until the number is freed (the component's own
    // address may be reused before that).
    std::shared_ptr<char> key;
    try
      {
        comp = m_newFunc(mgr);
        if (comp == nullptr)
          {
            return nullptr;
          }
        comp->setProperties(m_profile);
        std::string number;
        {
          std::lock_guard<std::mutex> guard(m_mutex);
          key = std::make_shared<char>(0);
          number = m_policy->onCreate(key.get());
          ++m_number;
        }
        // Live, and its number taken, until the servant's destructor has
        // run: no unload can unmap the module's code while the servant is
        // still being destroyed, and no new instance takes its name while
        // someone still holds it.
        comp->setOrigin(this, [this, key] {
          std::lock_guard<std::mutex> guard(m_mutex);
          m_policy->onDelete(key.get());
          --m_number;
        });
        key.reset();
        const std::string name = std::string(comp->getTypeName()) + number;
        comp->setInstanceName(name.c_str());
        return comp;
      }
    catch (...)
      {
      }
    // A half-made component is given back whole: its number freed (by the
    // release set above, or here), the count lowered and the servant
    // released.
    if (comp != nullptr)
      {
        try
          {
            if (key)
              {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_policy->onDelete(key.get());
                --m_number;
              }
            takeDownComponent(comp);
            m_deleteFunc(comp);
          }
        catch (...)
          {
          }
      }
    return nullptr;
  }

  void FactoryCXX::destroy(RTObject_impl* comp)
  {
    // Only an instance this factory made is ours to give back; its count
    // and number follow the servant's destructor.
    if (comp == nullptr || comp->getOrigin() != this)
      {
        return;
      }
    try
      {
        m_deleteFunc(comp);
      }
    catch (...)
      {
      }
  }

  int FactoryCXX::number()
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_number;
  }
}
