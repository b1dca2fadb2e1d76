#ifndef VELA_CONFIGBASE_H
#define VELA_CONFIGBASE_H

// Bound configuration parameters: a variable of the component's code that
// takes, converted to its type, the value that the applied configuration
// set holds under the parameter's name. ConfigAdmin makes and owns them.

#include <vela/Export.h>

namespace RTC
{
  /*!
   * One bound parameter. The name and the default text are kept as the
   * caller's pointers, not copied: both texts must outlive the binding (in
   * practice they are string literals of the component).
   */
  struct VELA_API ConfigBase
  {
    ConfigBase(const char* name_, const char* def_val) : name(name_), default_value(def_val) {}
    virtual ~ConfigBase() {}

    //! Converts the text into the variable; on failure puts the default
    //! into it and answers false.
    virtual bool update(const char* val) = 0;

    const char* name;
    const char* default_value;
  };

  /*!
   * A parameter over a variable of type VarType and a conversion function
   * that turns a text into a VarType, answering false when it cannot (for
   * instance plinth::stringTo<int>). The variable is not owned and must
   * outlive the parameter.
   */
  template <typename VarType, typename TransFunc = bool (*)(VarType&, const char*)>
  class Config : public ConfigBase
  {
  public:
    Config(const char* name, VarType& var, const char* def_val, TransFunc trans)
      : ConfigBase(name, def_val),
        m_var(var),
        m_trans(trans)
    {
    }
    ~Config() override {}

    bool update(const char* val) override
    {
      if (m_trans(m_var, val))
        {
          return true;
        }
      m_trans(m_var, default_value);
      return false;
    }

  protected:
    VarType& m_var;
    TransFunc m_trans;
  };
}

#endif
