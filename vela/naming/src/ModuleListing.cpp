// Listing the modules that could be loaded: a profiler program prints the
// profile of each module file, and the profiles are kept while their files
// are there.

#include <vela/detail/ModuleManager.h>

#include <plinth/FileList.h>
#include <plinth/Guard.h>
#include <plinth/Process.h>
#include <plinth/StringUtil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/wait.h>

namespace RTC
{
  namespace
  {
    // A profiler loads the module and runs its init function: a module
    // that hangs there, or prints without end, must not hold the listing
    // (and the request thread that asked for it) for ever.
    const std::chrono::milliseconds kProfilerTimeout(10000);
    const std::size_t kProfileMaxOutput = 1 << 20;
    // The whole listing, however many modules there are: it answers a
    // remote request, whose callers wait 10 s by default. A module whose
    // profile is not in by then is left out of this listing (and not
    // remembered, so a later one tries it again).
    const std::chrono::milliseconds kListingBound(8000);
    // Profilers that run at once: each is a process that starts an ORB.
    const std::size_t kProfilersAtOnce = 4;

    // What identifies a module file: its canonical path, so that two
    // directory texts that reach one file ("./" and the same directory
    // written absolute, a symbolic link) list it once. The text itself
    // when the file cannot be resolved.
    std::string fileIdentity(const std::string& path)
    {
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) != nullptr)
        {
          return resolved;
        }
      return path;
    }

    // The profiles that the profiler's output describes, one per
    // component type, in order: an empty line ends a profile. A line is a
    // key, a ':' and a value, both trimmed of blanks and tabs; further ':'
    // belong to the value; a line without ':' or with an empty key says
    // nothing. Lines of any length, the last one with or without its line
    // end.
    std::vector<plinth::Properties> readProfiles(const std::string& output)
    {
      std::vector<plinth::Properties> profiles(1);
      std::string::size_type start = 0;
      while (start < output.size())
        {
          std::string::size_type end = output.find('\n', start);
          if (end == std::string::npos)
            {
              end = output.size();
            }
          const std::string line = output.substr(start, end - start);
          start = end + 1;
          if (line.empty() || line == "\r")
            {
              if (!profiles.back().propertyNames().empty())
                {
                  profiles.emplace_back();
                }
              continue;
            }
          const std::string::size_type colon = line.find(':');
          if (colon == std::string::npos)
            {
              continue;
            }
          std::string key = line.substr(0, colon);
          std::string value = line.substr(colon + 1);
          plinth::eraseBothEndsBlank(key);
          plinth::eraseBothEndsBlank(value);
          if (!key.empty())
            {
              profiles.back().setProperty(key, value);
            }
        }
      return profiles;
    }

    // Set while listings are closed (the manager shuts down): a listing
    // that runs stops its profilers, and a new one profiles nothing.
    std::atomic<bool> g_listingsClosed{false};
  }

  void ModuleManager::closeListings()
  {
    g_listingsClosed.store(true);
  }

  void ModuleManager::openListings()
  {
    g_listingsClosed.store(false);
  }

  bool ModuleManager::listingsClosed()
  {
    return g_listingsClosed.load();
  }

  std::vector<plinth::Properties> ModuleManager::getLoadableModules()
  {
    // The bound holds from the call on: waiting for another listing and
    // collecting the files count as much as profiling.
    const auto deadline =
      m_listingDeadline ? *m_listingDeadline : std::chrono::steady_clock::now() + kListingBound;
    // The general load paths are copied first: the listing lock is never
    // held while m_operationMutex is awaited (an init function, which runs
    // under that one, may list modules).
    std::vector<std::string> loadPath;
    {
      plinth::Guard<plinth::Mutex> guard(m_operationMutex);
      loadPath = m_loadPath;
    }
    if (listingsClosed())
      {
        RTC_WARN(m_logger, "Module listing refused: the manager is shutting down.");
        return {};
      }
    std::unique_lock<std::timed_mutex> listing(m_listingMutex, deadline);
    if (!listing.owns_lock())
      {
        RTC_WARN(m_logger,
                 "Module listing waited its %d ms for another listing: the last listing's "
                 "answer is given.",
                 static_cast<int>(kListingBound.count()));
        std::lock_guard<std::mutex> answer(m_answerMutex);
        return m_lastAnswer;
      }
    // A listing that waited for this one's lock while the shutdown began.
    if (listingsClosed())
      {
        RTC_WARN(m_logger, "Module listing refused: the manager is shutting down.");
        return {};
      }
    m_listingLoadPath = loadPath;
    m_listingDeadline = deadline;
    RTC_TRACE(m_logger, "getLoadableModules()");

    const std::string languages = setting("manager.supported_languages");
    RTC_DEBUG(m_logger, "langs: %s", languages.c_str());
    for (const std::string& lang : plinth::split(languages, ","))
      {
        std::vector<std::string> modules;
        getModuleList(lang, modules);
        RTC_DEBUG(m_logger, "%s: %d new module files", lang.c_str(),
                  static_cast<int>(modules.size()));

        std::vector<plinth::Properties> modprops;
        getModuleProfiles(lang, modules, modprops);
        RTC_DEBUG(m_logger, "Modile profile size: %d (newly founded modules)",
                  static_cast<int>(modprops.size()));
        m_modprofs.insert(m_modprofs.end(), modprops.begin(), modprops.end());
      }
    m_listingDeadline.reset();
    RTC_DEBUG(m_logger, "Modile profile size: %d", static_cast<int>(m_modprofs.size()));

    removeInvalidModules();
    RTC_DEBUG(m_logger, "Modile profile size: %d (invalid mod-profiles deleted)",
              static_cast<int>(m_modprofs.size()));
    {
      std::lock_guard<std::mutex> answer(m_answerMutex);
      m_lastAnswer = m_modprofs;
    }
    return m_modprofs;
  }

  bool ModuleManager::listingOver() const
  {
    return listingsClosed() ||
           (m_listingDeadline && std::chrono::steady_clock::now() >= *m_listingDeadline);
  }

  std::unordered_set<std::string> ModuleManager::cachedFiles() const
  {
    std::unordered_set<std::string> files;
    for (const plinth::Properties& profile : m_modprofs)
      {
        const std::string path = profile.getProperty("module_file_path");
        files.insert(path);
        files.insert(fileIdentity(path));
      }
    return files;
  }

  void ModuleManager::getModuleList(const std::string& lang, std::vector<std::string>& modules)
  {
    const std::string node = "manager.modules." + lang;
    std::vector<std::string> paths = plinth::split(setting(node + ".load_paths"), ",");
    paths.insert(paths.end(), m_listingLoadPath.begin(), m_listingLoadPath.end());
    const std::vector<std::string> suffixes = plinth::split(setting(node + ".suffixes"), ",");
    RTC_DEBUG(m_logger, "suffixes: %s", plinth::flatten(suffixes).c_str());

    // Each file is resolved once, and looked up in a set: the cost grows
    // with the number of files, not with its square.
    std::unordered_set<std::string> seen = cachedFiles();
    for (const std::string& path : modules)
      {
        seen.insert(path);
        seen.insert(fileIdentity(path));
      }
    for (const std::string& path : paths)
      {
        if (path.empty())
          {
            RTC_WARN(m_logger, "Given load path is empty");
            continue;
          }
        RTC_DEBUG(m_logger, "Module load path: %s", path.c_str());

        std::vector<std::string> names;
        for (const std::string& suffix : suffixes)
          {
            const std::string pattern = "*." + suffix;
            const std::vector<std::string> found = plinth::filelist(path.c_str(), pattern.c_str());
            RTC_DEBUG(m_logger, "File list (path:%s, ext:%s): %d files", path.c_str(),
                      suffix.c_str(), static_cast<int>(found.size()));
            names.insert(names.end(), found.begin(), found.end());
          }

        const std::string dir = path.back() == '/' ? path : path + "/";
        for (const std::string& name : names)
          {
            if (listingOver())
              {
                RTC_WARN(m_logger, "Module files of %s were not all collected: %s.", path.c_str(),
                         listingsClosed() ? "the manager is shutting down"
                                          : "the listing ran over its bound");
                return;
              }
            addNewFile(dir + name, modules, seen);
          }
      }
  }

  void ModuleManager::addNewFile(const std::string& fpath, std::vector<std::string>& modules)
  {
    std::unordered_set<std::string> seen = cachedFiles();
    for (const std::string& path : modules)
      {
        seen.insert(path);
        seen.insert(fileIdentity(path));
      }
    addNewFile(fpath, modules, seen);
  }

  void ModuleManager::addNewFile(const std::string& fpath, std::vector<std::string>& modules,
                                 std::unordered_set<std::string>& seen)
  {
    // Cached, or reached again through another directory in this listing.
    const std::string identity = fileIdentity(fpath);
    if (seen.count(fpath) != 0 || seen.count(identity) != 0)
      {
        RTC_DEBUG(m_logger, "Module %s already listed or cached.", fpath.c_str());
        return;
      }
    seen.insert(fpath);
    seen.insert(identity);
    RTC_DEBUG(m_logger, "New module: %s", fpath.c_str());
    modules.push_back(fpath);
  }

  void ModuleManager::getModuleProfiles(const std::string& lang,
                                        const std::vector<std::string>& modules,
                                        std::vector<plinth::Properties>& modprops)
  {
    if (modules.empty())
      {
        return;
      }
    // The program and any fixed arguments of its own; the module path is
    // one more argument, passed as it stands.
    const std::string command = setting("manager.modules." + lang + ".profile_cmd");
    const std::vector<std::string> words = plinth::split(command, " ", true);
    if (words.empty())
      {
        RTC_WARN(m_logger,
                 "No profiler for %s modules (manager.modules.%s.profile_cmd is empty): "
                 "not listed.",
                 lang.c_str(), lang.c_str());
        return;
      }

    // The profiler of the package is beside the running program when it
    // was installed with it, whatever PATH holds.
    std::vector<std::string> program = words;
    program.front() = plinth::find_program(program.front());

    // Several profilers run at once, all within one bound; the results are
    // then read in the modules' order, on this thread.
    const auto deadline =
      m_listingDeadline ? *m_listingDeadline : std::chrono::steady_clock::now() + kListingBound;
    // Each element is written by the one thread that took its index.
    struct Profiling
    {
      plinth::ProcessOutput run;
      std::chrono::milliseconds limit{0}; // zero: not run, the bound had passed
    };
    std::vector<Profiling> runs(modules.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i = next++; i < modules.size(); i = next++)
        {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0 || listingsClosed())
            {
              return;
            }
          std::vector<std::string> argv = program;
          argv.push_back(modules[i]);
          runs[i].limit = std::min(left, kProfilerTimeout);
          // Killed at its bound, and at once when the manager shuts
          // down: no profiler outlives the manager.
          runs[i].run = plinth::run_program(argv, runs[i].limit, kProfileMaxOutput,
                                            &ModuleManager::listingsClosed);
        }
    };
    {
      std::vector<std::thread> profilers;
      for (std::size_t n = 1; n < std::min(kProfilersAtOnce, modules.size()); ++n)
        {
          try
            {
              profilers.emplace_back(work);
            }
          catch (const std::system_error&)
            {
              break; // fewer at once; this thread profiles the rest
            }
        }
      work();
      for (std::thread& profiler : profilers)
        {
          profiler.join();
        }
    }

    for (std::size_t i = 0; i < modules.size(); ++i)
      {
        const std::string& path = modules[i];
        const plinth::ProcessOutput& run = runs[i].run;
        if (listingsClosed())
          {
            RTC_WARN(m_logger, "Module %s was not profiled: the manager is shutting down.",
                     path.c_str());
            continue;
          }
        if (runs[i].limit.count() == 0)
          {
            RTC_WARN(m_logger, "Module %s was not profiled: the listing ran over its %d ms.",
                     path.c_str(), static_cast<int>(kListingBound.count()));
            continue;
          }
        if (!run.started)
          {
            // The terminal gets the short word it always had; the log says
            // what was run, and where the module lies.
            std::cerr << "popen faild" << std::endl;
            const std::string::size_type slash = path.find_last_of('/');
            const std::string folder = slash == std::string::npos ? std::string(".")
                                       : slash == 0               ? std::string("/")
                                                                  : path.substr(0, slash);
            RTC_ERROR(m_logger,
                      "Profiler \"%s\" (manager.modules.%s.profile_cmd: \"%s\") could not be "
                      "started on the module %s of the folder %s: no such program, or not "
                      "executable. Not listed.",
                      program.front().c_str(), lang.c_str(), command.c_str(), path.c_str(),
                      folder.c_str());
            continue;
          }
        RTC_DEBUG(m_logger, "compprof cmd sub process done.");
        if (!run.finished)
          {
            RTC_WARN(m_logger,
                     "Profiler %s on %s was stopped: it ran over %d ms or wrote over %d "
                     "bytes.",
                     words.front().c_str(), path.c_str(), static_cast<int>(runs[i].limit.count()),
                     static_cast<int>(kProfileMaxOutput));
            continue;
          }
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
          {
            RTC_DEBUG(m_logger, "Profiler %s on %s ended with status %d.", words.front().c_str(),
                      path.c_str(), run.status);
          }

        // One entry per component type the file provides, each with the
        // keys a single type's entry has.
        for (plinth::Properties& profile : readProfiles(run.output))
          {
            if (profile.getProperty("implementation_id").empty())
              {
                continue;
              }
            profile.setProperty("module_file_name", plinth::basename(path.c_str()));
            profile.setProperty("module_file_path", path);
            modprops.push_back(profile);
          }
      }
  }

  void ModuleManager::removeInvalidModules()
  {
    m_modprofs.erase(std::remove_if(m_modprofs.begin(), m_modprofs.end(),
                                    [this](const plinth::Properties& profile) {
                                      return !fileExist(profile.getProperty("module_file_path"));
                                    }),
                     m_modprofs.end());
  }
}
