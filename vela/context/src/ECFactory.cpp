/*
 * Forwards making and deleting a context to the two functions given at construction, so ec goes
 * back to the matching deleter.
 */
#include <vela/detail/ECFactory.h>

namespace RTC
{
  ECFactoryBase::~ECFactoryBase() = default;

  // The text of name is copied; name must not be null, which std::string cannot take.
  ECFactoryCXX::ECFactoryCXX(const char* name, ECNewFunc new_func, ECDeleteFunc delete_func)
    : m_name(name),
      m_newFunc(new_func),
      m_deleteFunc(delete_func)
  {
  }

  ECFactoryCXX::~ECFactoryCXX() = default;

  const char* ECFactoryCXX::name()
  {
    // Points into m_name, so it is valid only while this factory lives.
    return m_name.c_str();
  }

  ExecutionContextBase* ECFactoryCXX::create()
  {
    return m_newFunc();
  }

  void ECFactoryCXX::destroy(ExecutionContextBase* ec)
  {
    m_deleteFunc(ec);
  }
}
