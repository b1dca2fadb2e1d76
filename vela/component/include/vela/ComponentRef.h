#ifndef VELA_COMPONENTREF_H
#define VELA_COMPONENTREF_H

#include <vela/RTObject.h>

#include <cstddef>
#include <utility>

namespace RTC
{
  /*!
   * A counted hold on a component servant: while one exists, the servant
   * is not deleted, whoever else lets go of it (its factory, the POA).
   * Registry lookups hand these out, so that a component deleted by
   * another thread meanwhile stays valid memory for as long as the caller
   * uses it (its operations then answer as an exited component does).
   */
  class ComponentRef
  {
  public:
    ComponentRef() = default;
    //! Takes a hold of its own on comp (none for null).
    explicit ComponentRef(RTObject_impl* comp) : m_comp(comp)
    {
      if (m_comp != nullptr)
        {
          m_comp->_add_ref();
        }
    }
    ComponentRef(const ComponentRef& other) : ComponentRef(other.m_comp) {}
    ComponentRef(ComponentRef&& other) noexcept : m_comp(std::exchange(other.m_comp, nullptr)) {}
    ComponentRef& operator=(ComponentRef other) noexcept
    {
      std::swap(m_comp, other.m_comp);
      return *this;
    }
    ~ComponentRef()
    {
      if (m_comp != nullptr)
        {
          m_comp->_remove_ref();
        }
    }

    RTObject_impl* get() const { return m_comp; }
    RTObject_impl* operator->() const { return m_comp; }
    RTObject_impl& operator*() const { return *m_comp; }
    explicit operator bool() const { return m_comp != nullptr; }

    friend bool operator==(const ComponentRef& a, const ComponentRef& b)
    {
      return a.m_comp == b.m_comp;
    }
    friend bool operator!=(const ComponentRef& a, const ComponentRef& b)
    {
      return a.m_comp != b.m_comp;
    }
    friend bool operator==(const ComponentRef& a, const RTObject_impl* b) { return a.m_comp == b; }
    friend bool operator!=(const ComponentRef& a, const RTObject_impl* b) { return a.m_comp != b; }
    friend bool operator==(const ComponentRef& a, std::nullptr_t) { return a.m_comp == nullptr; }
    friend bool operator!=(const ComponentRef& a, std::nullptr_t) { return a.m_comp != nullptr; }

  private:
    RTObject_impl* m_comp = nullptr;
  };
}

#endif
