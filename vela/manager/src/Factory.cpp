// Component factories: a type's profile with its create and delete
// functions and the numbering of its instances.

#include <vela/Factory.h>

#include <vela/NumberingPolicy.h>

#include "ComponentTeardown.h"

#include <new>
#include <string>

namespace RTC
{
  // ---- FactoryBase ---------------------------------------------------------------

  FactoryBase::FactoryBase(const plinth::Properties& profile)
    : m_profile(profile), m_number(-1)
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
    : FactoryBase(profile), m_newFunc(new_func), m_deleteFunc(delete_func), m_policy(policy)
  {
    if (m_policy == nullptr)
      {
        throw std::bad_alloc();
      }
  }

  FactoryCXX::~FactoryCXX()
  {
    delete m_policy;
  }

  RTObject_impl* FactoryCXX::create(Manager* mgr)
  {
    RTObject_impl* comp = nullptr;
    bool numbered = false;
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
          number = m_policy->onCreate(comp);
          numbered = true;
          ++m_number;
        }
        const std::string name = std::string(comp->getTypeName()) + number;
        comp->setInstanceName(name.c_str());
        return comp;
      }
    catch (...)
      {
      }
    // A half-made component is given back whole: its number freed, the
    // count lowered and the servant released.
    if (comp != nullptr)
      {
        try
          {
            if (numbered)
              {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_policy->onDelete(comp);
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
    try
      {
        {
          std::lock_guard<std::mutex> guard(m_mutex);
          // Throws for a component this factory did not number: then it is
          // not ours to delete and the count stays as it is.
          m_policy->onDelete(comp);
          --m_number;
        }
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
