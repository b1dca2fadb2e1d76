// The manager's public signatures as programs and component modules use
// them: each member is taken with its exact type, so a changed parameter,
// result, const or namespace fails to compile here. Compiled only.

#include <vela/CORBA_SeqUtil.h>
#include <vela/Factory.h>
#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/detail/CORBA_IORUtil.h>
#include <vela/detail/ECFactory.h>
#include <vela/detail/ManagerConfig.h>
#include <vela/detail/NumberingPolicy.h>
#include <vela/detail/ObjectManager.h>
#include <vela/detail/RTC_Utils.h>

#include <plinth/Properties.h>

#include <ostream>
#include <string>
#include <vector>

namespace signatures
{
  using plinth::Properties;
  using RTC::Manager;

  // Member pointers pin the exact types, and between them a few real calls show that ordinary use
  // compiles too. The early return further down does not matter to the checks, since the compiler
  // examines the statements after it all the same.
  void manager()
  {
    // init and instance are held in plain function pointers, so they must stay static members.
    // They also differ in result: init returns a pointer, which can be null, and instance returns
    // a reference.
    [[maybe_unused]] Manager* (*init)(int, char**) = &Manager::init;
    [[maybe_unused]] Manager& (*instance)() = &Manager::instance;
    [[maybe_unused]] void (Manager::*terminate)() = &Manager::terminate;
    [[maybe_unused]] void (Manager::*shutdown)() = &Manager::shutdown;
    [[maybe_unused]] void (Manager::*join)() = &Manager::join;
    // The parameter is itself a function pointer, taking a Manager* and returning nothing. A
    // module entry such as AuthorInit has that type.
    [[maybe_unused]] void (Manager::*setModuleInitProc)(void (*)(Manager*)) =
      &Manager::setModuleInitProc;
    [[maybe_unused]] bool (Manager::*activateManager)() = &Manager::activateManager;
    [[maybe_unused]] void (Manager::*runManager)(bool) = &Manager::runManager;
    [[maybe_unused]] Properties& (Manager::*getConfig)() = &Manager::getConfig;
    [[maybe_unused]] CORBA::ORB* (Manager::*getORB)() = &Manager::getORB;
    [[maybe_unused]] PortableServer::POA* (Manager::*getPOA)() = &Manager::getPOA;
    [[maybe_unused]] PortableServer::POAManager* (Manager::*getPOAManager)() =
      &Manager::getPOAManager;

    // Factories.
    [[maybe_unused]] bool (Manager::*registerFactory)(Properties&, RTC::RtcNewFunc,
                                                      RTC::RtcDeleteFunc) =
      &Manager::registerFactory;
    // An execution context factory is registered under a plain name, while a component factory
    // needs a whole Properties profile.
    [[maybe_unused]] bool (Manager::*registerECFactory)(const char*, RTC::ECNewFunc,
                                                        RTC::ECDeleteFunc) =
      &Manager::registerECFactory;
    // The profiles come back by value, so changing an element of the result changes the caller's
    // copy alone.
    [[maybe_unused]] std::vector<Properties> (Manager::*getFactoryProfiles)() =
      &Manager::getFactoryProfiles;
    [[maybe_unused]] bool (Manager::FactoryPredicate::*factoryPredicate)(RTC::FactoryBase*) =
      &Manager::FactoryPredicate::operator();
    // The predicate types lack a trailing const, and a const member function does not convert to
    // such a pointer. Adding const to one of these operators would therefore fail here, although
    // calls to it would still compile.
    [[maybe_unused]] bool (Manager::ECFactoryPredicate::*ecFactoryPredicate)(RTC::ECFactoryBase*) =
      &Manager::ECFactoryPredicate::operator();
    [[maybe_unused]] bool (Manager::ModulePredicate::*modulePredicate)(Properties&) =
      &Manager::ModulePredicate::operator();
    [[maybe_unused]] void (Manager::ModuleFactories::*moduleFactories)(RTC::FactoryBase*) =
      &Manager::ModuleFactories::operator();

    // Creation, the registry and deletion.
    [[maybe_unused]] RTC::RTObject_impl* (Manager::*createComponent)(const char*) =
      &Manager::createComponent;
    [[maybe_unused]] RTC::ExecutionContextBase* (Manager::*createContext)(const char*) =
      &Manager::createContext;
    [[maybe_unused]] bool (Manager::*registerComponent)(RTC::RTObject_impl*) =
      &Manager::registerComponent;
    [[maybe_unused]] bool (Manager::*unregisterComponent)(RTC::RTObject_impl*) =
      &Manager::unregisterComponent;
    [[maybe_unused]] void (Manager::*deleteComponent)(RTC::RTObject_impl*) =
      &Manager::deleteComponent;
    // deleteComponent has two overloads, by pointer above and by name here; the variable's type
    // selects which one is taken.
    [[maybe_unused]] void (Manager::*deleteByName)(const char*) = &Manager::deleteComponent;
    [[maybe_unused]] RTC::RTObject_impl* (Manager::*getComponent)(const char*) =
      &Manager::getComponent;
    [[maybe_unused]] std::vector<RTC::RTObject_impl*> (Manager::*getComponents)() =
      &Manager::getComponents;
    [[maybe_unused]] void (Manager::*notifyFinalized)(RTC::RTObject_impl*) =
      &Manager::notifyFinalized;
    [[maybe_unused]] void (Manager::*cleanupComponents)() = &Manager::cleanupComponents;
    [[maybe_unused]] void (Manager::*cleanupComponent)(RTC::RTObject_impl*) =
      &Manager::cleanupComponent;
    // The cast gives the null a definite type, so the constructor for a component is chosen
    // whatever other pointer overloads exist. Only construction is shown for this object; its
    // operator is not called.
    Manager::InstanceName byComponent(static_cast<RTC::RTObject_impl*>(nullptr));
    Manager::InstanceName byText("name");
    // The quoted literal keeps this a variable definition. With a bare identifier inside the inner
    // parentheses, the line would declare a function instead.
    Manager::InstanceName byString(std::string("name"));
    [[maybe_unused]] bool (Manager::InstanceName::*instanceName)(RTC::RTObject_impl*) =
      &Manager::InstanceName::operator();

    // As programs use them.
    Manager* program = Manager::init(0, nullptr);
    RTC::RTObject_impl* comp = program->createComponent("Author");
    // A null result means that no component was made, and the code below must not run on it.
    // Comparing with NULL also requires the result to be usable as a plain pointer.
    if (comp == NULL)
      {
        return;
      }
    // The vector is a separate copy, so it keeps its contents when components are created or
    // removed later. The pointers in it do not keep the components alive.
    std::vector<RTC::RTObject_impl*> all = program->getComponents();
    // The loop holds the returned temporary until it ends, so iterating directly over the call is
    // valid, and a change to the manager's own list cannot invalidate the iterators.
    for (RTC::RTObject_impl* each : program->getComponents())
      {
        [[maybe_unused]] const char* name = each->getInstanceName();
      }
    // Only the chosen branch is evaluated: with one component in the list the result is null and
    // nothing is created, and with none a second createComponent call is made. The two branches
    // combine because nullptr converts to the pointer type of the first.
    [[maybe_unused]] RTC::RTObject_impl* maybe =
      all.empty() ? program->createComponent("Author") : nullptr;

    // Modules. load reports whether the module loaded and its init
    // function ran; a caller may ignore it.
    Manager& mgr = Manager::instance();
    // The call stands as a bare statement on purpose: marking load as nodiscard would raise a
    // warning at this line.
    mgr.load("Module.so", "ModuleInit");
    [[maybe_unused]] void (Manager::*unload)(const char*) = &Manager::unload;
    [[maybe_unused]] void (Manager::*unloadAll)() = &Manager::unloadAll;
    [[maybe_unused]] std::vector<Properties> (Manager::*getLoadedModules)() =
      &Manager::getLoadedModules;
    [[maybe_unused]] std::vector<Properties> (Manager::*getLoadableModules)() =
      &Manager::getLoadableModules;
    // This query returns plain strings, unlike the two module queries above, which return
    // Properties.
    [[maybe_unused]] std::vector<std::string> (Manager::*getModulesFactories)() =
      &Manager::getModulesFactories;

    // Logging.
    [[maybe_unused]] std::string& (Manager::*getLogLevel)() = &Manager::getLogLevel;
    // The result is a reference, so its address can be passed on, as logger does to build a Logger
    // over this buffer.
    [[maybe_unused]] plinth::log_streambuf<char>& (Manager::*getLogStreamBuf)() =
      &Manager::getLogStreamBuf;
  }

  // A manager extended by a program: the protected steps as documented.
  class ExtendedManager : public Manager
  {
  public:
    // The members are named through ExtendedManager, because a derived class may not form a
    // pointer to a protected member through the base name: &Manager::initORB would be rejected
    // here even though initORB may be called. A step made private would also fail.
    void protectedMembers()
    {
      [[maybe_unused]] void (ExtendedManager::*initManager)(int, char**) =
        &ExtendedManager::initManager;
      [[maybe_unused]] bool (ExtendedManager::*initLogger)() = &ExtendedManager::initLogger;
      [[maybe_unused]] void (ExtendedManager::*shutdownLogger)() = &ExtendedManager::shutdownLogger;
      [[maybe_unused]] bool (ExtendedManager::*initORB)() = &ExtendedManager::initORB;
      [[maybe_unused]] void (ExtendedManager::*shutdownORB)() = &ExtendedManager::shutdownORB;
      [[maybe_unused]] std::string (ExtendedManager::*createORBOptions)() =
        &ExtendedManager::createORBOptions;
      // The vector is a non-const reference, so the endpoints can be changed in the caller's
      // object, whereas createORBOptions returns its string by value.
      [[maybe_unused]] void (ExtendedManager::*createORBEndpoints)(std::vector<std::string>&) =
        &ExtendedManager::createORBEndpoints;
      [[maybe_unused]] void (ExtendedManager::*createORBEndpointOption)(std::string&,
                                                                        std::vector<std::string>&) =
        &ExtendedManager::createORBEndpointOption;
      [[maybe_unused]] bool (ExtendedManager::*initNaming)() = &ExtendedManager::initNaming;
      [[maybe_unused]] void (ExtendedManager::*shutdownNaming)() = &ExtendedManager::shutdownNaming;
      [[maybe_unused]] bool (ExtendedManager::*initManagerServant)() =
        &ExtendedManager::initManagerServant;
      // The two Properties& parameters have the same type, so a call with them swapped still
      // compiles; their order has to be checked by eye.
      [[maybe_unused]] bool (ExtendedManager::*procComponentArgs)(const char*, Properties&,
                                                                  Properties&) =
        &ExtendedManager::procComponentArgs;
      [[maybe_unused]] bool (ExtendedManager::*procContextArgs)(const char*, std::string&,
                                                                Properties&) =
        &ExtendedManager::procContextArgs;
      // The properties are const here, unlike in mergeProperty and formatString, so a caller may
      // pass a const object or a temporary.
      [[maybe_unused]] void (ExtendedManager::*configureComponent)(RTC::RTObject_impl*,
                                                                   const Properties&) =
        &ExtendedManager::configureComponent;
      [[maybe_unused]] bool (ExtendedManager::*mergeProperty)(Properties&, const char*) =
        &ExtendedManager::mergeProperty;
      [[maybe_unused]] std::string (ExtendedManager::*formatString)(const char*, Properties&) =
        &ExtendedManager::formatString;
    }
  };

  // Deriving from ManagerConfig gives members() access to protected functions, by the same rule as
  // in ExtendedManager.
  class ExtendedConfig : public RTC::ManagerConfig
  {
  public:
    // Declaring the two-argument constructor suppresses the implicit default one, so it has to be
    // asked for explicitly.
    ExtendedConfig() = default;
    ExtendedConfig(int argc, char** argv) : RTC::ManagerConfig(argc, argv) {}
    void members()
    {
      [[maybe_unused]] void (ExtendedConfig::*init)(int, char**) = &ExtendedConfig::init;
      [[maybe_unused]] void (ExtendedConfig::*configure)(Properties&) = &ExtendedConfig::configure;
      [[maybe_unused]] void (ExtendedConfig::*parseArgs)(int, char**) = &ExtendedConfig::parseArgs;
      [[maybe_unused]] bool (ExtendedConfig::*findConfigFile)() = &ExtendedConfig::findConfigFile;
      [[maybe_unused]] void (ExtendedConfig::*setSystemInformation)(Properties&) =
        &ExtendedConfig::setSystemInformation;
      [[maybe_unused]] bool (ExtendedConfig::*fileExist)(const std::string&) =
        &ExtendedConfig::fileExist;
    }
  };

  // Creation and destruction are pinned in pairs: what create returns is exactly the pointer type
  // that destroy accepts, for components and for execution contexts.
  void factories()
  {
    [[maybe_unused]] RTC::RTObject_impl* (RTC::FactoryCXX::*create)(Manager*) =
      &RTC::FactoryCXX::create;
    [[maybe_unused]] void (RTC::FactoryCXX::*destroy)(RTC::RTObject_impl*) =
      &RTC::FactoryCXX::destroy;
    [[maybe_unused]] Properties& (RTC::FactoryBase::*profile)() = &RTC::FactoryBase::profile;
    [[maybe_unused]] int (RTC::FactoryCXX::*number)() = &RTC::FactoryCXX::number;
    [[maybe_unused]] const char* (RTC::ECFactoryCXX::*name)() = &RTC::ECFactoryCXX::name;
    [[maybe_unused]] RTC::ExecutionContextBase* (RTC::ECFactoryCXX::*createEc)() =
      &RTC::ECFactoryCXX::create;
    [[maybe_unused]] void (RTC::ECFactoryCXX::*destroyEc)(RTC::ExecutionContextBase*) =
      &RTC::ECFactoryCXX::destroy;
    // The void* parameter accepts a pointer to an object of any type, so the compiler cannot tell
    // whether the right object is passed. NumberingPolicy is written without RTC::, unlike the
    // factories above.
    [[maybe_unused]] std::string (NumberingPolicy::*onCreate)(void*) = &NumberingPolicy::onCreate;
    [[maybe_unused]] void (NumberingPolicy::*onDelete)(void*) = &NumberingPolicy::onDelete;
  }

  void logger()
  {
    RTC::Logger named("author");
    // This constructor takes a pointer while getLogStreamBuf returns a reference, hence the
    // address operator. The logger above is built from a name instead.
    RTC::Logger overBuffer(&Manager::instance().getLogStreamBuf());
    [[maybe_unused]] bool (RTC::Logger::*setLevel)(const char*) = &RTC::Logger::setLevel;
    [[maybe_unused]] void (RTC::Logger::*setDateFormat)(const char*) = &RTC::Logger::setDateFormat;
    [[maybe_unused]] void (RTC::Logger::*setName)(const char*) = &RTC::Logger::setName;
    // The format holds one %d and is followed by one int, giving \"2 components\"; each further
    // placeholder needs its own argument of the matching type.
    RTC_INFO(named, "%d components", 2);
  }

  // The sequences and the stream come from the caller, so the calls below have real objects to
  // work on; nv and ports are non-const because they are modified.
  void utilities(SDOPackage::NVList& nv, RTC::PortProfileList& ports, std::ostream& out)
  {
    [[maybe_unused]] SDOPackage::NameValue text = NVUtil::newNV("name", "value");
    // The const on the by-value character does not enter the function type, so this line would
    // match without it. In newNVAny the const sits behind a reference and does count.
    [[maybe_unused]] SDOPackage::NameValue (*newNVChar)(const char*, const CORBA::Char) =
      &NVUtil::newNVChar;
    [[maybe_unused]] SDOPackage::NameValue (*newNVBool)(const char*, const CORBA::Boolean) =
      &NVUtil::newNVBool;
    [[maybe_unused]] SDOPackage::NameValue (*newNVOctet)(const char*, const CORBA::Octet) =
      &NVUtil::newNVOctet;
    [[maybe_unused]] SDOPackage::NameValue (*newNVAny)(const char*, const CORBA::Any&) =
      &NVUtil::newNVAny;
    [[maybe_unused]] void (*copyFromProperties)(SDOPackage::NVList&, const Properties&) =
      &NVUtil::copyFromProperties;
    // The destination comes first and the source second, as in copyFromProperties; the const on
    // the second parameter shows which side is only read.
    [[maybe_unused]] void (*copyToProperties)(Properties&, const SDOPackage::NVList&) =
      &NVUtil::copyToProperties;
    [[maybe_unused]] Properties (*toProperties)(const SDOPackage::NVList&) = &NVUtil::toProperties;
    [[maybe_unused]] const CORBA::Any& (*find)(const SDOPackage::NVList&, const char*) =
      &NVUtil::find;
    [[maybe_unused]] CORBA::Long (*find_index)(const SDOPackage::NVList&, const char*) =
      &NVUtil::find_index;
    [[maybe_unused]] bool (*isString)(const SDOPackage::NVList&, const char*) = &NVUtil::isString;
    [[maybe_unused]] bool (*isStringValue)(const SDOPackage::NVList&, const char*, const char*) =
      &NVUtil::isStringValue;
    // toString is overloaded: this form takes a list and a name, and the one pinned further down
    // takes the list alone.
    [[maybe_unused]] std::string (*toStringOf)(const SDOPackage::NVList&, const char*) =
      &NVUtil::toString;
    [[maybe_unused]] bool (*appendStringValue)(SDOPackage::NVList&, const char*, const char*) =
      &NVUtil::appendStringValue;
    [[maybe_unused]] void (*append)(SDOPackage::NVList&, const SDOPackage::NVList&) =
      &NVUtil::append;
    [[maybe_unused]] std::ostream& (*dump_to_stream)(std::ostream&, const SDOPackage::NVList&) =
      &NVUtil::dump_to_stream;
    [[maybe_unused]] void (*dump)(const SDOPackage::NVList&) = &NVUtil::dump;
    [[maybe_unused]] std::string (*toString)(const SDOPackage::NVList&) = &NVUtil::toString;

    CORBA_SeqUtil::push_back(nv, NVUtil::newNV("key", "value"));
    // The search is driven by a function object that carries the key, and the position comes back
    // as a CORBA::Long. It is taken before the erase below, so it describes the list as it was
    // then and must not be used as an index afterwards.
    [[maybe_unused]] CORBA::Long at = CORBA_SeqUtil::find(nv, NVUtil::nv_find("key"));
    // The push_back above ensures that there is an element at index 0, even when the caller passed
    // an empty list.
    CORBA_SeqUtil::erase(nv, 0);
    // A temporary is passed as the source, so that parameter cannot become a non-const reference.
    CORBA_SeqUtil::push_back_list(nv, SDOPackage::NVList());
    // The profile list is a different sequence type from nv, so the helpers must work for more
    // than NVList.
    CORBA_SeqUtil::clear(ports);
    NVUtil::dump_to_stream(out, nv);

    [[maybe_unused]] bool (*isDataFlowComponent)(CORBA::Object_ptr) =
      &RTC_Utils::isDataFlowComponent;
    [[maybe_unused]] bool (*isFsmParticipant)(CORBA::Object_ptr) = &RTC_Utils::isFsmParticipant;
    [[maybe_unused]] bool (*isFsmObject)(CORBA::Object_ptr) = &RTC_Utils::isFsmObject;
    [[maybe_unused]] bool (*isMultiModeObject)(CORBA::Object_ptr) = &RTC_Utils::isMultiModeObject;

    // The bool reports the outcome and the IOR is filled through the reference, so the caller must
    // supply the object and test the result before using it.
    [[maybe_unused]] bool (*toIOR)(const char*, IOP::IOR&) = &CORBA_IORUtil::toIOR;
    [[maybe_unused]] bool (*iorToString)(IOP::IOR&, std::string&) = &CORBA_IORUtil::toString;
    [[maybe_unused]] bool (*replaceEndpoint)(std::string&, const std::string&) =
      &CORBA_IORUtil::replaceEndpoint;
    [[maybe_unused]] std::string (*formatIORinfo)(const char*) = &CORBA_IORUtil::formatIORinfo;
  }

  struct Named
  {
    std::string name;
  };
  // The predicate keeps its own copy of the name, so it does not depend on the string or object it
  // was built from. Built from \"one\", it returns true for a Named whose name is \"one\" and
  // false for \"two\".
  struct SameName
  {
    explicit SameName(const std::string& n) : name(n) {}
    // Building from an object lets the same predicate look for another entry of that name. The
    // pointer is dereferenced at once, so it must not be null; the same holds for operator().
    explicit SameName(Named* obj) : name(obj->name) {}
    bool operator()(Named* obj) const { return obj->name == name; }
    std::string name;
  };

  void registry()
  {
    // The three arguments are the identifier type, the object type and the predicate; the
    // predicate has to be constructible from whatever the template passes to it.
    ObjectManager<std::string, Named, SameName> objects;
    Named one{"one"};
    // The address of a local is registered, so the object must outlive its registration; it does,
    // because the unregister call at the end comes before the local is destroyed.
    [[maybe_unused]] bool added = objects.registerObject(&one);
    [[maybe_unused]] Named* found = objects.find("one");
    // The pointers come back in a vector of their own, which the later unregister call does not
    // alter.
    [[maybe_unused]] std::vector<Named*> all = objects.getObjects();
    objects.for_each([](Named*) {});
    // Removal goes by name and returns the object's pointer, not a bool, so the caller gets back
    // what was registered.
    [[maybe_unused]] Named* removed = objects.unregisterObject("one");
  }
}
