// Naming, modules and the SDO services as programs and components use
// them, each operation taken with its exact type. Compiled only.

#include <vela/detail/Configuration_impl.h>
#include <vela/detail/CorbaNaming.h>
#include <vela/detail/ModuleManager.h>
#include <vela/detail/NamingManager.h>
#include <vela/detail/NamingOnCorba.h>
#include <vela/detail/Organization_impl.h>
#include <vela/detail/PeriodicECSharedComposite.h>
#include <vela/detail/SdoServiceAdmin.h>

#include <plinth/Properties.h>

#include <string>
#include <vector>

namespace signatures
{
  // Three classes are covered in turn: the CORBA naming client, the manager that handles
  // registrations, and its CORBA back end. Overloads of one name need differently named locals, so
  // a suffix such as Str or Text belongs to the variable and not to the member.
  void naming(CORBA::ORB_ptr orb)
  {
    using N = RTC::CorbaNaming;
    // Built from the ORB alone; the name server is supplied afterwards through init, so the object
    // exists before it has a server to talk to.
    N unset(orb);
    [[maybe_unused]] void (N::*init)(const char*) = &N::init;
    [[maybe_unused]] bool (N::*isAlive)() = &N::isAlive;
    // Structured names and text have separate member names here, bind and bindByString, whereas
    // bindContext below is overloaded for both.
    [[maybe_unused]] void (N::*bind)(const CosNaming::Name&, CORBA::Object_ptr, bool) = &N::bind;
    [[maybe_unused]] void (N::*bindByString)(const char*, CORBA::Object_ptr, bool) =
      &N::bindByString;
    [[maybe_unused]] void (N::*rebind)(const CosNaming::Name&, CORBA::Object_ptr, bool) =
      &N::rebind;
    [[maybe_unused]] void (N::*rebindByString)(const char*, CORBA::Object_ptr, bool) =
      &N::rebindByString;
    // The recursive form takes the context to start from and has no trailing bool, unlike bind.
    [[maybe_unused]] void (N::*bindRecursive)(CosNaming::NamingContext_ptr, const CosNaming::Name&,
                                              CORBA::Object_ptr) = &N::bindRecursive;
    [[maybe_unused]] void (N::*rebindRecursive)(CosNaming::NamingContext_ptr,
                                                const CosNaming::Name&, CORBA::Object_ptr) =
      &N::rebindRecursive;
    [[maybe_unused]] void (N::*bindContext)(const CosNaming::Name&, CosNaming::NamingContext_ptr,
                                            bool) = &N::bindContext;
    [[maybe_unused]] void (N::*bindContextStr)(const char*, CosNaming::NamingContext_ptr, bool) =
      &N::bindContext;
    [[maybe_unused]] void (N::*rebindContext)(const CosNaming::Name&, CosNaming::NamingContext_ptr,
                                              bool) = &N::rebindContext;
    [[maybe_unused]] void (N::*rebindContextStr)(const char*, CosNaming::NamingContext_ptr, bool) =
      &N::rebindContext;
    // Differs from bindRecursive in its last parameter: a naming context and not a general object
    // reference.
    [[maybe_unused]] void (
      N::*bindContextRecursive)(CosNaming::NamingContext_ptr, const CosNaming::Name&,
                                CosNaming::NamingContext_ptr) = &N::bindContextRecursive;
    [[maybe_unused]] void (
      N::*rebindContextRecursive)(CosNaming::NamingContext_ptr, const CosNaming::Name&,
                                  CosNaming::NamingContext_ptr) = &N::rebindContextRecursive;
    // The CORBA mapping returns object references as _ptr values that the caller has to release,
    // so a _var is the usual holder.
    [[maybe_unused]] CORBA::Object_ptr (N::*resolve)(const CosNaming::Name&) = &N::resolve;
    [[maybe_unused]] CORBA::Object_ptr (N::*resolveText)(const char*) = &N::resolve;
    [[maybe_unused]] CORBA::Object_ptr (N::*resolveStr)(const char*) = &N::resolveStr;
    [[maybe_unused]] void (N::*unbind)(const CosNaming::Name&) = &N::unbind;
    [[maybe_unused]] void (N::*unbindText)(const char*) = &N::unbind;
    [[maybe_unused]] CosNaming::NamingContext_ptr (N::*newContext)() = &N::newContext;
    [[maybe_unused]] CosNaming::NamingContext_ptr (N::*bindNewContext)(const CosNaming::Name&,
                                                                       bool) = &N::bindNewContext;
    [[maybe_unused]] CosNaming::NamingContext_ptr (N::*bindNewContextStr)(const char*, bool) =
      &N::bindNewContext;
    [[maybe_unused]] void (N::*destroy)(CosNaming::NamingContext_ptr) = &N::destroy;
    [[maybe_unused]] void (N::*destroyRecursive)(CosNaming::NamingContext_ptr) =
      &N::destroyRecursive;
    [[maybe_unused]] void (N::*clearAll)() = &N::clearAll;
    // In CosNaming, the count limits how many bindings arrive in the list and the rest are fetched
    // through the iterator. Both results come back through the caller's _var arguments, which then
    // own them.
    [[maybe_unused]] void (N::*list)(CosNaming::NamingContext_ptr, CORBA::ULong,
                                     CosNaming::BindingList_var&, CosNaming::BindingIterator_var&) =
      &N::list;
    [[maybe_unused]] char* (N::*toString)(const CosNaming::Name&) = &N::toString;
    [[maybe_unused]] CosNaming::Name (N::*toName)(const char*) = &N::toName;
    [[maybe_unused]] char* (N::*toUrl)(const char*, const char*) = &N::toUrl;
    [[maybe_unused]] CORBA::Object_ptr (N::*bindOrResolve)(CosNaming::NamingContext_ptr,
                                                           const CosNaming::Name&,
                                                           CORBA::Object_ptr) = &N::bindOrResolve;
    // Two forms share this name: here the caller supplies the context to bind, and in the next one
    // it supplies only the name.
    [[maybe_unused]] CosNaming::NamingContext_ptr (
      N::*bindOrResolveContext)(CosNaming::NamingContext_ptr, const CosNaming::Name&,
                                CosNaming::NamingContext_ptr) = &N::bindOrResolveContext;
    [[maybe_unused]] CosNaming::NamingContext_ptr (
      N::*bindOrResolveFresh)(CosNaming::NamingContext_ptr, const CosNaming::Name&) =
      &N::bindOrResolveContext;
    [[maybe_unused]] const char* (N::*getNameServer)() = &N::getNameServer;
    [[maybe_unused]] CosNaming::NamingContext_ptr (N::*getRootContext)() = &N::getRootContext;
    // Three overloads answer the same question for an object, a structured name and text.
    [[maybe_unused]] bool (N::*isNamingContextObj)(CORBA::Object_ptr) = &N::isNamingContext;
    [[maybe_unused]] bool (N::*isNamingContextName)(const CosNaming::Name&) = &N::isNamingContext;
    [[maybe_unused]] bool (N::*isNamingContextStr)(const char*) = &N::isNamingContext;
    [[maybe_unused]] CosNaming::Name (N::*subName)(const CosNaming::Name&, CORBA::Long,
                                                   CORBA::Long) = &N::subName;

    using M = RTC::NamingManager;
    [[maybe_unused]] void (M::*registerNameServer)(const char*, const char*) =
      &M::registerNameServer;
    // The pointer type selects between a component and a manager. Both are passed as pointers to
    // const, and unbindObject below serves either by name alone.
    [[maybe_unused]] void (M::*bindComponent)(const char*, const RTC::RTObject_impl*) =
      &M::bindObject;
    [[maybe_unused]] void (M::*bindManager)(const char*, const Vela::ManagerServant*) =
      &M::bindObject;
    [[maybe_unused]] void (M::*update)() = &M::update;
    [[maybe_unused]] void (M::*unbindObject)(const char*) = &M::unbindObject;
    [[maybe_unused]] void (M::*unbindAll)() = &M::unbindAll;
    // A vector by value: adding to or clearing it leaves the manager's own records alone, although
    // the components it points to are shared and can be modified.
    [[maybe_unused]] std::vector<RTC::RTObject_impl*> (M::*getObjects)() = &M::getObjects;

    using O = RTC::NamingOnCorba;
    // The back end offers the same pair of overloads as the manager above, so a component or a
    // manager can be handed on without conversion.
    [[maybe_unused]] void (O::*bindOnCorba)(const char*, const RTC::RTObject_impl*) =
      &O::bindObject;
    [[maybe_unused]] void (O::*bindManagerOnCorba)(const char*, const Vela::ManagerServant*) =
      &O::bindObject;
    [[maybe_unused]] void (O::*unbindOnCorba)(const char*) = &O::unbindObject;
    [[maybe_unused]] bool (O::*isAliveOnCorba)() = &O::isAlive;
  }

  void modules(plinth::Properties& config)
  {
    using M = RTC::ModuleManager;
    M modules(config);
    [[maybe_unused]] std::string (M::*load)(const std::string&) = &M::load;
    // The second string makes this the overload that also names an init function. The call further
    // down uses it with literals.
    [[maybe_unused]] std::string (M::*loadInit)(const std::string&, const std::string&) = &M::load;
    [[maybe_unused]] void (M::*unload)(const std::string&) = &M::unload;
    [[maybe_unused]] void (M::*unloadAll)() = &M::unloadAll;
    [[maybe_unused]] void* (M::*symbol)(const std::string&, const std::string&) = &M::symbol;
    [[maybe_unused]] void (M::*setLoadpath)(const std::vector<std::string>&) = &M::setLoadpath;
    [[maybe_unused]] void (M::*addLoadpath)(const std::vector<std::string>&) = &M::addLoadpath;
    // The properties are returned by value, so a caller can keep the list after modules are loaded
    // or unloaded.
    [[maybe_unused]] std::vector<plinth::Properties> (M::*getLoadedModules)() =
      &M::getLoadedModules;
    [[maybe_unused]] std::vector<plinth::Properties> (M::*getLoadableModules)() =
      &M::getLoadableModules;
    [[maybe_unused]] std::string (M::*findFile)(const std::string&,
                                                const std::vector<std::string>&) = &M::findFile;
    [[maybe_unused]] bool (M::*fileExist)(const std::string&) = &M::fileExist;
    [[maybe_unused]] std::string (M::*getInitFuncName)(const std::string&) = &M::getInitFuncName;
    // NotFound is caught before Error. Handlers are tried in order, so if NotFound derives from
    // Error, the reverse order would leave the specific handler unreachable.
    try
      {
        modules.load("Module.so", "ModuleInit");
      }
    catch (const M::NotFound& e)
      {
        // The two exceptions carry different public fields: name for the missing item here, and
        // reason for the general error below. Each handler copies its text into a string that
        // outlives the exception object's own.
        [[maybe_unused]] std::string name = e.name;
      }
    catch (const M::Error& e)
      {
        [[maybe_unused]] std::string reason = e.reason;
      }
  }

  void sdo(RTC::ConfigAdmin& configAdmin, RTC::SdoServiceAdmin& serviceAdmin)
  {
    using C = SDOPackage::Configuration_impl;
    // Both administrations are passed in by reference, so the configuration works on objects owned
    // elsewhere.
    C configuration(configAdmin, serviceAdmin);
    [[maybe_unused]] SDOPackage::Configuration_ptr (C::*getObjRef)() = &C::getObjRef;
    // For a class type, const on a returned value is part of the function type. Dropping it would
    // change nothing for most callers but would no longer match this pointer.
    [[maybe_unused]] const SDOPackage::DeviceProfile (C::*getDeviceProfile)() =
      &C::getDeviceProfile;
    [[maybe_unused]] const SDOPackage::OrganizationList (C::*getOrganizations)() =
      &C::getOrganizations;

    using S = RTC::SdoServiceAdmin;
    [[maybe_unused]] SDOPackage::ServiceProfileList* (S::*getServiceProviderProfiles)() =
      &S::getServiceProviderProfiles;
    [[maybe_unused]] SDOPackage::ServiceProfile* (S::*getServiceProviderProfile)(const char*) =
      &S::getServiceProviderProfile;
    [[maybe_unused]] SDOPackage::SDOService_ptr (S::*getServiceProvider)(const char*) =
      &S::getServiceProvider;
    // A provider needs an object that performs the service, passed by pointer. A consumer, added
    // below, is described by its profile alone, and either is removed by a text identifier.
    [[maybe_unused]] bool (S::*addSdoServiceProvider)(const SDOPackage::ServiceProfile&,
                                                      RTC::SdoServiceProviderBase*) =
      &S::addSdoServiceProvider;
    [[maybe_unused]] bool (S::*removeSdoServiceProvider)(const char*) =
      &S::removeSdoServiceProvider;
    [[maybe_unused]] bool (S::*addSdoServiceConsumer)(const SDOPackage::ServiceProfile&) =
      &S::addSdoServiceConsumer;
    [[maybe_unused]] bool (S::*removeSdoServiceConsumer)(const char*) =
      &S::removeSdoServiceConsumer;

    using G = SDOPackage::Organization_impl;
    // A typed nil reference satisfies the constructor without a real system element behind it.
    G organization(SDOPackage::SDOSystemElement::_nil());
    [[maybe_unused]] SDOPackage::Organization_ptr (G::*getOrgRef)() = &G::getObjRef;

    // Written without a namespace, so the init function has to be visible at global scope,
    // although its parameter is the RTC manager.
    [[maybe_unused]] void (*compositeInit)(RTC::Manager*) = &PeriodicECSharedCompositeInit;
    [[maybe_unused]] bool (*stringToStrVec)(std::vector<std::string>&, const char*) =
      &RTC::stringToStrVec;
  }

  // An administration extended by a program: its documented helpers.
  class ExtendedServiceAdmin : public RTC::SdoServiceAdmin
  {
  public:
    using RTC::SdoServiceAdmin::SdoServiceAdmin;
    // These pointers must be formed inside the derived class and through its name. C++ allows the
    // address of a protected member to be taken only as a member of the accessing class, so naming
    // the base in place of S would be rejected for one.
    void helpers()
    {
      using S = ExtendedServiceAdmin;
      [[maybe_unused]] bool (S::*isEnabledConsumerType)(const SDOPackage::ServiceProfile&) =
        &S::isEnabledConsumerType;
      [[maybe_unused]] bool (S::*isExistingConsumerType)(const SDOPackage::ServiceProfile&) =
        &S::isExistingConsumerType;
      [[maybe_unused]] const std::string (S::*getUUID)() const = &S::getUUID;
      // Takes a non-const reference and also returns a string, so a caller passes a named string
      // and should not count on it staying unchanged.
      [[maybe_unused]] std::string (S::*ifrToKey)(std::string&) = &S::ifrToKey;
    }
  };
}
