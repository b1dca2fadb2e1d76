// The module manager: resolving module names, its errors, recording each
// module under its path, init functions called with the manager, unloading
// by exact path, and libraries really released.

#include <vela/detail/BufferBase.h>
#include <vela/detail/DefaultConfiguration.h>

#include <plinth/Properties.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/TempDir.h>

#include "ModuleTestManager.h"

namespace
{
  using moduletest::kModuleDir;
  using moduletest::mapped;
  using RTC::ModuleManager;

  const std::string kAlphaPath = kModuleDir + "/mm_alpha.so";
  const std::string kBetaPath = kModuleDir + "/mm_beta.so";
  //! mm_alpha's code linked by file, without the package's compile flags.
  const std::string kPlainPath = kModuleDir + "/mm_plain.so";
  // The test modules' directory (".../modules") reached from within itself.
  const std::string climbing = "../modules/mm_alpha.so";

  // Callers tell the two families apart (the manager reports Error by its
  // reason, the NotFound leaves by their names).
  static_assert(
    std::is_base_of<ModuleManager::Error, ModuleManager::InvalidArguments>::value &&
      std::is_base_of<ModuleManager::Error, ModuleManager::InvalidOperation>::value &&
      std::is_base_of<ModuleManager::Error, ModuleManager::NotAllowedOperation>::value &&
      std::is_base_of<ModuleManager::NotFound, ModuleManager::FileNotFound>::value &&
      std::is_base_of<ModuleManager::NotFound, ModuleManager::ModuleNotFound>::value &&
      std::is_base_of<ModuleManager::NotFound, ModuleManager::SymbolNotFound>::value &&
      !std::is_base_of<ModuleManager::Error, ModuleManager::NotFound>::value &&
      !std::is_base_of<ModuleManager::NotFound, ModuleManager::Error>::value,
    "two unrelated exception families");

  // What an operation raised: the exact exception type and its text.
  struct Outcome
  {
    std::string kind;
    std::string text;
  };

  template <typename Operation>
  Outcome outcomeOf(Operation operation)
  {
    try
      {
        operation();
        return {"nothing", ""};
      }
    catch (const ModuleManager::InvalidArguments& e)
      {
        return {"InvalidArguments", e.reason};
      }
    catch (const ModuleManager::InvalidOperation& e)
      {
        return {"InvalidOperation", e.reason};
      }
    catch (const ModuleManager::NotAllowedOperation& e)
      {
        return {"NotAllowedOperation", e.reason};
      }
    catch (const ModuleManager::Error& e)
      {
        return {"Error", e.reason};
      }
    catch (const ModuleManager::FileNotFound& e)
      {
        return {"FileNotFound", e.name};
      }
    catch (const ModuleManager::ModuleNotFound& e)
      {
        return {"ModuleNotFound", e.name};
      }
    catch (const ModuleManager::SymbolNotFound& e)
      {
        return {"SymbolNotFound", e.name};
      }
    catch (const ModuleManager::NotFound& e)
      {
        return {"NotFound", e.name};
      }
  }

  // The records written to the manager's log since the watch was made.
  class LogWatch
  {
  public:
    LogWatch() : m_start(all().size()) {}
    std::string since() const { return all().substr(m_start); }
    // The message texts of the ERROR records since the watch was made.
    std::vector<std::string> errors() const
    {
      std::vector<std::string> found;
      const std::string text = since();
      const std::string label = " ERROR: ModuleManager: \x1b[0m";
      for (std::string::size_type pos = text.find(label); pos != std::string::npos;
           pos = text.find(label, pos + 1))
        {
          const std::string::size_type begin = pos + label.size();
          found.push_back(text.substr(begin, text.find('\n', begin) - begin));
        }
      return found;
    }

  private:
    static std::string all()
    {
      return testkit::readFile(moduletest::ManagerEnvironment::logPath());
    }
    std::string::size_type m_start;
  };

  std::vector<std::string> filePaths(const std::vector<plinth::Properties>& modules)
  {
    std::vector<std::string> paths;
    for (const plinth::Properties& module : modules)
      {
        EXPECT_EQ(module.propertyNames(), std::vector<std::string>{"file_path"});
        paths.push_back(module.getProperty("file_path"));
      }
    return paths;
  }

  // A module manager of its own over a configuration made from the
  // manager's defaults, the test modules' directory as load path, and the
  // keys a test sets.
  class ModuleManagerTest : public ::testing::Test
  {
  protected:
    using Keys = std::vector<std::pair<std::string, std::string>>;

    std::unique_ptr<ModuleManager> make(const Keys& keys = {})
    {
      m_config = std::make_unique<plinth::Properties>(manager_defaults);
      (*m_config)["manager.modules.load_path"] = kModuleDir;
      for (const auto& key : keys)
        {
          (*m_config)[key.first] = key.second;
        }
      return std::make_unique<ModuleManager>(*m_config);
    }

    std::unique_ptr<plinth::Properties> m_config;
    testkit::TempDir m_dir;
  };

  TEST_F(ModuleManagerTest, LoadErrors)
  {
    const std::string missing = m_dir.file("missing.so");
    const std::string notLibrary = m_dir.write("not_a_library.so", "no ELF here\n");
    const Keys absOff = {{"manager.modules.abs_path_allowed", "NO"}};
    struct Case
    {
      const char* what;
      Keys keys;
      std::string name;
      std::string init; // empty: load without an init function
      std::string kind;
      std::string text;
      std::string logged; // the ERROR record written; empty: none
      std::vector<std::string> loaded;
    };
    const std::vector<Case> cases = {
      {"empty name", {}, "", "", "InvalidArguments", "Invalid file name.", "", {}},
      {"empty name with an init function",
       {},
       "",
       "mm_alphaInit",
       "InvalidArguments",
       "Invalid file name.",
       "",
       {}},
      {"URL, downloads not allowed",
       {},
       "http://host/mm_alpha.so",
       "",
       "NotAllowedOperation",
       "Downloading module is not allowed.",
       "Downloading module is not allowed.",
       {}},
      {"URL, downloads allowed",
       {{"manager.modules.download_allowed", "yes"}},
       "ftp://host/mm_alpha.so",
       "",
       "NotFound",
       "Not implemented.",
       "",
       {}},
      {"absolute path, not allowed",
       absOff,
       kAlphaPath,
       "",
       "NotAllowedOperation",
       "Absolute path is not allowed",
       "Absolute path is not allowed",
       {}},
      {"absolute path, a switch that is neither word stays off",
       {{"manager.modules.abs_path_allowed", "off"}},
       kAlphaPath,
       "mm_alphaInit",
       "NotAllowedOperation",
       "Absolute path is not allowed",
       "Absolute path is not allowed",
       {}},
      {"drive path with backslashes is absolute",
       absOff,
       "C:\\modules\\mm_alpha.so",
       "",
       "NotAllowedOperation",
       "Absolute path is not allowed",
       "Absolute path is not allowed",
       {}},
      {"drive path with slashes is relative",
       absOff,
       "C:/modules/mm_alpha.so",
       "",
       "InvalidArguments",
       "Invalid file name.",
       "Invalid file name: Empty file name.",
       {}},
      {"relative name on no load path",
       {},
       "mm_missing.so",
       "",
       "InvalidArguments",
       "Invalid file name.",
       "Invalid file name: Empty file name. No module mm_missing.so in the load paths: " +
         kModuleDir,
       {}},
      {"climbing out of the load paths",
       absOff,
       climbing,
       "",
       "NotAllowedOperation",
       "Path outside the load paths is not allowed",
       "Path outside the load paths is not allowed: " + climbing,
       {}},
      {"absolute path to a missing file",
       {},
       missing,
       "",
       "FileNotFound",
       missing,
       "Module file not found: " + missing,
       {}},
      {"not a library",
       {},
       notLibrary,
       "mm_alphaInit",
       "Error",
       "DLL open failed.",
       "Module file " + notLibrary + " load failed: ",
       {}},
      {"init function not exported",
       {},
       "mm_alpha.so",
       "NoSuchInit",
       "SymbolNotFound",
       "NoSuchInit",
       "Specified symbol NoSuchInit not found.",
       {}},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ModuleManager> modules = make(c.keys);
        const int calls = moduletest::initCalls("mm_alpha");
        const LogWatch log;
        const Outcome outcome = outcomeOf([&] {
          if (c.init.empty())
            {
              modules->load(c.name);
            }
          else
            {
              modules->load(c.name, c.init);
            }
        });
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        const std::vector<std::string> errors = log.errors();
        if (c.logged.empty())
          {
            EXPECT_TRUE(errors.empty()) << log.since();
          }
        else
          {
            ASSERT_FALSE(errors.empty()) << log.since();
            // The loader's reason follows the text of a failed open.
            EXPECT_EQ(errors[0].substr(0, c.logged.size()), c.logged);
          }
        EXPECT_EQ(filePaths(modules->getLoadedModules()), c.loaded);
        EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls);
      }
    EXPECT_FALSE(mapped(kAlphaPath));
  }

  TEST_F(ModuleManagerTest, ClimbingOutIsAllowedWithAbsolutePaths)
  {
    std::unique_ptr<ModuleManager> modules = make({{"manager.modules.abs_path_allowed", "yes"}});
    EXPECT_EQ(modules->load(climbing), kModuleDir + "/" + climbing);
  }

  // The library that holds the address, resolved.
  std::string libraryOf(const void* address)
  {
    Dl_info info;
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
      {
        return "";
      }
    return std::filesystem::canonical(info.dli_fname).string();
  }

  std::string directoryOf(const std::string& path)
  {
    return path.substr(0, path.rfind('/'));
  }

  std::string fileNameOf(const std::string& path)
  {
    return path.substr(path.rfind('/') + 1);
  }

  // mm_alpha.so's bytes, changed by edit (the ELF header and section
  // headers of a 64-bit shared object).
  std::string editedAlpha(const std::function<void(std::string&)>& edit)
  {
    std::ifstream in(kAlphaPath, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    edit(image);
    return image;
  }

  Elf64_Ehdr& headerOf(std::string& image)
  {
    return *reinterpret_cast<Elf64_Ehdr*>(&image[0]);
  }

  // The section header of the dynamic symbol table.
  Elf64_Shdr& dynamicSymbolsOf(std::string& image)
  {
    Elf64_Ehdr& header = headerOf(image);
    auto* sections = reinterpret_cast<Elf64_Shdr*>(&image[header.e_shoff]);
    for (int i = 0; i < header.e_shnum; ++i)
      {
        if (sections[i].sh_type == SHT_DYNSYM)
          {
            return sections[i];
          }
      }
    throw std::runtime_error("no dynamic symbol table");
  }

  // The program headers of an image.
  Elf64_Phdr* segmentsOf(std::string& image)
  {
    return reinterpret_cast<Elf64_Phdr*>(&image[headerOf(image).e_phoff]);
  }

  // The program header of the dynamic segment.
  Elf64_Phdr& dynamicSegmentOf(std::string& image)
  {
    Elf64_Phdr* segments = segmentsOf(image);
    for (int i = 0; i < headerOf(image).e_phnum; ++i)
      {
        if (segments[i].p_type == PT_DYNAMIC)
          {
            return segments[i];
          }
      }
    throw std::runtime_error("no dynamic segment");
  }

  TEST_F(ModuleManagerTest, ARemoteCallerOpensNoModuleThatDoesNotDefineTheInitFunction)
  {
    // The init function is looked for in the file's own symbol table
    // before the file is opened: a module opened for a wrong name would
    // run its constructors, and may stay mapped. Files whose tables are
    // malformed are refused without being opened.
    const std::string dir = m_dir.file("odd");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const auto put = [&](const std::string& name, const std::string& bytes) {
      std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    };
    put("alpha_copy.so", editedAlpha([](std::string&) {}));
    put("empty.so", "");
    put("garbage.so", std::string(4096, 'x'));
    put("truncated.so", editedAlpha([](std::string& image) { image.resize(100); }));
    put("far_sections.so",
        editedAlpha([](std::string& image) { headerOf(image).e_shoff = ~Elf64_Off(0) - 8; }));
    put("many_sections.so", editedAlpha([](std::string& image) {
          headerOf(image).e_shnum = 65535;
          headerOf(image).e_shoff = image.size() - 64;
        }));
    put("far_symbols.so", editedAlpha([](std::string& image) {
          dynamicSymbolsOf(image).sh_offset = ~Elf64_Off(0) - 8;
        }));
    put("huge_symbols.so", editedAlpha([](std::string& image) {
          dynamicSymbolsOf(image).sh_size = ~Elf64_Xword(0) / 2;
        }));
    put("far_names.so",
        editedAlpha([](std::string& image) { dynamicSymbolsOf(image).sh_link = 60000; }));
    put("odd_entries.so",
        editedAlpha([](std::string& image) { dynamicSymbolsOf(image).sh_entsize = 7; }));
    // What the loader reads: the program headers and the dynamic segment.
    put("far_segments.so",
        editedAlpha([](std::string& image) { headerOf(image).e_phoff = ~Elf64_Off(0) - 8; }));
    put("many_segments.so", editedAlpha([](std::string& image) {
          headerOf(image).e_phnum = 65535;
          headerOf(image).e_phoff = image.size() - 64;
        }));
    put("no_dynamic.so",
        editedAlpha([](std::string& image) { dynamicSegmentOf(image).p_type = PT_NULL; }));
    put("huge_dynamic.so", editedAlpha([](std::string& image) {
          dynamicSegmentOf(image).p_filesz = ~Elf64_Xword(0) / 2;
        }));
    put("far_dynamic.so", editedAlpha([](std::string& image) {
          dynamicSegmentOf(image).p_vaddr = ~Elf64_Addr(0) - 8;
        }));
    put("other_machine.so",
        editedAlpha([](std::string& image) { headerOf(image).e_machine = EM_AARCH64; }));
    put("no_sections.so", editedAlpha([](std::string& image) {
          headerOf(image).e_shoff = 0;
          headerOf(image).e_shnum = 0;
          headerOf(image).e_shstrndx = 0;
        }));
    put("other_class.so",
        editedAlpha([](std::string& image) { headerOf(image).e_ident[EI_CLASS] = ELFCLASS32; }));
    put("executable.so", editedAlpha([](std::string& image) { headerOf(image).e_type = ET_EXEC; }));

    const std::string unreadable = "The module's dynamic symbol table cannot be read";
    struct Case
    {
      std::string name;
      std::string init;
      std::string kind;
      std::string text;
      std::string logged;
    };
    const auto refused = [&](const std::string& name) {
      return Case{name, "mm_alphaInit", "NotAllowedOperation", unreadable,
                  "Module " + name +
                    " refused for a remote caller: its dynamic symbol table "
                    "cannot be read."};
    };
    const auto undefined = [](const std::string& init) {
      return Case{"alpha_copy.so", init, "SymbolNotFound", init,
                  "Init function " + init +
                    " is not a function module alpha_copy.so defines: the module is not opened."};
    };
    const std::vector<Case> cases = {
      undefined("NoSuchInit"),
      undefined("mm_betaInit"),
      undefined("mm_alphaDataInit"),
      refused("empty.so"),
      refused("garbage.so"),
      refused("truncated.so"),
      refused("far_segments.so"),
      refused("many_segments.so"),
      refused("no_dynamic.so"),
      refused("huge_dynamic.so"),
      refused("far_dynamic.so"),
      refused("other_class.so"),
      refused("executable.so"),
      {"other_machine.so", "mm_alphaInit", "NotAllowedOperation",
       "The module is built for another machine",
       "Module other_machine.so refused for a remote caller: it is built for another machine."},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name + " " + c.init);
        std::unique_ptr<ModuleManager> modules = make({{"manager.modules.load_path", dir}});
        const int calls = moduletest::initCalls("mm_alpha");
        const LogWatch log;
        const Outcome outcome = outcomeOf([&] { modules->loadFromRemote(c.name, c.init); });
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(log.errors(), std::vector<std::string>{c.logged});
        EXPECT_TRUE(modules->getLoadedModules().empty());
        EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls);
        EXPECT_FALSE(mapped(dir + "/" + c.name));
      }

    // The file's own init function loads; so does a module whose section
    // headers are gone or broken: the loader never reads them.
    for (const std::string name :
         {"alpha_copy.so", "no_sections.so", "far_sections.so", "many_sections.so",
          "far_symbols.so", "huge_symbols.so", "far_names.so", "odd_entries.so"})
      {
        SCOPED_TRACE(name);
        std::unique_ptr<ModuleManager> modules = make({{"manager.modules.load_path", dir}});
        const int calls = moduletest::initCalls("mm_alpha");
        EXPECT_EQ(outcomeOf([&] { modules->loadFromRemote(name, "mm_alphaInit"); }).kind,
                  "nothing");
        EXPECT_EQ(filePaths(modules->getLoadedModules()),
                  std::vector<std::string>{dir + "/" + name});
        EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls + 1);
        modules->unloadAll();
      }
  }

  TEST_F(ModuleManagerTest, ARemoteCallerLoadsTheFileItCheckedAndFindsNamesAsTheLoaderDoes)
  {
    // An init function that exists only as "mm_versionedInit@VERS_1" (not
    // the default version): no plain lookup finds it, so the module is
    // refused before it is opened, and its constructor never runs.
    ASSERT_EQ(::getenv("VELA_TEST_VERSIONED_OPENED"), nullptr);
    {
      std::unique_ptr<ModuleManager> modules = make();
      const Outcome outcome =
        outcomeOf([&] { modules->loadFromRemote("mm_versioned.so", "mm_versionedInit"); });
      EXPECT_EQ(outcome.kind, "SymbolNotFound");
      EXPECT_EQ(outcome.text, "mm_versionedInit");
      EXPECT_EQ(::getenv("VELA_TEST_VERSIONED_OPENED"), nullptr);
      EXPECT_FALSE(mapped(kModuleDir + "/mm_versioned.so"));
    }

    // Two modules loaded one after the other through the same descriptor
    // number each load their own file; the first stays loaded and records
    // its own factories' code.
    const std::string dir = m_dir.file("two");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    std::filesystem::copy_file(kAlphaPath, dir + "/mm_alpha.so");
    std::filesystem::copy_file(kBetaPath, dir + "/mm_beta.so");
    std::unique_ptr<ModuleManager> modules = make({{"manager.modules.load_path", dir}});
    const int alpha = moduletest::initCalls("mm_alpha");
    const int beta = moduletest::initCalls("mm_beta");
    EXPECT_EQ(modules->loadFromRemote("mm_alpha.so", "mm_alphaInit"), dir + "/mm_alpha.so");
    EXPECT_EQ(modules->loadFromRemote("mm_beta.so", "mm_betaInit"), dir + "/mm_beta.so");
    EXPECT_EQ(modules->loadFromRemote("mm_alpha.so", "mm_alphaInit"), dir + "/mm_alpha.so");
    EXPECT_EQ(moduletest::initCalls("mm_alpha"), alpha + 2);
    EXPECT_EQ(moduletest::initCalls("mm_beta"), beta + 1);
    EXPECT_EQ(filePaths(modules->getLoadedModules()),
              (std::vector<std::string>{dir + "/mm_alpha.so", dir + "/mm_beta.so"}));
    EXPECT_TRUE(ModuleManager::addressInFile(modules->symbol(dir + "/mm_beta.so", "mm_betaInit"),
                                             dir + "/mm_beta.so"));
    EXPECT_FALSE(ModuleManager::addressInFile(modules->symbol(dir + "/mm_beta.so", "mm_betaInit"),
                                              dir + "/mm_alpha.so"));

    // The file that loads is the one that was checked: a module renamed
    // over the checked name once it is open is not what runs (here the
    // whole check and load run on one descriptor, so a rename after the
    // load changes nothing that was loaded).
    ASSERT_EQ(::rename((dir + "/mm_beta.so").c_str(), (dir + "/renamed.so").c_str()), 0);
    EXPECT_TRUE(ModuleManager::addressInFile(modules->symbol(dir + "/mm_beta.so", "mm_betaInit"),
                                             dir + "/renamed.so"));
    modules->unloadAll();
    EXPECT_FALSE(mapped(dir + "/renamed.so"));
    EXPECT_FALSE(mapped(dir + "/mm_alpha.so"));
  }

  TEST_F(ModuleManagerTest, ARemoteCallerLoadsOnlyModulesOnTheLoadPaths)
  {
    // The libraries every manager has mapped: loaded, their constructors
    // would run again, and any of their functions ("abort", "pause") would
    // pass as their own init function.
    const std::string libc = libraryOf(reinterpret_cast<const void*>(&::getpid));
    const std::string runtime = libraryOf(reinterpret_cast<const void*>(&RTC::Manager::instance));
    const std::string orb = libraryOf(reinterpret_cast<const void*>(&CORBA::ORB_init));
    ASSERT_FALSE(libc.empty() || runtime.empty() || orb.empty());

    // A load path of links and oddities, and a copy of a module outside
    // every load path.
    const std::string links = m_dir.file("links");
    const std::string outside = m_dir.file("outside");
    ASSERT_EQ(::mkdir(links.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    const std::string copy = outside + "/mm_alpha.so";
    std::filesystem::copy_file(kAlphaPath, copy);
    ASSERT_EQ(::symlink(libc.c_str(), (links + "/libc_link.so").c_str()), 0);
    ASSERT_EQ(::symlink(copy.c_str(), (links + "/copy_link.so").c_str()), 0);
    ASSERT_EQ(::mkfifo((links + "/fifo.so").c_str(), 0600), 0);
    // From the module directory up to the root, then down to the copy.
    std::string escape;
    for (char c : kModuleDir)
      {
        escape += c == '/' ? "../" : "";
      }
    escape += copy.substr(1);

    const std::string mapped = "File mapped by the process already is not a module";
    const std::string outsideText = "Path outside the load paths is not allowed";
    struct Case
    {
      std::string loadPath;
      std::string name;
      std::string init;
      std::string text;
    };
    const std::string withLinks = links + "," + kModuleDir;
    const std::vector<Case> cases = {
      {withLinks, copy, "mm_alphaInit", outsideText},
      {withLinks, escape, "mm_alphaInit", outsideText},
      {withLinks, "copy_link.so", "mm_alphaInit", outsideText},
      {withLinks, "libc_link.so", "libc_linkInit", outsideText},
      {withLinks + "," + directoryOf(libc), "libc_link.so", "libc_linkInit", mapped},
      {withLinks + "," + directoryOf(libc), "libc_link.so", "gnu_get_libc_versionInit", mapped},
      {directoryOf(libc), fileNameOf(libc), "libcInit", mapped},
      {directoryOf(runtime), fileNameOf(runtime), "libCorbel112Init", mapped},
      {directoryOf(orb), fileNameOf(orb), "libomniORB4Init", mapped},
      {"/", libc.substr(1), "libcInit", mapped},
      {withLinks, "fifo.so", "mm_alphaInit", "Not a regular file"},
      {withLinks, "links", "mm_alphaInit", "No such module on the load paths"},
      {withLinks, "missing.so", "mm_alphaInit", "No such module on the load paths"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name + " along " + c.loadPath);
        std::unique_ptr<ModuleManager> modules = make({{"manager.modules.load_path", c.loadPath}});
        const int calls = moduletest::initCalls("mm_alpha");
        const LogWatch log;
        const Outcome outcome = outcomeOf([&] { modules->loadFromRemote(c.name, c.init); });
        EXPECT_EQ(outcome.kind, "NotAllowedOperation");
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(log.errors(), std::vector<std::string>{
                                  "Module " + c.name + " refused for a remote caller: " + c.text});
        EXPECT_TRUE(modules->getLoadedModules().empty());
        EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls);
      }
    EXPECT_FALSE(moduletest::mapped(copy));

    // A name that cannot be an init function is refused before the file is
    // looked at, whatever file it names: a C library function, a mangled
    // C++ name, a name with "_" first, one that does not end in "Init".
    for (const std::string& init :
         {std::string("abort"), std::string("_ZNSt15basic_stringbufIcSt11char_traitsIcESaIcEED0Ev"),
          std::string("_mm_alphaInit"), std::string("mm_alphaInit "), std::string("mm_alpha"),
          std::string("9Init"), std::string("Init"), std::string(300, 'a') + "Init"})
      {
        SCOPED_TRACE(init);
        std::unique_ptr<ModuleManager> modules = make();
        const int calls = moduletest::initCalls("mm_alpha");
        const LogWatch log;
        const Outcome outcome = outcomeOf([&] { modules->loadFromRemote("mm_alpha.so", init); });
        EXPECT_EQ(outcome.kind, "NotAllowedOperation");
        EXPECT_EQ(outcome.text, "Not an init function name: " + init.substr(0, 256));
        EXPECT_EQ(log.errors().size(), 1u);
        EXPECT_TRUE(modules->getLoadedModules().empty());
        EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls);
        EXPECT_FALSE(ModuleManager::canBeInitName(init));
      }
    for (const char* init : {"mm_alphaInit", "FrameTapInit", "a_1Init"})
      {
        EXPECT_TRUE(ModuleManager::canBeInitName(init)) << init;
      }

    // A module on the load paths loads, and again once it is mapped; so
    // does its absolute path, unless absolute paths are off.
    std::unique_ptr<ModuleManager> modules = make();
    const int calls = moduletest::initCalls("mm_alpha");
    EXPECT_EQ(modules->loadFromRemote("mm_alpha.so", "mm_alphaInit"), kAlphaPath);
    EXPECT_EQ(modules->loadFromRemote("mm_alpha.so", "mm_alphaInit"), kAlphaPath);
    EXPECT_EQ(modules->loadFromRemote(kAlphaPath, "mm_alphaInit"), kAlphaPath);
    EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls + 3);
    EXPECT_EQ(filePaths(modules->getLoadedModules()), std::vector<std::string>{kAlphaPath});
    // (Mapped while a module manager of its own holds it: not a module of
    // the next one.)
    modules.reset();
    std::unique_ptr<ModuleManager> absOff = make({{"manager.modules.abs_path_allowed", "NO"}});
    EXPECT_EQ(outcomeOf([&] { absOff->loadFromRemote(kAlphaPath, "mm_alphaInit"); }).text,
              "Absolute path is not allowed");

    // Callers inside the process keep the setting: absolute paths and
    // climbing out are theirs while it is on.
    std::unique_ptr<ModuleManager> local = make();
    EXPECT_EQ(local->load(copy), copy);
    EXPECT_EQ(local->load(escape), kModuleDir + "/" + escape);
  }

  TEST(ManagerModules, TheManagersModuleManagerLoadsAlongItsLoadPathAndPassesItself)
  {
    ModuleManager& modules = moduletest::ManagerPeek::moduleManager();
    const int calls = moduletest::initCalls("mm_alpha");

    EXPECT_EQ(modules.load("mm_alpha.so", "mm_alphaInit"), kAlphaPath);
    EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls + 1);
    EXPECT_EQ(moduletest::initManager("mm_alpha"), moduletest::address(&RTC::Manager::instance()));
    EXPECT_EQ(filePaths(modules.getLoadedModules()), std::vector<std::string>{kAlphaPath});
    EXPECT_TRUE(mapped(kAlphaPath));

    modules.unload(kAlphaPath);
    EXPECT_TRUE(modules.getLoadedModules().empty());
    EXPECT_FALSE(mapped(kAlphaPath));
  }

  // A module manager made with a host calls init functions with that host
  // and reads the listing's keys through the reader it was given, with no
  // process host registered (the manager's registration is put back after).
  TEST_F(ModuleManagerTest, InitFunctionsGetTheHostTheModuleManagerWasMadeWith)
  {
    make();
    RTC::Manager& host = RTC::Manager::instance();
    std::vector<std::string> read;
    ModuleManager modules(*m_config, &host, [&read](const std::string& key) {
      read.push_back(key);
      return std::string();
    });
    ModuleManager::setProcessHost(nullptr, {});
    struct Restore
    {
      ~Restore()
      {
        RTC::Manager& manager = RTC::Manager::instance();
        ModuleManager::setProcessHost(&manager, [&manager](const std::string& key) {
          return manager.configValue(key);
        });
      }
    } restore;
    host.getConfig()["module_test.mm_alpha.manager"] = "";
    const int calls = moduletest::initCalls("mm_alpha");

    EXPECT_EQ(modules.load("mm_alpha.so", "mm_alphaInit"), kAlphaPath);
    EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls + 1);
    EXPECT_EQ(moduletest::initManager("mm_alpha"), moduletest::address(&host));
    modules.unload(kAlphaPath);

    modules.getLoadableModules();
    EXPECT_NE(std::find(read.begin(), read.end(), "manager.supported_languages"), read.end());
  }

  // A module's build flags are its own: built without the package's forced
  // include, with hidden visibility, it loads, its init function runs, and
  // the data path's buffer factory it reaches is the process's one (not a
  // hidden copy of its own, which no connection would look in).
  TEST_F(ModuleManagerTest, AModuleBuiltWithoutThePackagesFlagsLoads)
  {
    std::unique_ptr<ModuleManager> modules = make();
    const int calls = moduletest::initCalls("mm_plain");
    const LogWatch log;
    EXPECT_EQ(modules->load("mm_plain.so", "mm_plainInit"), kPlainPath);
    EXPECT_TRUE(log.errors().empty()) << log.since();
    EXPECT_EQ(moduletest::initCalls("mm_plain"), calls + 1);
    EXPECT_EQ(RTC::Manager::instance().getConfig()["module_test.mm_plain.buffer_factory"],
              moduletest::address(&RTC::CdrBufferFactory::instance()));
    modules->unload(kPlainPath);
    EXPECT_FALSE(mapped(kPlainPath));
  }

  TEST_F(ModuleManagerTest, LoadingTwiceRecordsOnceAndCallsInitAgain)
  {
    std::unique_ptr<ModuleManager> modules = make();
    const int calls = moduletest::initCalls("mm_alpha");

    EXPECT_EQ(modules->load("mm_alpha.so", "mm_alphaInit"), kAlphaPath);
    const LogWatch log;
    EXPECT_EQ(modules->load("mm_alpha.so", "mm_alphaInit"), kAlphaPath);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Module registration failed: " + kAlphaPath});
    EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls + 2);
    EXPECT_EQ(filePaths(modules->getLoadedModules()), std::vector<std::string>{kAlphaPath});

    // One unload releases the library for good: the second load's handle
    // went with its refused record.
    modules->unload(kAlphaPath);
    EXPECT_FALSE(mapped(kAlphaPath));
  }

  TEST_F(ModuleManagerTest, LoadedModulesInLoadOrderAndUnloadAll)
  {
    std::unique_ptr<ModuleManager> modules = make();
    EXPECT_EQ(modules->load("mm_beta.so"), kBetaPath);
    EXPECT_EQ(modules->load("mm_alpha.so", "mm_alphaInit"), kAlphaPath);
    EXPECT_EQ(filePaths(modules->getLoadedModules()),
              (std::vector<std::string>{kBetaPath, kAlphaPath}));

    modules->unloadAll();
    EXPECT_TRUE(modules->getLoadedModules().empty());
    EXPECT_FALSE(mapped(kAlphaPath));
    EXPECT_FALSE(mapped(kBetaPath));
    const Outcome again = outcomeOf([&] { modules->unload(kBetaPath); });
    EXPECT_EQ(again.kind, "NotFound");
    EXPECT_EQ(again.text, kBetaPath);
  }

  TEST_F(ModuleManagerTest, DestructionUnloadsEveryModule)
  {
    {
      std::unique_ptr<ModuleManager> modules = make();
      modules->load("mm_alpha.so");
      modules->load("mm_beta.so");
    }
    EXPECT_FALSE(mapped(kAlphaPath));
    EXPECT_FALSE(mapped(kBetaPath));
  }

  TEST_F(ModuleManagerTest, UnloadTakesTheExactRecordedPath)
  {
    std::unique_ptr<ModuleManager> modules =
      make({{"manager.modules.load_path", kModuleDir + "/"}});
    const std::string viaLoadPath = modules->load("mm_alpha.so");
    EXPECT_EQ(viaLoadPath, kModuleDir + "//mm_alpha.so");
    // The same file under another text is another record.
    EXPECT_EQ(modules->load(kAlphaPath), kAlphaPath);
    EXPECT_EQ(filePaths(modules->getLoadedModules()),
              (std::vector<std::string>{viaLoadPath, kAlphaPath}));

    for (const std::string& unknown : {std::string("mm_alpha.so"), m_dir.file("mm_alpha.so")})
      {
        const Outcome outcome = outcomeOf([&] { modules->unload(unknown); });
        EXPECT_EQ(outcome.kind, "NotFound");
        EXPECT_EQ(outcome.text, unknown);
      }

    modules->unload(viaLoadPath);
    EXPECT_EQ(filePaths(modules->getLoadedModules()), std::vector<std::string>{kAlphaPath});
    EXPECT_TRUE(mapped(kAlphaPath));
    modules->unload(kAlphaPath);
    EXPECT_FALSE(mapped(kAlphaPath));
  }

  TEST_F(ModuleManagerTest, SymbolOfARecordedModule)
  {
    std::unique_ptr<ModuleManager> modules = make();
    const std::string path = modules->load("mm_alpha.so");
    EXPECT_NE(modules->symbol(path, "mm_alphaInit"), nullptr);

    const Outcome unknown = outcomeOf([&] { modules->symbol("mm_alpha.so", "mm_alphaInit"); });
    EXPECT_EQ(unknown.kind, "ModuleNotFound");
    EXPECT_EQ(unknown.text, "mm_alpha.so");
    const Outcome missing = outcomeOf([&] { modules->symbol(path, "mm_betaInit"); });
    EXPECT_EQ(missing.kind, "SymbolNotFound");
    EXPECT_EQ(missing.text, "mm_betaInit");
  }

  TEST_F(ModuleManagerTest, OnlyAFunctionOfTheModuleItselfRunsAsItsInitFunction)
  {
    // Each of these is refused before anything is called, and the module
    // that this load brought in goes again. The C library's functions would
    // end the process, run a shell or hang it; ForExternTest is a harmless
    // function of a library every module links.
    struct Case
    {
      std::string init;
      std::string kind;
      std::string logged;
    };
    const std::vector<Case> cases = {
      {"abort", "SymbolNotFound", "Init function abort is not a function of module "},
      {"exit", "SymbolNotFound", "Init function exit is not a function of module "},
      {"system", "SymbolNotFound", "Init function system is not a function of module "},
      {"pause", "SymbolNotFound", "Init function pause is not a function of module "},
      {"ForExternTest", "SymbolNotFound",
       "Init function ForExternTest is not a function of module "},
      {"mm_alphaData", "SymbolNotFound", "Init function mm_alphaData is not a function of module "},
      {"NoSuchInit", "SymbolNotFound", "Specified symbol NoSuchInit not found."},
      {"mm_alphaFailingInit", "runtime_error", ""},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.init);
        std::unique_ptr<ModuleManager> modules = make();
        const LogWatch log;
        std::string kind;
        try
          {
            kind = outcomeOf([&] { modules->load("mm_alpha.so", c.init); }).kind;
          }
        catch (const std::runtime_error&)
          {
            kind = "runtime_error";
          }
        EXPECT_EQ(kind, c.kind);
        const std::vector<std::string> errors = log.errors();
        ASSERT_FALSE(errors.empty());
        if (!c.logged.empty())
          {
            EXPECT_EQ(errors.front().substr(0, c.logged.size()), c.logged);
          }
        EXPECT_NE(log.since().find("Module " + kAlphaPath + " is unloaded again"),
                  std::string::npos);
        EXPECT_TRUE(modules->getLoadedModules().empty());
        EXPECT_FALSE(mapped(kAlphaPath));
      }
  }

  TEST_F(ModuleManagerTest, AFailedInitLeavesAModuleLoadedEarlierLoaded)
  {
    std::unique_ptr<ModuleManager> modules = make();
    EXPECT_EQ(modules->load("mm_alpha.so", "mm_alphaInit"), kAlphaPath);
    EXPECT_THROW(modules->load("mm_alpha.so", "mm_alphaFailingInit"), std::runtime_error);
    EXPECT_EQ(outcomeOf([&] { modules->load("mm_alpha.so", "abort"); }).kind, "SymbolNotFound");
    EXPECT_EQ(filePaths(modules->getLoadedModules()), std::vector<std::string>{kAlphaPath});
    EXPECT_TRUE(mapped(kAlphaPath));
  }

  TEST_F(ModuleManagerTest, LoadPaths)
  {
    // Read once at construction: pieces trimmed, searched in order.
    std::unique_ptr<ModuleManager> modules =
      make({{"manager.modules.load_path", " " + m_dir.path() + " ,\t" + kModuleDir + " "}});
    m_dir.write("mm_alpha.so", "a file of the same name, earlier on the path\n");
    (*m_config)["manager.modules.load_path"] = "";
    EXPECT_EQ(modules->load("mm_beta.so"), kBetaPath);
    const Outcome shadowed = outcomeOf([&] { modules->load("mm_alpha.so"); });
    EXPECT_EQ(shadowed.kind, "Error");

    modules->setLoadpath({m_dir.file("nowhere")});
    EXPECT_EQ(outcomeOf([&] { modules->load("mm_beta.so"); }).kind, "InvalidArguments");
    modules->addLoadpath({m_dir.file("elsewhere"), kModuleDir});
    EXPECT_EQ(modules->load("mm_alpha.so"), kAlphaPath);
  }

  TEST_F(ModuleManagerTest, FindFile)
  {
    std::unique_ptr<ModuleManager> modules = make();
    const std::string a = m_dir.file("a");
    const std::string b = m_dir.file("b");
    ASSERT_EQ(::mkdir(a.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);
    m_dir.write("a/both.so", "");
    m_dir.write("b/both.so", "");
    m_dir.write("b/only_b.so", "");
    struct Case
    {
      std::string name;
      std::vector<std::string> dirs;
      std::string found;
    };
    const std::vector<Case> cases = {
      {"both.so", {a, b}, a + "/both.so"},
      {"only_b.so", {a, b}, b + "/only_b.so"},
      {"only_b.so", {b + "/"}, b + "//only_b.so"},
      {"none.so", {a, b}, ""},
      {"both.so", {}, ""},
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(modules->findFile(c.name, c.dirs), c.found) << c.name;
      }
    EXPECT_TRUE(modules->fileExist(b + "/only_b.so"));
    EXPECT_FALSE(modules->fileExist(a + "/only_b.so"));
  }

  TEST_F(ModuleManagerTest, InitFuncName)
  {
    struct Case
    {
      std::string prefix;
      std::string suffix;
      std::string path;
      std::string name;
    };
    const std::vector<Case> cases = {
      {"", "Init", "./lib/FrameTap.so", "FrameTap.soInit"},
      {"", "", "./FrameTap.so", "FrameTap.so"},
      {"pre_", "_post", "a/b/", "pre_b_post"},
    };
    for (const Case& c : cases)
      {
        std::unique_ptr<ModuleManager> modules =
          make({{"manager.modules.init_func_prefix", c.prefix},
                {"manager.modules.init_func_suffix", c.suffix}});
        EXPECT_EQ(modules->getInitFuncName(c.path), c.name) << c.path;
      }
  }
}
