// Loading a module for a caller from outside the process. Opening a shared
// library runs its constructors, and any function of a library the process
// has mapped already (the C library's "abort", "exit", "pause") would pass
// as that library's own init function: so the file is checked before
// anything is opened, and only files on the load paths that are not mapped
// yet (or are loaded modules) pass.

#include <vela/detail/ModuleManager.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include <unistd.h>

namespace RTC
{
  namespace
  {
    namespace fs = std::filesystem;

    // The path with every symbolic link, "." and ".." resolved; empty when
    // it does not resolve.
    fs::path resolved(const fs::path& path)
    {
      std::error_code error;
      fs::path real = fs::canonical(path, error);
      return error ? fs::path() : real;
    }

    // Whether the resolved path lies below the resolved directory.
    bool isWithin(const fs::path& path, const fs::path& dir)
    {
      const auto mismatch = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
      return mismatch.first == dir.end() && mismatch.second != path.end();
    }

    // Whether two paths name one file (device and inode, so that a hard
    // link or another mount of it is the same file).
    bool sameFile(const fs::path& a, const fs::path& b)
    {
      std::error_code error;
      return fs::equivalent(a, b, error) && !error;
    }

    // Every file the process has mapped (its program, the libraries the
    // loader brought in, the modules, any file mapped for its data), from
    // the kernel's list; false when that cannot be read.
    bool mappedFiles(std::set<std::string>& files)
    {
      std::ifstream maps("/proc/self/maps");
      if (!maps.is_open())
        {
          return false;
        }
      // Each line: address, permissions, offset, device, inode, then the
      // file's path (none for anonymous memory, "[...]" for the kernel's).
      // No field before the path holds a '/'.
      std::string line;
      while (std::getline(maps, line))
        {
          const std::string::size_type slash = line.find('/');
          if (slash != std::string::npos)
            {
              files.insert(line.substr(slash));
            }
        }
      return true;
    }
  }

  bool ModuleManager::canBeInitName(const std::string& name)
  {
    // A C identifier: a mangled C++ name (a template's destructor that a
    // module exports by accident) starts with "_Z", and would be called
    // with the manager as its "this".
    static const std::string tail = "Init";
    if (name.size() <= tail.size() || name.size() > 256 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0 || name[0] == '_' ||
        (name[0] >= '0' && name[0] <= '9'))
      {
        return false;
      }
    return std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
  }

  std::string ModuleManager::loadFromRemote(const std::string& file_name,
                                            const std::string& init_func)
  {
    // Held over the check and the load: the load paths and the table the
    // check read stay as they are until the file is opened.
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    RTC_TRACE(m_logger, "loadFromRemote(fname = %s, init_func = %s)", file_name.c_str(),
              init_func.c_str());
    // Checked before the file is looked at: nothing is opened or called
    // for a name that cannot be an init function.
    if (!canBeInitName(init_func))
      {
        RTC_ERROR(m_logger,
                  "Init function %.256s refused for a remote caller: an init function is a C "
                  "name that ends in \"Init\" and does not begin with \"_\".",
                  init_func.c_str());
        throw NotAllowedOperation("Not an init function name: " + init_func.substr(0, 256));
      }
    checkRemoteFile(file_name);
    return load(file_name, init_func);
  }

  void ModuleManager::checkRemoteFile(const std::string& file_name)
  {
    // An empty name and a URL open nothing: load refuses them.
    if (file_name.empty() || plinth::isURL(file_name))
      {
        return;
      }
    const auto refuse = [&](const std::string& reason) {
      RTC_ERROR(m_logger, "Module %s refused for a remote caller: %s", file_name.c_str(),
                reason.c_str());
      throw NotAllowedOperation(reason);
    };

    // The file load will open: the name itself when absolute, otherwise
    // the first load path that holds something of that name that findFile
    // would take. Found by its status alone: opening a FIFO to see whether
    // it can be read would wait for a writer.
    fs::path candidate;
    std::error_code error;
    if (plinth::isAbsolutePath(file_name))
      {
        candidate = file_name;
      }
    else
      {
        for (const std::string& dir : m_loadPath)
          {
            const std::string path = dir + "/" + file_name;
            const fs::file_status status = fs::status(path, error);
            if (fs::exists(status) &&
                (!fs::is_regular_file(status) || ::access(path.c_str(), R_OK) == 0))
              {
                candidate = path;
                break;
              }
          }
      }
    if (candidate.empty() || !fs::exists(fs::status(candidate, error)))
      {
        refuse("No such module on the load paths");
      }
    if (!fs::is_regular_file(fs::status(candidate, error)))
      {
        refuse("Not a regular file");
      }

    const fs::path real = resolved(candidate);
    const bool onLoadPath =
      !real.empty() &&
      std::any_of(m_loadPath.begin(), m_loadPath.end(), [&](const std::string& dir) {
        const fs::path realDir = resolved(dir + "/");
        return !realDir.empty() && isWithin(real, realDir);
      });
    if (!onLoadPath)
      {
        refuse("Path outside the load paths is not allowed");
      }

    // A library the process has mapped already (the C library, the
    // runtime library, the ORB) is no module, whatever path reaches it. A
    // loaded module may be loaded again.
    std::set<std::string> mapped;
    if (!mappedFiles(mapped))
      {
        refuse("The files mapped by the process cannot be listed");
      }
    const bool isMapped = std::any_of(mapped.begin(), mapped.end(), [&](const std::string& file) {
      return sameFile(real, file);
    });
    if (isMapped)
      {
        const std::vector<DLLEntity*> modules = m_modules.getObjects();
        const bool isModule = std::any_of(modules.begin(), modules.end(), [&](DLLEntity* module) {
          return sameFile(real, module->properties.getProperty("file_path"));
        });
        if (!isModule)
          {
            refuse("File mapped by the process already is not a module");
          }
      }
  }
}
