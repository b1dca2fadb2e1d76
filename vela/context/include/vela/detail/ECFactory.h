#ifndef VELA_ECFACTORY_H
#define VELA_ECFACTORY_H

#include <vela/Export.h>

#include <string>

namespace RTC
{
  class ExecutionContextBase;

  //! Makes a new execution context of one kind.
  typedef ExecutionContextBase* (*ECNewFunc)();
  //! Deletes a context made by the matching ECNewFunc.
  typedef void (*ECDeleteFunc)(ExecutionContextBase* ec);

  //! A factory of one execution-context kind, found by its name.
  class VELA_API ECFactoryBase
  {
  public:
    virtual ~ECFactoryBase();
    //! The kind's registered name.
    virtual const char* name() = 0;
    virtual ExecutionContextBase* create() = 0;
    virtual void destroy(ExecutionContextBase* ec) = 0;
  };

  /*!
   * Where the execution-context kinds register their factories: the
   * registration functions of the kinds (PeriodicExecutionContextRegister
   * ...) are handed one. The manager is one; a test can be another.
   */
  class VELA_API ECFactoryRegistry
  {
  public:
    //! Registers the kind name with its create and delete functions;
    //! false when it is refused (a null name or function, a name taken).
    virtual bool addECFactory(const char* name, ECNewFunc new_func, ECDeleteFunc delete_func) = 0;

  protected:
    ~ECFactoryRegistry() = default;
  };

  //! A factory over a name and a pair of create and delete functions.
  class VELA_API ECFactoryCXX : public ECFactoryBase
  {
  public:
    ECFactoryCXX(const char* name, ECNewFunc new_func, ECDeleteFunc delete_func);
    ~ECFactoryCXX() override;
    const char* name() override;
    //! Calls the create function.
    ExecutionContextBase* create() override;
    //! Calls the delete function.
    void destroy(ExecutionContextBase* ec) override;

  protected:
    std::string m_name;
    ECNewFunc m_newFunc;
    ECDeleteFunc m_deleteFunc;
  };
}

#endif
