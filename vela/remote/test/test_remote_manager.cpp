// The manager daemon and its remote manager, driven from this program as a
// tool would: compd runs each manager in a process of its own, reachable
// at its corbaloc address, through its reference file and in the name
// server.

#include "CompdRun.h"

#include <vela/Manager.h>

#include <testkit/ManagerOptions.h>
#include <testkit/NameLookup.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
  using naming_test::CompdRun;
  using naming_test::hostName;
  using naming_test::valueOf;
  using testkit::namingOptions;
  using testkit::resolve;

  // What Debian's nameclt lists in the context, or "" when it fails.
  std::string nameclt(const testkit::NameServer& ns, const std::string& context)
  {
    // The -ORBInitRef argument gives the tool its initial name service, so it asks ns and not
    // whatever server the machine's omniORB configuration names. Being a process with an ORB of
    // its own, it checks the bindings independently of testkit::resolve.
    testkit::ChildProcess tool(
      {"nameclt", "-ORBInitRef", "NameService=" + ns.corbaloc(), "list", context});
    const std::optional<int> status = tool.wait();
    // Three ways to fail end in the same empty string: no status from the wait, an end by signal,
    // and a non-zero exit code. WEXITSTATUS means something only after WIFEXITED, hence the order.
    // A caller that searches the result for a name then fails its own check rather than reading
    // partial output.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
      {
        return "";
      }
    return tool.output();
  }

  // The same manager is reached in three ways, and each reference found is compared with the one
  // from compd.manager() by _is_equivalent, so it has to lead to this very object and not merely
  // to some live one.
  TEST(RemoteManager, MasterIsFoundByAddressReferenceFileAndName)
  {
    // Declared before compd so that it is destroyed after it: the daemon still has a name server
    // to talk to while it is taken down at the end of the test or after a failed ASSERT.
    testkit::NameServer ns;
    ASSERT_TRUE(ns.start()) << ns.log();
    CompdRun compd(true, namingOptions({&ns}));
    // Readiness comes before everything else: the reference, the file and the binding below are
    // each looked at once, without polling, so they must be in place by now.
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();

    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();
    EXPECT_TRUE(manager->is_master());

    // The reference file holds this manager's reference and nothing else.
    const std::string ior = compd.refFile();
    // rfind with start position 0 can match at the very beginning only, so this is a "starts with"
    // test: it gives 0 for the prefix and npos otherwise.
    EXPECT_EQ(ior.rfind("IOR:", 0), 0u) << ior;
    // Without a line end the whole content of the file is the reference, which is why it goes to
    // string_to_object below as it was read.
    EXPECT_EQ(ior.find_first_of("\r\n"), std::string::npos) << ior;
    CORBA::Object_var fromFile = testkit::orb()->string_to_object(ior.c_str());
    EXPECT_TRUE(fromFile->_is_equivalent(manager.in()));

    // Bound under "%h.host_cxt/%n.mgr", as a tool lists it.
    const std::string context = hostName() + ".host_cxt";
    EXPECT_NE(nameclt(ns, context).find("manager.mgr"), std::string::npos);
    CORBA::Object_var bound = resolve(ns, context + "/manager.mgr");
    ASSERT_FALSE(CORBA::is_nil(bound));
    EXPECT_TRUE(bound->_is_equivalent(manager.in()));

    // Shut down from here: the process ends and takes its names along.
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    // The reply to shutdown() and the end of the process are two events. The end is awaited here,
    // because the lookup below would otherwise race with the removal of the names.
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
    CORBA::Object_var after = resolve(ns, context + "/manager.mgr");
    EXPECT_TRUE(CORBA::is_nil(after));
  }

  // One server is up from the start and one is started later. The manager has to publish in the
  // first without waiting for the second, and must then add its name to the second by itself,
  // without being asked again.
  TEST(RemoteManager, NameServerThatComesUpLateGetsTheManagersName)
  {
    testkit::NameServer up;
    testkit::NameServer late;
    ASSERT_TRUE(up.start()) << up.log();
    // The server that is still down is listed first, so the manager has to get past a failed
    // naming service to reach the working one.
    std::vector<std::string> options = namingOptions({&late, &up});
    // The short interval lets the periodic naming update come round within the time that waitFor
    // below polls.
    options.insert(options.end(), {"-o", "naming.update.interval:0.2"});
    CompdRun compd(true, options);
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    const std::string name = hostName() + ".host_cxt/manager.mgr";
    CORBA::Object_var bound = resolve(up, name);
    ASSERT_FALSE(CORBA::is_nil(bound));
    EXPECT_TRUE(bound->_is_equivalent(manager.in()));

    ASSERT_TRUE(late.start()) << late.log();
    // The name appears at some later update of the manager, so it is polled. The condition also
    // asks that the name leads to this manager; a nil result merely means not yet.
    EXPECT_TRUE(testkit::waitFor([&] {
      CORBA::Object_var obj = resolve(late, name);
      return !CORBA::is_nil(obj) && obj->_is_equivalent(manager.in());
    }))
      << compd.log();

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
    // A name that was bound late has to be withdrawn at shutdown like one bound at the start, so
    // this lookup goes to the late server.
    CORBA::Object_var left = resolve(late, name);
    EXPECT_TRUE(CORBA::is_nil(left));
  }

  TEST(RemoteManager, ActivationPreloadsModulesAndGoesOnPastFailures)
  {
    // The adjacent literals form one preload list of five entries and a trailing comma. Two
    // entries work, mm_alpha.so and mm_beta(mm_betaInit). Three fail, each in its own way: a
    // missing file, an unknown init function and one that throws. The good entry for mm_beta
    // follows a bad one, which shows that activation carries on.
    CompdRun compd(true,
                   {"-o", "naming.enable:NO", "-o", "manager.modules.load_path:" TEST_MODULE_DIR,
                    "-o", "manager.modules.abs_path_allowed:NO", "-o",
                    "manager.modules.preload:"
                    "mm_alpha.so, missing.so, mm_beta(mm_betaInit),"
                    "mm_alpha.so(NoSuchInit), mm_beta.so(mm_betaFailingInit),",
                    "-o", "manager.components.preconnect:a.out:b.in(dataflow_type=pull)"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // Each init function ran once: by its name after the file, and by the
    // name given with a file that got the module suffix.
    SDOPackage::NVList_var config = manager->get_configuration();
    // Each module is listed twice, once with a working init function and once with a failing one.
    // A count of 1 therefore also shows that the failed second entry did not run the first init
    // function again.
    EXPECT_EQ(valueOf(config.in(), "module_test.mm_alpha.calls"), std::optional<std::string>("1"));
    EXPECT_EQ(valueOf(config.in(), "module_test.mm_beta.calls"), std::optional<std::string>("1"));

    // The log is read once, after the manager answered: the preload and preconnect steps belong to
    // activation, so their messages are expected to be there already.
    const std::string log = compd.log();
    for (const char* text :
         {"preload missing.so: no such module in the load paths " TEST_MODULE_DIR,
          "preload mm_alpha.so: the module has no init function NoSuchInit",
          "preload mm_beta.so: its init function mm_betaFailingInit threw",
          "preconnect a.out:b.in(dataflow_type=pull): no component a (components: none)"})
      {
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
      }

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // Tells whether at least one profile in the list has the key with a value that accept agrees to.
  // A profile without the key is passed over and accept is not called for it; an empty list gives
  // false.
  bool hasEntry(const Vela::ModuleProfileList& list, const std::string& key,
                const std::function<bool(const std::string&)>& accept)
  {
    for (CORBA::ULong i = 0; i < list.length(); ++i)
      {
        const std::optional<std::string> value = valueOf(list[i].properties, key);
        if (value && accept(*value))
          {
            return true;
          }
      }
    return false;
  }

  // Follows one module and its component through their whole life in one manager. The steps build
  // on each other: the module's init function registers the factory, the factory makes the
  // component, and the component's name must come and go with it.
  TEST(RemoteManager, ModulesAndComponentsThroughTheRemoteManager)
  {
    testkit::NameServer ns;
    ASSERT_TRUE(ns.start()) << ns.log();
    std::vector<std::string> options = namingOptions({&ns});
    options.insert(options.end(), {"-o", "manager.modules.load_path:" TEST_COMP_DIR});
    CompdRun compd(true, options);
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // Modules: failures come back as codes, not exceptions.
    EXPECT_EQ(manager->load_module("TestComp.so", ""), RTC::RTC_OK);
    // A CORBA exception from either call would leave the test body and fail the test, so these two
    // lines check both that the call returns and that its code is not RTC_OK.
    EXPECT_NE(manager->load_module("missing.so", ""), RTC::RTC_OK);
    EXPECT_NE(manager->unload_module("missing.so"), RTC::RTC_OK);
    Vela::ModuleProfileList_var loaded = manager->get_loaded_modules();
    // Only the last 11 characters are compared, the length of "TestComp.so", because the directory
    // in front depends on the build. The size check comes first: with a shorter path, size() - 11
    // would wrap round and compare would throw.
    EXPECT_TRUE(hasEntry(loaded.in(), "file_path", [](const std::string& path) {
      return path.size() >= 11 && path.compare(path.size() - 11, 11, "TestComp.so") == 0;
    }));
    Vela::ModuleProfileList_var factories = manager->get_factory_profiles();
    EXPECT_TRUE(hasEntry(factories.in(), "implementation_id",
                         [](const std::string& id) { return id == "TestComp"; }));

    // A component: created, listed and bound under "%h.host_cxt/%n.rtc".
    RTC::RTObject_var comp = manager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(comp)) << compd.log();
    RTC::ComponentProfile_var profile = comp->get_component_profile();
    // Instance names are the type name and a number counted from 0, so the first component is
    // TestComp0. The name server entry and the delete calls below rely on this.
    EXPECT_STREQ(profile->instance_name.in(), "TestComp0");
    const std::string name = hostName() + ".host_cxt/TestComp0.rtc";
    CORBA::Object_var bound = resolve(ns, name);
    ASSERT_FALSE(CORBA::is_nil(bound));
    EXPECT_TRUE(bound->_is_equivalent(comp.in()));
    RTC::RTCList_var comps = manager->get_components();
    ASSERT_EQ(comps->length(), 1u);
    EXPECT_TRUE(comps[0]->_is_equivalent(comp.in()));
    RTC::ComponentProfileList_var profiles = manager->get_component_profiles();
    ASSERT_EQ(profiles->length(), 1u);
    EXPECT_STREQ(profiles[0].instance_name.in(), "TestComp0");

    // Not created: no such type, or another manager named.
    RTC::RTObject_var none = manager->create_component("NoSuchType");
    EXPECT_TRUE(CORBA::is_nil(none));
    // The part after '?' carries parameters of the request. Here "manager" names a manager at
    // another address, so this one must answer nil and not create the component itself.
    RTC::RTObject_var elsewhere = manager->create_component("TestComp?manager=127.0.0.1:1");
    EXPECT_TRUE(CORBA::is_nil(elsewhere));

    // Deleted: gone from the list and from the name server.
    EXPECT_EQ(manager->delete_component("TestComp0"), RTC::RTC_OK);
    // The same call again: the name is no longer known, which is reported as BAD_PARAMETER and
    // does no harm to the manager.
    EXPECT_EQ(manager->delete_component("TestComp0"), RTC::BAD_PARAMETER);
    CORBA::Object_var afterDelete = resolve(ns, name);
    EXPECT_TRUE(CORBA::is_nil(afterDelete));
    RTC::RTCList_var left = manager->get_components();
    EXPECT_EQ(left->length(), 0u);

    // Shut down with a component alive: no name is left behind.
    RTC::RTObject_var again = manager->create_component("TestComp");
    // This component is left alive on purpose. It takes the freed number 0 again, as
    // ManagersSharingANameServerKeepTheirOwnNames relies on too, so the name looked up after the
    // shutdown is really the one it was bound under.
    ASSERT_FALSE(CORBA::is_nil(again)) << compd.log();
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
    for (const std::string& leftName : {name, hostName() + ".host_cxt/manager.mgr"})
      {
        CORBA::Object_var obj = resolve(ns, leftName);
        EXPECT_TRUE(CORBA::is_nil(obj)) << leftName;
      }
  }

  // Each attempt uses the same file, and the list of loaded modules must be empty after each one.
  // A failed attempt that left the module loaded would therefore show at once, at the init name
  // that caused it.
  TEST(RemoteManager, LoadModuleCallsOnlyAFunctionOfTheModuleAndUnloadsItOnFailure)
  {
    CompdRun compd(true,
                   {"-o", "naming.enable:NO", "-o", "manager.modules.load_path:" TEST_MODULE_DIR});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // The C library's functions would end the manager, run a shell with
    // it as the command or stop it for good.
    for (const char* init :
         {"abort", "exit", "system", "pause", "mm_alphaData", "mm_alphaFailingInit", "NoSuchInit"})
      {
        // dlsym on a module's handle also searches the libraries the module depends on, so a plain
        // lookup would find abort, exit, system and pause. If one of them were called, this call
        // would raise or hang, or the next one would find no manager.
        EXPECT_NE(manager->load_module("mm_alpha.so", init), RTC::RTC_OK) << init;
        Vela::ModuleProfileList_var loaded = manager->get_loaded_modules();
        EXPECT_EQ(loaded->length(), 0u) << init;
      }
    // The eighth attempt, with the right name, works: the seven refusals before it left nothing in
    // the manager that blocks the file.
    EXPECT_EQ(manager->load_module("mm_alpha.so", "mm_alphaInit"), RTC::RTC_OK);
    Vela::ModuleProfileList_var loaded = manager->get_loaded_modules();
    EXPECT_EQ(loaded->length(), 1u);

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // Refusal alone is not enough here. After three wrong names the right one must still load the
  // module, register its factory and yield a component.
  TEST(RemoteManager, AWrongInitNameLeavesTheModuleLoadableWithItsOwn)
  {
    // A component module of C++ code stays mapped once opened (its unique
    // symbols keep it), so a wrong name must be refused before it is
    // opened, or the right one would be refused for the manager's life.
    CompdRun compd(true,
                   {"-o", "naming.enable:NO", "-o", "manager.modules.load_path:" TEST_COMP_DIR});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // The names stand for three kinds of mistake: one found nowhere, one that resembles the
    // module's own name, and one that belongs to a different module.
    for (const char* wrong : {"NoSuchInit", "TestCompXInit", "mm_alphaInit"})
      {
        EXPECT_NE(manager->load_module("TestComp.so", wrong), RTC::RTC_OK) << wrong;
        Vela::ModuleProfileList_var loaded = manager->get_loaded_modules();
        EXPECT_EQ(loaded->length(), 0u) << wrong;
      }
    // The log text is what tells the two designs apart: it says the name was checked against what
    // the file defines, before the module was opened.
    EXPECT_NE(compd.log().find("Init function NoSuchInit is not a function module TestComp.so "
                               "defines: the module is not opened."),
              std::string::npos)
      << compd.log();
    EXPECT_EQ(manager->load_module("TestComp.so", "TestCompInit"), RTC::RTC_OK) << compd.log();
    Vela::ModuleProfileList_var factories = manager->get_factory_profiles();
    EXPECT_TRUE(hasEntry(factories.in(), "implementation_id",
                         [](const std::string& id) { return id == "TestComp"; }));
    RTC::RTObject_var comp = manager->create_component("TestComp");
    EXPECT_FALSE(CORBA::is_nil(comp)) << compd.log();

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // The names of the functions that a 64-bit ELF shared object defines
  // and exports (its dynamic symbol table), read from the file.
  std::vector<std::string> exportedFunctions(const std::string& path)
  {
    // A file that cannot be opened leaves the image empty, which the size check below turns into
    // an empty list. Beyond that the function expects a well-formed 64-bit object in this
    // machine's byte order, since it follows the offsets as the file gives them.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr))
      {
        return names;
      }
    // Offsets in an ELF file count from its first byte, so each structure is found by adding its
    // offset to the start of the image. The pointers stay valid because the image is const and
    // lives until the function returns.
    const auto at = [&](std::size_t offset) { return image.data() + offset; };
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(at(0));
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(at(header->e_shoff));
    for (int i = 0; i < header->e_shnum; ++i)
      {
        // The dynamic symbol table is the one the dynamic linker searches, so its names are those
        // that a lookup by name could find. The full symbol table would add local functions and is
        // missing from a stripped file.
        if (sections[i].sh_type != SHT_DYNSYM)
          {
            continue;
          }
        // For a symbol table section, sh_link is the index of the section with its strings.
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(at(sections[i].sh_offset));
        // The section's size in bytes divided by the size of an entry gives the number of symbols:
        // with entries of 24 bytes, a section of 240 bytes holds 10.
        for (std::size_t n = 0; n < sections[i].sh_size / sizeof(Elf64_Sym); ++n)
          {
            // An undefined section index marks a function that the module imports from elsewhere.
            // Those are left out, as are data objects, whose type is not STT_FUNC.
            if (ELF64_ST_TYPE(symbols[n].st_info) == STT_FUNC && symbols[n].st_shndx != SHN_UNDEF)
              {
                // st_name is an offset into the string section, where the name ends with a zero
                // byte, so a string can be built straight from the pointer.
                names.emplace_back(at(strings.sh_offset + symbols[n].st_name));
              }
          }
      }
    return names;
  }

  // Rather than a fixed list of bad names, this takes the real exports of the modules that were
  // built and sends each of them, except the module's own init function, to the manager as an init
  // name.
  TEST(RemoteManager, LoadModuleTakesNoExportedFunctionButTheInitFunction)
  {
    // Modules export C++ functions of templates they use (a string
    // stream's destructor, say); any of them called as an init function
    // would run with the manager as its object.
    std::vector<std::string> modules;
    for (const char* dir : {TEST_MODULE_DIR, TEST_COMP_DIR, CAMERA_MODULE_DIR})
      {
        // With an error_code the iterator does not throw for a directory that cannot be opened but
        // equals the end at once, so that directory simply adds no modules.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error))
          {
            // extension() gives what follows the last dot, with the dot, so "x.so" is taken while
            // "x.so.1", whose extension is ".1", is not.
            if (entry.path().extension() == ".so")
              {
                modules.push_back(entry.path().string());
              }
          }
      }
    // Builds the comma-separated load path from the directories of the modules found: the part of
    // each path before its last slash, added when the list does not hold it yet. For /m/a.so and
    // /n/b.so this gives "/m,/n".
    std::string loadPath;
    for (const std::string& module : modules)
      {
        const std::string dir = module.substr(0, module.rfind('/'));
        if (loadPath.find(dir) == std::string::npos)
          {
            loadPath += (loadPath.empty() ? "" : ",") + dir;
          }
      }
    CompdRun compd(true, {"-o", "naming.enable:NO", "-o", "manager.modules.load_path:" + loadPath});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // These two record that the loop really tested something. Without them the test would pass
    // with no modules found, or with modules that export no C++ function.
    std::size_t tried = 0;
    bool mangledTried = false;
    for (const std::string& module : modules)
      {
        const std::string file = module.substr(module.rfind('/') + 1);
        // The expected init name is the file name up to its first dot with "Init" added:
        // "mm_alpha.so" gives "mm_alphaInit".
        const std::string init = file.substr(0, file.find('.')) + "Init";
        for (const std::string& name : exportedFunctions(module))
          {
            // The right name would load the module, and the check below that nothing is loaded
            // would fail for the wrong reason.
            if (name == init)
              {
                continue;
              }
            // Names mangled by the Itanium C++ ABI, which GCC and Clang use on Linux, start with
            // "_Z".
            mangledTried = mangledTried || name.compare(0, 2, "_Z") == 0;
            ++tried;
            EXPECT_NE(manager->load_module(file.c_str(), name.c_str()), RTC::RTC_OK)
              << file << " " << name;
          }
      }
    EXPECT_GT(tried, 0u);
    EXPECT_TRUE(mangledTried);
    // Refused before anything was opened: nothing loaded, the manager
    // answers, and the init function itself still loads.
    Vela::ModuleProfileList_var loaded = manager->get_loaded_modules();
    EXPECT_EQ(loaded->length(), 0u);
    // Near misses of the right name: an extra character in front, a blank behind, no suffix, a
    // hyphen in place of the underscore, and the suffix alone. The comparison has to be exact,
    // with no trimming.
    for (const char* name : {"_mm_alphaInit", "mm_alphaInit ", "mm_alpha", "mm-alphaInit", "Init"})
      {
        EXPECT_NE(manager->load_module("mm_alpha.so", name), RTC::RTC_OK) << name;
      }
    EXPECT_NE(compd.log().find("refused for a remote caller: an init function is a C name"),
              std::string::npos);
    EXPECT_EQ(manager->load_module("mm_alpha.so", "mm_alphaInit"), RTC::RTC_OK);
    // Asks the operating system rather than the manager: the process itself has to have survived
    // all the attempts.
    EXPECT_TRUE(compd.child().running());
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // Fills the configuration until the manager refuses, then checks three things: the refusal came
  // at a sensible point, the whole configuration can still be fetched, and a small key still fits.
  TEST(RemoteManager, ConfigurationFloodIsRefusedAndTheWholeConfigurationStillAnswers)
  {
    // Messages of at most 1,500,000 bytes: the configuration's answer must
    // stay within them, whatever remote callers set.
    CompdRun compd(true,
                   {"-o", "naming.enable:NO", "-o",
                    "corba.args:-ORBclientCallTimeOutPeriod 10000 -ORBgiopMaxMsgSize 1500000"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // 25 values of this size are 1,500,000 bytes, the message limit itself. With the key names and
    // the manager's own configuration on top, fewer than 25 can fit, which is the upper bound
    // checked below.
    const std::string big(60000, 'v');
    int stored = 0;
    RTC::ReturnCode_t code = RTC::RTC_OK;
    // The loop leaves stored at the index of the first refused key, which is also the number of
    // keys accepted. If the manager took all 100, code would still be RTC_OK and the check after
    // the loop would fail.
    for (; stored < 100; ++stored)
      {
        code =
          manager->set_configuration(("flood.k" + std::to_string(stored)).c_str(), big.c_str());
        if (code != RTC::RTC_OK)
          {
            break;
          }
      }
    EXPECT_EQ(code, RTC::BAD_PARAMETER);
    // The lower bound guards against a manager that refuses far too early, long before the reply
    // comes near its limit.
    EXPECT_GT(stored, 10);
    EXPECT_LT(stored, 25);
    EXPECT_NE(compd.log().find("refused: the configuration would no longer fit in one reply"),
              std::string::npos);

    // A reply over the limit would reach this program as a CORBA exception. The check is fatal
    // because the lines below read the list.
    SDOPackage::NVList_var all;
    ASSERT_NO_THROW(all = manager->get_configuration()) << compd.log();
    EXPECT_EQ(valueOf(all.in(), "flood.k0"), big);
    // With keys 0 to 23 accepted, stored is 24 and "flood.k24" must be absent: a refused key
    // leaves no trace in the configuration.
    EXPECT_EQ(valueOf(all.in(), "flood.k" + std::to_string(stored)), std::nullopt);
    // Small keys still go in.
    EXPECT_EQ(manager->set_configuration("flood.small", "1"), RTC::RTC_OK);

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  TEST(RemoteManager, AConfigurationFileOverOneAnswerIsCutInTheAnswer)
  {
    // The manager's own file, not remote callers, makes its configuration
    // pass what a default client reads (2 MiB): get_configuration answers
    // the first keys that fit, and says so in the log.
    testkit::TempDir dir;
    std::string text;
    const std::string big(60000, 'v');
    // 40 values of 60,000 bytes make 2,400,000 bytes, more than the 2,097,152 of 2 MiB. At most 34
    // of them fit in one answer (2,040,000 bytes), so the reply has to be cut.
    for (int i = 0; i < 40; ++i)
      {
        text += "file.k" + std::to_string(i) + ": " + big + "\n";
      }
    const std::string file = dir.write("big.conf", text);
    CompdRun compd(true, {"-f", file, "-o", "naming.enable:NO"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    SDOPackage::NVList_var all;
    ASSERT_NO_THROW(all = manager->get_configuration()) << compd.log();
    EXPECT_GT(all->length(), 10u);
    // The cut drops keys from the end and not from within a value: the first key comes back with
    // its full 60,000 bytes.
    EXPECT_EQ(valueOf(all.in(), "file.k0"), big);
    EXPECT_NE(compd.log().find("get_configuration() answers the first "), std::string::npos);
    Vela::ManagerProfile_var profile;
    // The profile carries just the keys under "manager", so the large keys under "file" do not
    // affect it and it must come back as usual.
    ASSERT_NO_THROW(profile = manager->get_profile()) << compd.log();
    EXPECT_EQ(valueOf(profile->properties, "name"), std::optional<std::string>("manager"));

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // The library that holds the address, resolved.
  std::string libraryOf(const void* address)
  {
    Dl_info info;
    // dladdr returns 0 when no loaded object holds the address. The empty string tells the caller
    // so, and the test stops there.
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
      {
        return "";
      }
    // Symbolic links are resolved because the name the loader used may be a link. The directory
    // and file name taken from the result are then those of the real file. canonical throws if the
    // path does not exist.
    return std::filesystem::canonical(info.dli_fname).string();
  }

  TEST(RemoteManager, LoadModuleTakesOnlyUnmappedFilesOnTheLoadPaths)
  {
    // The manager maps the same C library and runtime library as this
    // program.
    const std::string libc = libraryOf(reinterpret_cast<const void*>(&::getpid));
    // The cast to a plain address works because instance is a static member function; a pointer to
    // a non-static member function could not be cast this way.
    const std::string runtime = libraryOf(reinterpret_cast<const void*>(&RTC::Manager::instance));
    ASSERT_FALSE(libc.empty() || runtime.empty());
    // Both helpers split at the last slash. The paths given to them come from canonical and are
    // absolute, so there is a slash to find.
    const auto directoryOf = [](const std::string& path) {
      return path.substr(0, path.rfind('/'));
    };
    const auto nameOf = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };

    testkit::TempDir dir;
    const std::string links = dir.file("links");
    // This directory goes on the load path and holds a link to the C library under another name.
    // The manager can recognise the library only by the file behind the link, not by its name or
    // place.
    ASSERT_EQ(::mkdir(links.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(libc.c_str(), (links + "/libc_link.so").c_str()), 0);
    // A true module with its right init name, but in a directory that is not on the load path:
    // nothing except its place can be the reason for refusing it.
    const std::string copy = dir.file("mm_alpha.so");
    std::filesystem::copy_file(TEST_MODULE_DIR "/mm_alpha.so", copy);
    std::string escape;
    // Adds one "../" for each slash in the module directory, enough to climb to the root, and then
    // the copy's path without its leading slash. For /a/b and /tmp/x/mm_alpha.so this gives
    // "../../tmp/x/mm_alpha.so", a relative path that leaves the load path.
    for (char c : std::string(TEST_MODULE_DIR))
      {
        escape += c == '/' ? "../" : "";
      }
    escape += copy.substr(1);

    // The directories of the two mapped libraries are put on the load path deliberately. Their
    // files are then found and allowed by place, so the refusal must come from their being mapped
    // already.
    CompdRun compd(true, {"-o", "naming.enable:NO", "-o",
                          "manager.modules.load_path:" TEST_MODULE_DIR "," + links + "," +
                            directoryOf(libc) + "," + directoryOf(runtime)});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // Outside the load paths (absolute paths are allowed to the manager
    // itself), or a library the manager has mapped: its constructors would
    // run again, and a function of its own could pass as its init function.
    const std::vector<std::pair<std::string, const char*>> refused = {{copy, "mm_alphaInit"},
                                                                      {escape, "mm_alphaInit"},
                                                                      {"libc_link.so",
                                                                       "libc_linkInit"},
                                                                      {nameOf(libc), "libcInit"},
                                                                      {nameOf(runtime),
                                                                       "libCorbel112Init"}};
    // The init names follow their file names, as "libcInit" does for a file that starts with
    // "libc.", so the form of the name is not what gets these requests refused.
    for (const auto& load : refused)
      {
        EXPECT_NE(manager->load_module(load.first.c_str(), load.second), RTC::RTC_OK) << load.first;
        Vela::ModuleProfileList_var loaded = manager->get_loaded_modules();
        EXPECT_EQ(loaded->length(), 0u) << load.first;
      }
    // The two messages give different reasons, one for the place of the file and one for its being
    // mapped, so each rule is seen to act by itself.
    const std::string log = compd.log();
    EXPECT_NE(log.find("Module " + copy +
                       " refused for a remote caller: "
                       "Path outside the load paths is not allowed"),
              std::string::npos)
      << log;
    EXPECT_NE(log.find("Module libc_link.so refused for a remote caller: "
                       "File mapped by the process already is not a module"),
              std::string::npos)
      << log;

    // The same file name and init function as in the first two refused requests, now found through
    // the load path, are accepted.
    EXPECT_EQ(manager->load_module("mm_alpha.so", "mm_alphaInit"), RTC::RTC_OK);
    Vela::ModuleProfileList_var loaded = manager->get_loaded_modules();
    EXPECT_EQ(loaded->length(), 1u);

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // Components are created and activated by configuration alone; this test sends no request to
  // create one. In both lists the bad entry stands between two good ones, so the last good entry
  // works only if activation goes on past the failure.
  TEST(RemoteManager, ActivationCreatesAndActivatesListedComponents)
  {
    CompdRun compd(true,
                   {"-o", "naming.enable:NO", "-o", "manager.modules.load_path:" TEST_COMP_DIR,
                    "-o", "manager.modules.preload:TestComp.so", "-o",
                    "manager.components.precreate:TestComp, NoSuchType, TestComp", "-o",
                    "manager.components.preactivation:TestComp0, Nobody, TestComp1"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    RTC::RTCList_var comps = manager->get_components();
    // Two of the three listed types exist, so there are two components, TestComp0 and TestComp1.
    // These are the names that the preactivation list counts on.
    ASSERT_EQ(comps->length(), 2u) << compd.log();
    for (CORBA::ULong i = 0; i < comps->length(); ++i)
      {
        RTC::ExecutionContextList_var contexts = comps[i]->get_owned_contexts();
        ASSERT_GT(contexts->length(), 0u);
        // The list owns its references, and a _var takes over what it is given. Without _duplicate
        // the same reference would be released twice.
        RTC::ExecutionContext_var context = RTC::ExecutionContext::_duplicate(contexts[0]);
        RTC::RTObject_var comp = RTC::RTObject::_duplicate(comps[i]);
        // The state changes in the component's execution context, not in the call that asks for
        // it, so the component may still be on its way to ACTIVE_STATE when the manager first
        // answers.
        EXPECT_TRUE(testkit::waitFor(
          [&] { return context->get_component_state(comp.in()) == RTC::ACTIVE_STATE; }))
          << i;
      }
    EXPECT_NE(compd.log().find("preactivation Nobody: no component of that name"),
              std::string::npos)
      << compd.log();

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // Runs the daemon in two roles other than the usual reachable master, each with a fresh name
  // server, and checks from outside what it offers: an address that answers, a reference file and
  // a name.
  TEST(RemoteManager, ServantByRole)
  {
    struct Case
    {
      const char* what;
      bool master;
      std::vector<std::string> options;
      // Whether a reference to the manager can be had at its address; the same value is expected
      // of the reference file.
      bool reachable;
      bool bound;
    };
    const std::vector<Case> cases = {
      {"a manager that is no master answers but is not bound", false, {}, true, false},
      {"no servant with -a", true, {"-a"}, false, false},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        testkit::NameServer ns;
        ASSERT_TRUE(ns.start()) << ns.log();
        std::vector<std::string> options = namingOptions({&ns});
        options.insert(options.end(), c.options.begin(), c.options.end());
        CompdRun compd(c.master, options);
        ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();

        Vela::Manager_var manager = compd.manager();
        // Both sides are booleans, so one check covers both directions: a missing servant where
        // one is due, and a servant where there should be none.
        EXPECT_EQ(!CORBA::is_nil(manager), c.reachable) << compd.log();
        if (!CORBA::is_nil(manager))
          {
            // Only the first case gets here, the one started without the master role.
            EXPECT_FALSE(manager->is_master());
          }
        // The file holds this manager's reference or, without a servant,
        // is left alone.
        EXPECT_EQ(compd.refFile().rfind("IOR:", 0) == 0, c.reachable) << compd.refFile();
        CORBA::Object_var bound = resolve(ns, hostName() + ".host_cxt/manager.mgr");
        EXPECT_EQ(!CORBA::is_nil(bound), c.bound);

        // A signal is used and not shutdown(), because with "-a" there is no servant to send the
        // request to.
        compd.child().signal(SIGINT);
        EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
      }
  }

  // Keys come in two forms, which this test keeps apart: get_profile() gives them relative to the
  // "manager" node, as "is_master", while get_configuration() gives them in full, as
  // "manager.is_master".
  TEST(RemoteManager, ConfigurationProfileAndTheRest)
  {
    CompdRun compd(true, {"-o", "naming.enable:NO"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // The "manager" node, its keys relative to it.
    Vela::ManagerProfile_var profile = manager->get_profile();
    EXPECT_EQ(valueOf(profile->properties, "name"), std::optional<std::string>("manager"));
    EXPECT_EQ(valueOf(profile->properties, "is_master"), std::optional<std::string>("YES"));
    for (CORBA::ULong i = 0; i < profile->properties.length(); ++i)
      {
        // A result of 0 would mean that the name starts with "manager.", that is, that the prefix
        // was not taken off.
        EXPECT_NE(std::string(profile->properties[i].name.in()).rfind("manager.", 0), 0u)
          << profile->properties[i].name.in();
      }

    // Changed and new keys read back through the whole configuration.
    EXPECT_EQ(manager->set_configuration("naming.update.interval", "5.5"), RTC::RTC_OK);
    EXPECT_EQ(manager->set_configuration("tool.added.key", "value"), RTC::RTC_OK);
    SDOPackage::NVList_var config = manager->get_configuration();
    EXPECT_EQ(valueOf(config.in(), "naming.update.interval"), std::optional<std::string>("5.5"));
    EXPECT_EQ(valueOf(config.in(), "tool.added.key"), std::optional<std::string>("value"));
    EXPECT_EQ(valueOf(config.in(), "manager.is_master"), std::optional<std::string>("YES"));

    // fork and restart answer RTC_OK, and the manager must go on as it is: the calls after them
    // use the same reference.
    EXPECT_EQ(manager->fork(), RTC::RTC_OK);
    EXPECT_EQ(manager->restart(), RTC::RTC_OK);
    CORBA::Object_var service = manager->get_service("anything");
    EXPECT_TRUE(CORBA::is_nil(service));

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // A master manager publishing in ns, with the test component's module
  // loaded.
  std::vector<std::string> publishingOptions(const testkit::NameServer& ns,
                                             const std::vector<std::string>& more = {})
  {
    // The naming options come first, then the module options, then the caller's own, so what a
    // test adds stands last on the command line.
    std::vector<std::string> options = namingOptions({&ns});
    options.insert(options.end(), {"-o", "manager.modules.load_path:" TEST_COMP_DIR, "-o",
                                   "manager.modules.preload:TestComp.so"});
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }

  // A master manager with the test component's module loaded; it publishes
  // in a name server of its own or has naming off.
  class TestCompManager : public ::testing::Test
  {
  protected:
    // A failed ASSERT leaves only this function, which must return void for that. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a nil manager
    // or without a daemon.
    void start(bool publish, const std::vector<std::string>& more = {})
    {
      std::vector<std::string> options = {"-o", "naming.enable:NO",
                                          "-o", "manager.modules.load_path:" TEST_COMP_DIR,
                                          "-o", "manager.modules.preload:TestComp.so"};
      // The list is replaced and not extended, since the first one turns naming off. The server is
      // started before the daemon, which is to find it at activation.
      if (publish)
        {
          ASSERT_TRUE(ns.start()) << ns.log();
          options = publishingOptions(ns);
        }
      options.insert(options.end(), more.begin(), more.end());
      m_compd = std::make_unique<CompdRun>(true, options);
      ASSERT_TRUE(m_compd->ready()) << m_compd->child().output() << m_compd->log();
      manager = m_compd->manager();
      ASSERT_FALSE(CORBA::is_nil(manager)) << m_compd->log();
    }
    // Valid only after start() has made the daemon; before that the pointer is null.
    CompdRun& compd() { return *m_compd; }

    // Members are destroyed in reverse order: the reference is released first, then the daemon
    // goes, and the name server it publishes in goes last.
    testkit::NameServer ns;
    std::unique_ptr<CompdRun> m_compd;
    Vela::Manager_var manager;
  };

  // Runs a table of keys through set_configuration and checks each outcome in two ways, by the
  // return code and by what the configuration holds afterwards. The last two rows are accepted,
  // which shows that the manager does not simply refuse everything.
  TEST_F(TestCompManager, RemoteCallerCannotSetFilesProgramsOrNameFormats)
  {
    testkit::TempDir dir;
    const std::string secret = dir.write("secret.conf", "secret.line: 12345\n");
    ASSERT_NO_FATAL_FAILURE(start(false));

    // One byte over the bound of 65536. It serves once as a key and once as a value, and the
    // table's last row has a value of exactly 65536 bytes that must be accepted.
    const std::string big(65537, 'k');
    // One "a" and 64 times ".a" make a key of 65 parts, one more than the 64 allowed, though it is
    // only 129 bytes long.
    std::string deep = "a";
    for (int i = 0; i < 64; ++i)
      {
        deep += ".a";
      }
    struct Case
    {
      std::string key;
      std::string value;
      RTC::ReturnCode_t code;
    };
    const std::vector<Case> cases = {
      {"example.TestComp.config_file", secret, RTC::BAD_PARAMETER},
      {"example.TestComp0.config_file", secret, RTC::BAD_PARAMETER},
      {"config_file", secret, RTC::BAD_PARAMETER},
      {"naming.formats", "${HOME}.host_cxt/%n.rtc", RTC::BAD_PARAMETER},
      {"example.TestComp.naming.formats", "%h.host_cxt/manager.mgr", RTC::BAD_PARAMETER},
      {"manager.naming_formats", "x.mgr", RTC::BAD_PARAMETER},
      {"logger.file_name", secret, RTC::BAD_PARAMETER},
      {"manager.refstring_path", secret, RTC::BAD_PARAMETER},
      {"manager.modules.load_path", "/", RTC::BAD_PARAMETER},
      {"manager.modules.C++.profile_cmd", "/bin/sh", RTC::BAD_PARAMETER},
      {"manager.command", "/bin/sh", RTC::BAD_PARAMETER},
      {big, "v", RTC::BAD_PARAMETER},
      {"tool.big", big, RTC::BAD_PARAMETER},
      {deep, "v", RTC::BAD_PARAMETER},
      {"example.TestComp.conf.default.x", "1", RTC::RTC_OK},
      {"tool.value", std::string(65536, 'v'), RTC::RTC_OK},
    };
    for (const Case& c : cases)
      {
        // Only the first 80 characters of the key go into a failure message, as one key is 65537
        // bytes long.
        EXPECT_EQ(manager->set_configuration(c.key.c_str(), c.value.c_str()), c.code)
          << c.key.substr(0, 80);
      }
    SDOPackage::NVList_var config = manager->get_configuration();
    for (const Case& c : cases)
      {
        // The configuration holds the value exactly when the call was accepted. A key that is
        // absent compares unequal to its value, so a refused key passes whether it is missing or
        // has kept an earlier, different value.
        EXPECT_EQ(valueOf(config.in(), c.key) == c.value, c.code == RTC::RTC_OK)
          << c.key.substr(0, 80);
      }
    const std::string log = compd().log();
    EXPECT_NE(log.find("set_configuration(example.TestComp.config_file) refused"),
              std::string::npos);
    // A long key is logged as its first 64 characters and its size, so a single refused request
    // does not write 64 KiB into the log.
    EXPECT_NE(log.find("set_configuration(" + big.substr(0, 64) + "... (65537 bytes)) refused"),
              std::string::npos);

    // The file was not read into the new component's profile.
    RTC::RTObject_var comp = manager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(comp)) << compd().log();
    RTC::ComponentProfile_var profile = comp->get_component_profile();
    // Had one of the config_file keys been accepted, the new component would have read the file
    // and its line would show up as a property here.
    EXPECT_FALSE(valueOf(profile->properties, "secret.line").has_value());

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd().exitsCleanly()) << compd().child().output();
  }

  TEST_F(TestCompManager, ComponentsAreBoundedInNumber)
  {
    // Each component costs a thread and its memory: a manager holds at
    // most "manager.components.max" of them, which a remote caller cannot
    // lift. A refused creation leaves nothing behind; a deletion makes
    // room again.
    ASSERT_NO_FATAL_FAILURE(start(false, {"-o", "manager.components.max:3"}));
    EXPECT_EQ(manager->set_configuration("manager.components.max", "1000"), RTC::BAD_PARAMETER);
    // Fills the manager to its bound exactly; a nil reference here would mean that the bound is
    // counted one too low.
    for (int i = 0; i < 3; ++i)
      {
        RTC::RTObject_var comp = manager->create_component("TestComp");
        ASSERT_FALSE(CORBA::is_nil(comp)) << i << compd().log();
      }
    RTC::RTObject_var fourth = manager->create_component("TestComp");
    EXPECT_TRUE(CORBA::is_nil(fourth));
    EXPECT_NE(compd().log().find("refused: the manager holds 3 components, the most it may "
                                 "(manager.components.max)."),
              std::string::npos)
      << compd().log();
    RTC::RTCList_var comps = manager->get_components();
    EXPECT_EQ(comps->length(), 3u);

    // The middle component is deleted, so the count has to follow the components that live now and
    // not the number made so far.
    EXPECT_EQ(manager->delete_component("TestComp1"), RTC::RTC_OK);
    RTC::RTObject_var again = manager->create_component("TestComp");
    EXPECT_FALSE(CORBA::is_nil(again)) << compd().log();
    // Assigning to the _var frees the earlier list and takes over the new one.
    comps = manager->get_components();
    EXPECT_EQ(comps->length(), 3u);

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd().exitsCleanly()) << compd().child().output();
  }

  // A creation request sent to a manager: whether a component comes of it,
  // and a text its log then holds (empty: none looked for).
  struct CreationCase
  {
    const char* what;
    std::string request;
    bool created;
    std::string logged;
  };

  // Sends each request; returns the instance names of the components made.
  std::vector<std::string> createEach(Vela::Manager_ptr manager, const CompdRun& compd,
                                      const std::vector<CreationCase>& cases)
  {
    // Names are collected rather than references, because delete_component takes a name. The
    // components themselves live on in the manager when comp releases its reference; removing them
    // is up to the caller.
    std::vector<std::string> created;
    for (const CreationCase& c : cases)
      {
        SCOPED_TRACE(c.what);
        RTC::RTObject_var comp = manager->create_component(c.request.c_str());
        // An unexpected result is recorded but does not end the loop, so the remaining requests
        // are still sent. The trace above names the case in each message.
        EXPECT_EQ(!CORBA::is_nil(comp), c.created);
        if (!CORBA::is_nil(comp))
          {
            RTC::ComponentProfile_var profile = comp->get_component_profile();
            created.push_back(profile->instance_name.in());
          }
        if (!c.logged.empty())
          {
            EXPECT_NE(compd.log().find(c.logged), std::string::npos) << compd.log();
          }
      }
    return created;
  }

  // Two bounds are tried, one on the bytes of a request and one on its parameters, each from just
  // beyond it. The last case has exactly 1024 parameters and must work.
  TEST_F(TestCompManager, CreationRequestsAreBounded)
  {
    ASSERT_NO_FATAL_FAILURE(start(false));

    // Many distinct short keys cost the square of their count to store:
    // a megabyte of them took minutes. Each request here is answered
    // within the test ORB's call time-out.
    const auto pairs = [](int count) {
      // pairs(3) gives "TestComp?k0=v&k1=v&k2=v&". The trailing '&' must not count as a further
      // parameter, or 1024 pairs would be refused.
      std::string request = "TestComp?";
      for (int i = 0; i < count; ++i)
        {
          request += "k" + std::to_string(i) + "=v&";
        }
      return request;
    };
    // The key gets 65 parts, one over the bound. The whole request is short and has a single
    // parameter, so no other bound can be the reason for refusing it.
    std::string deep = "TestComp?a";
    for (int i = 0; i < 64; ++i)
      {
        deep += ".a";
      }
    deep += "=v";
    // The size in the second message is the 11 bytes of "TestComp?k=" plus 65536, which is 65547.
    // The 1025 pairs take only about 7 KB, so that request passes the bound on bytes and is
    // stopped by the one on the count.
    const std::vector<CreationCase> cases = {
      {"a megabyte of short pairs", pairs(100000), false, "Invalid arguments. A request of "},
      {"over 64 KiB", "TestComp?k=" + std::string(65536, 'v'), false,
       "Invalid arguments. A request of 65547 bytes is over the bound of 65536 bytes."},
      {"more than 1024 parameters", pairs(1025), false, "Invalid arguments. More than 1024"},
      {"a key of more than 64 parts", deep, false, "Invalid arguments. More than 1024"},
      {"1024 parameters", pairs(1024), true, ""},
    };
    createEach(manager.in(), compd(), cases);

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd().exitsCleanly()) << compd().child().output();
  }

  bool boundTo(const testkit::NameServer& ns, const std::string& name, CORBA::Object_ptr obj)
  {
    // An unbound name gives nil, which must be ruled out before the call on the reference. obj is
    // only borrowed; the caller keeps it.
    CORBA::Object_var bound = resolve(ns, name);
    return !CORBA::is_nil(bound) && bound->_is_equivalent(obj);
  }

  // Runs call while the name server is stopped (SIGSTOP), then lets it go
  // on. A call that raises (it waited past the test ORB's call time-out)
  // fails the test.
  template <class Call>
  void whileFrozen(testkit::NameServer& ns, Call call)
  {
    // A stopped process keeps its sockets open: the connection stands, but no reply comes. This
    // makes callers wait, unlike a server that has ended, whose port refuses them at once.
    ns.signal(SIGSTOP);
    try
      {
        call();
      }
    catch (const CORBA::SystemException& e)
      {
        // This records a failure without leaving the function, so the server is still woken below.
        ADD_FAILURE() << e._name();
      }
    // The server has to run again before the caller looks up names in it or the fixture takes it
    // down.
    ns.signal(SIGCONT);
  }

  // Components ask for names that belong to others, or for instance names that would reach into
  // other contexts. Afterwards the host's context must hold just the two names that were there
  // before.
  TEST_F(TestCompManager, ComponentNamesTakeNoOtherObjectsNameAndMakeNoContexts)
  {
    ASSERT_NO_FATAL_FAILURE(start(true));
    RTC::RTObject_var first = manager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(first)) << compd().log();

    const std::string host = hostName() + ".host_cxt";
    // In the first three cases the component is created and merely goes without the name it asked
    // for. In the last three the instance name itself is invalid, so no component is made.
    const std::vector<CreationCase> cases = {
      {"the manager's name", "TestComp?naming.formats=%h.host_cxt/manager.mgr", true,
       "Name " + host + "/manager.mgr refused: the name of a component ends in \".rtc\"."},
      {"another component's name", "TestComp?naming.formats=%h.host_cxt/TestComp0.rtc", true,
       "Name " + host +
         "/TestComp0.rtc refused: it is the name of another object of this "
         "process."},
      {"no kind", "TestComp?naming.formats=%h.host_cxt/%n", true,
       "the name of a component ends in \".rtc\""},
      {"an instance name with '/'", "TestComp?instance_name=a/b", false,
       "Invalid instance name \"a/b\" (empty or holding '/'): TestComp not created."},
      {"an instance name that climbs", "TestComp?instance_name=../x", false,
       "Invalid instance name \"../x\""},
      {"an empty instance name", "TestComp?instance_name=", false, "Invalid instance name \"\""},
    };
    // Removing the components made above also tests the clean-up: deleting one that was refused a
    // name must not unbind that name from its real owner.
    for (const std::string& name : createEach(manager.in(), compd(), cases))
      {
        EXPECT_EQ(manager->delete_component(name.c_str()), RTC::RTC_OK) << name;
      }

    // The manager and the first component keep their names, and nothing
    // else was left in the host's context.
    EXPECT_TRUE(boundTo(ns, host + "/manager.mgr", manager.in()));
    EXPECT_TRUE(boundTo(ns, host + "/TestComp0.rtc", first.in()));
    std::vector<std::string> left;
    std::istringstream listing(nameclt(ns, host));
    // The tool's output is taken line by line, one entry to a line, and compared as a whole, so a
    // stray context such as "a" would be noticed as well as a stray object.
    for (std::string line; std::getline(listing, line);)
      {
        left.push_back(line);
      }
    // Sorted so that the order in which the server lists its entries does not matter. The
    // comparison is by bytes, where 'T' comes before 'm'.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"TestComp0.rtc", "manager.mgr"}));

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd().exitsCleanly()) << compd().child().output();
  }

  // Two managers on one host arrive at the same component name. The test follows that name through
  // the second one's attempt to take it, its deletion there, and its release by the owner.
  TEST(RemoteManager, ManagersSharingANameServerKeepTheirOwnNames)
  {
    testkit::NameServer ns;
    ASSERT_TRUE(ns.start()) << ns.log();
    CompdRun first(true, publishingOptions(ns));
    CompdRun second(true, publishingOptions(ns));
    ASSERT_TRUE(first.ready()) << first.child().output() << first.log();
    ASSERT_TRUE(second.ready()) << second.child().output() << second.log();
    Vela::Manager_var firstManager = first.manager();
    Vela::Manager_var secondManager = second.manager();
    ASSERT_FALSE(CORBA::is_nil(firstManager) || CORBA::is_nil(secondManager));

    // Both name their first component TestComp0 under this host; the name
    // stays with the first one's while it lives.
    const std::string host = hostName() + ".host_cxt";
    // The order matters: the first manager must have bound the name before the second one makes
    // its component.
    RTC::RTObject_var mine = firstManager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(mine)) << first.log();
    RTC::RTObject_var theirs = secondManager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(theirs)) << second.log();
    EXPECT_TRUE(boundTo(ns, host + "/TestComp0.rtc", mine.in()));
    EXPECT_NE(second.log().find("Name " + host + "/TestComp0.rtc not bound on corba/" +
                                ns.address() + ": another live object is bound under it"),
              std::string::npos)
      << second.log();
    // The second manager deletes a component of the same name that was never bound. It must not
    // remove the binding on the strength of the name alone.
    EXPECT_EQ(secondManager->delete_component("TestComp0"), RTC::RTC_OK);
    EXPECT_TRUE(boundTo(ns, host + "/TestComp0.rtc", mine.in()));

    // Once the first one is gone, the name is free for the other.
    EXPECT_EQ(firstManager->delete_component("TestComp0"), RTC::RTC_OK);
    // Its number 0 is free again, so the new component is called TestComp0 as well and tries for
    // the same name, which this time has no owner.
    RTC::RTObject_var again = secondManager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(again)) << second.log();
    EXPECT_TRUE(boundTo(ns, host + "/TestComp0.rtc", again.in()));

    for (CompdRun* compd : {&first, &second})
      {
        compd->child().signal(SIGINT);
        EXPECT_TRUE(compd->exitsCleanly()) << compd->child().output();
      }
  }

  TEST_F(TestCompManager, ASecondManagerOnTheSamePortLeavesTheFirstOnesName)
  {
    ASSERT_NO_FATAL_FAILURE(start(true));
    const std::string name = hostName() + ".host_cxt/manager.mgr";
    ASSERT_TRUE(boundTo(ns, name, manager.in()));

    // It cannot listen on the port and gives up.
    CompdRun second(true, namingOptions({&ns}), {}, compd().port());
    const std::optional<int> status = second.child().wait();
    // An empty status means that the second daemon is still running, so there is nothing to decode
    // below.
    ASSERT_TRUE(status.has_value());
    // A non-zero exit code and an end by signal both count as giving up; only a clean exit would
    // be wrong.
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.log();

    // Neither its start nor its failed end may touch the name: binding it again or unbinding it on
    // the way out would both show here.
    EXPECT_TRUE(boundTo(ns, name, manager.in())) << second.log();
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd().exitsCleanly()) << compd().child().output();
  }

  TEST_F(TestCompManager, FrozenNameServerHoldsUpCreationAndShutdownOnlyForAWhile)
  {
    // No ORB-wide call time-out: the naming calls bring their own.
    ASSERT_NO_FATAL_FAILURE(start(true, {"-o", "corba.args:"}));

    // Answered within the test ORB's call time-out: created, not bound;
    // and the manager stops.
    whileFrozen(ns, [&] {
      // Creation has to return a component although its name cannot be bound. Then the signal is
      // sent and the end awaited with the server still stopped, since the removal of names at
      // shutdown runs into the same silence.
      RTC::RTObject_var comp = manager->create_component("TestComp");
      EXPECT_FALSE(CORBA::is_nil(comp)) << compd().log();
      compd().child().signal(SIGINT);
      EXPECT_TRUE(compd().exitsCleanly()) << compd().child().output() << compd().log();
    });
  }

  // A failed unbind must not be forgotten. The manager remembers it after the component is gone
  // and carries it out at a later naming update, here every 0.2 s.
  TEST_F(TestCompManager, UnbindThatFailedIsMadeWhenTheServerIsBack)
  {
    ASSERT_NO_FATAL_FAILURE(start(true, {"-o", "naming.update.interval:0.2"}));
    RTC::RTObject_var comp = manager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(comp)) << compd().log();
    const std::string name = hostName() + ".host_cxt/TestComp0.rtc";
    // Makes sure that the name was there to begin with; otherwise its absence at the end would
    // prove nothing.
    ASSERT_TRUE(boundTo(ns, name, comp.in()));

    // Deleted while the server does not answer (the unbind runs into its
    // call time-out); once it answers again, the name goes.
    whileFrozen(ns, [&] { EXPECT_EQ(manager->delete_component("TestComp0"), RTC::RTC_OK); });
    EXPECT_TRUE(testkit::waitFor([&] {
      CORBA::Object_var obj = resolve(ns, name);
      return CORBA::is_nil(obj);
    }))
      << compd().log();
    // The repeated unbind must take the deleted component's name only and leave the manager's in
    // place.
    EXPECT_TRUE(boundTo(ns, hostName() + ".host_cxt/manager.mgr", manager.in()));

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd().exitsCleanly()) << compd().child().output();
  }

  TEST(RemoteManager, MasterAndSlaveLists)
  {
    CompdRun compd(true, {"-o", "naming.enable:NO"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // Three distinct references per list (a manager is never both master
    // and slave of another); only their text is compared, nothing is
    // called on them.
    auto references = [](const std::string& prefix) {
      // string_to_object only parses the address and contacts nobody. _unchecked_narrow keeps it
      // that way, where _narrow might ask the object for its type, and nothing answers there.
      std::vector<Vela::Manager_var> refs;
      for (const char* key : {"a", "b", "c"})
        {
          const std::string loc = "corbaloc::127.0.0.1:1/" + prefix + key;
          CORBA::Object_var obj = testkit::orb()->string_to_object(loc.c_str());
          refs.push_back(Vela::Manager::_unchecked_narrow(obj.in()));
        }
      return refs;
    };

    // The operations of one list, so that the same steps run for masters and for slaves. get hands
    // over a new list, which the caller has to put in a _var.
    struct List
    {
      const char* what;
      std::function<RTC::ReturnCode_t(Vela::Manager_ptr)> add;
      std::function<RTC::ReturnCode_t(Vela::Manager_ptr)> remove;
      std::function<Vela::ManagerList*()> get;
    };
    const std::vector<List> lists = {
      {"masters", [&](Vela::Manager_ptr m) { return manager->add_master_manager(m); },
       [&](Vela::Manager_ptr m) { return manager->remove_master_manager(m); },
       [&] { return manager->get_master_managers(); }},
      {"slaves", [&](Vela::Manager_ptr m) { return manager->add_slave_manager(m); },
       [&](Vela::Manager_ptr m) { return manager->remove_slave_manager(m); },
       [&] { return manager->get_slave_managers(); }},
    };
    for (const List& list : lists)
      {
        SCOPED_TRACE(list.what);
        const std::vector<Vela::Manager_var> refs = references(list.what);
        for (const Vela::Manager_var& ref : refs)
          {
            EXPECT_EQ(list.add(ref.in()), RTC::RTC_OK);
          }
        // A reference already in the list is a bad parameter, and so is nil. Neither may change
        // the list, or its length would not be 2 below.
        EXPECT_EQ(list.add(refs[1].in()), RTC::BAD_PARAMETER);
        EXPECT_EQ(list.add(Vela::Manager::_nil()), RTC::BAD_PARAMETER);
        EXPECT_EQ(list.remove(refs[1].in()), RTC::RTC_OK);
        // A second removal finds nothing and says so, rather than taking a neighbouring entry.
        EXPECT_EQ(list.remove(refs[1].in()), RTC::BAD_PARAMETER);

        // The middle one gone, the others in their order.
        Vela::ManagerList_var left = list.get();
        ASSERT_EQ(left->length(), 2u);
        // Entries 0 and 2 of the three are left, now at positions 0 and 1.
        EXPECT_TRUE(left[0]->_is_equivalent(refs[0].in()));
        EXPECT_TRUE(left[1]->_is_equivalent(refs[2].in()));
      }
    EXPECT_NE(compd.log().find("Already exists."), std::string::npos);
    EXPECT_NE(compd.log().find("Not found."), std::string::npos);

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // A reference to nothing that answers whose object key is keyBytes long;
  // nothing is ever called on it.
  template <class Interface>
  typename Interface::_ptr_type deadReference(const std::string& tag, std::size_t keyBytes)
  {
    // Pads the tag with 'k' up to keyBytes: "org" and 40000 give 39997 of them. The comparison
    // comes before the subtraction because the sizes are unsigned and would wrap; a tag that is
    // longer already is kept whole.
    const std::string key =
      tag + std::string(keyBytes > tag.size() ? keyBytes - tag.size() : 0, 'k');
    const std::string loc = "corbaloc::127.0.0.1:1/" + key;
    CORBA::Object_var obj = testkit::orb()->string_to_object(loc.c_str());
    // The narrowed reference is a new one that belongs to the caller, who keeps it in a _var; obj
    // releases its own.
    return Interface::_unchecked_narrow(obj.in());
  }

  // Fills each thing that a remote caller can make grow, one after the other and in the same
  // manager, and checks that the growth is either refused or cut in the answer. The getters at the
  // end run with all of it in place.
  TEST(RemoteManager, EveryAnswerFitsAClientWithTheDefaultMessageSize)
  {
    // This program's ORB has omniORB's default message limit (2 MiB); the
    // manager's own is larger. Whatever remote callers fill, every getter
    // must still answer it.
    CompdRun compd(true,
                   {"-o", "naming.enable:NO", "-o", "manager.modules.load_path:" TEST_COMP_DIR});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // The configuration: keys of 60,000 bytes until the manager refuses.
    const std::string big(60000, 'v');
    int keys = 0;
    // The count is tested first, so the loop makes at most 100 calls. keys grows only after an
    // accepted call and so ends as the number of keys stored.
    while (keys < 100 && manager->set_configuration(("fill.k" + std::to_string(keys)).c_str(),
                                                    big.c_str()) == RTC::RTC_OK)
      {
        ++keys;
      }
    // Reaching 100 would mean that the manager never refused.
    EXPECT_LT(keys, 100);
    EXPECT_GT(keys, 10);

    // The lists of masters and of slaves: a reference of 40,000 bytes is
    // refused, and each list takes its most entries of the longest kept.
    struct ManagerListCase
    {
      const char* what;
      std::function<RTC::ReturnCode_t(Vela::Manager_ptr)> add;
      std::function<Vela::ManagerList*()> get;
    };
    const std::vector<ManagerListCase> managerLists = {
      {"masters", [&](Vela::Manager_ptr m) { return manager->add_master_manager(m); },
       [&] { return manager->get_master_managers(); }},
      {"slaves", [&](Vela::Manager_ptr m) { return manager->add_slave_manager(m); },
       [&] { return manager->get_slave_managers(); }},
    };
    for (const ManagerListCase& list : managerLists)
      {
        SCOPED_TRACE(list.what);
        Vela::Manager_var huge = deadReference<Vela::Manager>(list.what, 40000);
        EXPECT_EQ(list.add(huge.in()), RTC::BAD_PARAMETER);
        int added = 0;
        // 70 references are offered and 64 of them taken. The number in the tag makes each one
        // different, so the six refusals come from the bound and not from the check for
        // duplicates.
        for (int i = 0; i < 70; ++i)
          {
            Vela::Manager_var ref =
              deadReference<Vela::Manager>(list.what + std::to_string(i) + "-", 3500);
            added += list.add(ref.in()) == RTC::RTC_OK ? 1 : 0;
          }
        EXPECT_EQ(added, 64);
        Vela::ManagerList_var got;
        ASSERT_NO_THROW(got = list.get()) << compd.log();
        EXPECT_EQ(got->length(), 64u);
      }
    EXPECT_NE(compd.log().find("add_slave_manager() refused: a reference of "), std::string::npos);

    // Components whose profiles are large, more than one answer holds:
    // the list is cut, and says so in the log.
    ASSERT_EQ(manager->load_module("TestComp.so", "TestCompInit"), RTC::RTC_OK) << compd.log();
    // 40 profiles with a parameter of 60,000 bytes each come to 2,400,000 bytes, over the
    // 2,097,152 of the limit, so they cannot all go into one answer.
    const std::string param = "TestComp?big=" + std::string(60000, 'p');
    int created = 0;
    for (; created < 40; ++created)
      {
        RTC::RTObject_var comp = manager->create_component(param.c_str());
        ASSERT_FALSE(CORBA::is_nil(comp)) << created << compd.log();
      }
    RTC::ComponentProfileList_var profiles;
    ASSERT_NO_THROW(profiles = manager->get_component_profiles()) << compd.log();
    EXPECT_GT(profiles->length(), 10u);
    // Fewer than the 40 created is the point here: a full list would not have fitted.
    EXPECT_LT(profiles->length(), 40u);
    EXPECT_NE(compd.log().find("get_component_profiles() answers the first "), std::string::npos);
    RTC::RTCList_var comps;
    ASSERT_NO_THROW(comps = manager->get_components());
    // This list holds references and not profiles, so it is small and must be complete.
    ASSERT_EQ(comps->length(), 40u);

    // A component's organizations: at most 64, one entry for each, none
    // with a reference of 40,000 bytes.
    SDOPackage::Configuration_var config = comps[0]->get_configuration();
    SDOPackage::Organization_var hugeOrg = deadReference<SDOPackage::Organization>("org", 40000);
    EXPECT_THROW(config->add_organization(hugeOrg.in()), SDOPackage::InternalError);
    // Kept in a vector because one of these references is added a second time below.
    std::vector<SDOPackage::Organization_var> orgs;
    for (int i = 0; i < 64; ++i)
      {
        orgs.push_back(
          deadReference<SDOPackage::Organization>("org" + std::to_string(i) + "-", 3500));
        EXPECT_TRUE(config->add_organization(orgs.back().in())) << i;
      }
    // Adding a known organization again succeeds even with the list full, because it takes no new
    // entry; the length stays at 64.
    EXPECT_TRUE(config->add_organization(orgs[3].in()));
    // A short reference, so that only the number of entries can be the reason for refusing it.
    SDOPackage::Organization_var extra = deadReference<SDOPackage::Organization>("extra", 100);
    EXPECT_THROW(config->add_organization(extra.in()), SDOPackage::InternalError);
    SDOPackage::OrganizationList_var listed;
    ASSERT_NO_THROW(listed = comps[0]->get_organizations());
    EXPECT_EQ(listed->length(), 64u);

    // A component's configuration sets: values of 20,000 bytes until the
    // component refuses.
    int sets = 0;
    const std::string value(20000, 's');
    // Each set holds 25 values of 20,000 bytes, 500,000 in all, so four of them come close to 2
    // MiB and a fifth would pass it. The loop is meant to end by the exception, with sets at the
    // number accepted.
    try
      {
        for (; sets < 64; ++sets)
          {
            SDOPackage::ConfigurationSet set;
            // The assignment copies the text, which it must, since the temporary string is gone at
            // the end of the statement.
            set.id = ("fill" + std::to_string(sets)).c_str();
            set.configuration_data.length(25);
            for (CORBA::ULong i = 0; i < set.configuration_data.length(); ++i)
              {
                set.configuration_data[i].name = ("v" + std::to_string(i)).c_str();
                set.configuration_data[i].value <<= value.c_str();
              }
            config->add_configuration_set(set);
          }
      }
    catch (const SDOPackage::InvalidParameter&)
      {
      }
    EXPECT_GT(sets, 1);
    // A value of 64 would mean that the loop ran out without a refusal.
    EXPECT_LT(sets, 64);
    SDOPackage::ConfigurationSetList_var allSets;
    EXPECT_NO_THROW(allSets = config->get_configuration_sets());

    // Every getter answers.
    SDOPackage::NVList_var all;
    ASSERT_NO_THROW(all = manager->get_configuration()) << compd.log();
    EXPECT_EQ(valueOf(all.in(), "fill.k0"), big);
    Vela::ManagerProfile_var profile;
    EXPECT_NO_THROW(profile = manager->get_profile());
    Vela::ModuleProfileList_var modules;
    EXPECT_NO_THROW(modules = manager->get_loaded_modules());
    EXPECT_NO_THROW(modules = manager->get_loadable_modules());
    EXPECT_NO_THROW(modules = manager->get_factory_profiles());
    // The profile that was cut from the list must still be available from its component. The first
    // component also carries the organizations and configuration sets added above.
    for (CORBA::ULong i = 0; i < comps->length(); ++i)
      {
        RTC::ComponentProfile_var one;
        EXPECT_NO_THROW(one = comps[i]->get_component_profile()) << i;
      }

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // The test sets up a shutdown that is bound to hang and checks that the process ends all the
  // same, by itself, with an error code and a message that names what it was waiting for.
  TEST(RemoteManager, AShutdownThatCannotEndEndsTheProcessAfterItsBound)
  {
    CompdRun compd(true,
                   {"-o", "naming.enable:NO", "-o", "manager.modules.load_path:" TEST_MODULE_DIR});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // An init function that never returns holds its request thread, and
    // the ORB's shutdown waits for every request.
    std::thread loader([&compd] {
      try
        {
          // The thread gets a reference of its own, so it shares only compd with the main thread
          // and not the _var there.
          Vela::Manager_var caller = compd.manager();
          caller->load_module("Hanging.so", "HangingInit");
        }
      catch (const CORBA::Exception&)
        {
          // This program's call time-out, or the process ended.
        }
    });
    // Waits until the log shows the load request. If shutdown() came first, there would be no
    // request to hold it up. The check is not fatal, because the thread has to be joined below in
    // either case.
    EXPECT_TRUE(testkit::waitFor(
      [&compd] { return compd.log().find("load_module(Hanging.so") != std::string::npos; }))
      << compd.log();
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);

    // 40 s leaves room beyond the 15 s that the manager gives its own shutdown, and is scaled for
    // slow runs.
    const std::optional<int> status = compd.child().wait(testkit::scaled(std::chrono::seconds(40)));
    // Joined before the next ASSERT, which may leave the test: destroying a thread that is still
    // joinable would end the program. With the daemon gone, the thread's call comes back with an
    // exception.
    loader.join();
    ASSERT_TRUE(status.has_value()) << compd.log();
    // The process must exit by itself with a non-zero code. An end by signal fails this check, and
    // so does a clean exit, which would hide that the shutdown was cut short.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
    EXPECT_NE(compd.log().find("The shutdown has not ended within 15 s: it still waits for ORB."),
              std::string::npos)
      << compd.log();
    // The message has to appear in the process's own output as well as in its log, so someone who
    // sees only the console learns of it too.
    EXPECT_NE(compd.child().output().find("it still waits for ORB."), std::string::npos)
      << compd.child().output();
  }
}
