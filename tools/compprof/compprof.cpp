// compprof: prints the profile of each component type that a module
// registers, as "key: value" lines on standard output, an empty line
// between two types' profiles. It writes no log file.
//
//   compprof ./TestComp.so
//
// The loadable-module listing of a manager runs it on each module file and
// reads the lines back as the module's profile.

#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/detail/LogRecordSink.h>

#include <plinth/Properties.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace
{
  // Settings that keep this manager to itself, whatever the configuration
  // file of the directory says: it only loads one module.
  const char* const kQuietManager[] = {
    "naming.enable:NO",
    "manager.corba_servant:NO",
    "manager.is_master:NO",
    "manager.shutdown_auto:NO",
    "manager.modules.abs_path_allowed:YES",
    "manager.modules.preload:",
    "manager.components.precreate:",
    // No log target at all (an empty file name would mean the default
    // one, a file in the working directory): the error records still go
    // to the sink below, which keeps the first as the reason of a load
    // that fails; the others are dropped.
    "logger.enable:NO",
    "logger.log_level:ERROR",
    "timer.enable:NO",
    "corba.args:",
    "corba.endpoint:",
    "corba.endpoints:127.0.0.1:",
  };

  // The first error record of the load; records come from any thread.
  std::mutex reasonMutex;
  std::string reason;

  std::string typeOf(const plinth::Properties& profile)
  {
    return profile.getProperty("vendor") + ":" + profile.getProperty("category") + ":" +
           profile.getProperty("implementation_id") + ":" + profile.getProperty("version");
  }

  // A value on one line: the reader takes each line as one key.
  std::string oneLine(std::string text)
  {
    for (char& c : text)
      {
        if (c == '\n' || c == '\r')
          {
            c = ' ';
          }
      }
    return text;
  }

  void print(std::FILE* out, const plinth::Properties& profile)
  {
    for (const std::string& key : profile.propertyNames())
      {
        if (key.find_first_of(":\r\n") != std::string::npos)
          {
            continue; // would not read back as this key
          }
        std::fprintf(out, "%s: %s\n", key.c_str(), oneLine(profile.getProperty(key)).c_str());
      }
  }
}

int main(int argc, char** argv)
{
  // Ends with the thread that started it: a manager that dies while it
  // lists modules leaves no profiler behind (its listing kills this one
  // itself otherwise). One whose parent is gone already ends now.
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() != parent)
    {
      return 1;
    }
  const char* const usage =
    "Usage: compprof <module file>\n"
    "Loads the component module, runs its init function and prints the profile\n"
    "of each component type it registers, one \"key: value\" line per key.\n"
    "Exit status: 0 when a type was printed, 1 when the module could not be\n"
    "loaded or registered no type, 2 for a wrong command line.\n";
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))
    {
      std::fputs(usage, stdout);
      return 0;
    }
  if (argc != 2 || argv[1][0] == '\0')
    {
      std::fputs(usage, stderr);
      return 2;
    }
  std::string path = argv[1];
  if (path[0] != '/')
    {
      // Loaded by absolute path: the manager's load paths play no part.
      std::vector<char> cwd(4096);
      if (::getcwd(cwd.data(), cwd.size()) == nullptr)
        {
          std::perror("compprof: getcwd");
          return 1;
        }
      path = std::string(cwd.data()) + "/" + path;
    }

  // Standard output carries the profile alone: what the manager or the
  // module prints meanwhile goes to standard error.
  std::fflush(stdout);
  const int profileFd = ::dup(1);
  if (profileFd < 0 || ::dup2(2, 1) < 0)
    {
      std::perror("compprof: dup");
      return 1;
    }
  std::FILE* profileOut = ::fdopen(profileFd, "w");
  if (profileOut == nullptr)
    {
      std::perror("compprof: fdopen");
      return 1;
    }

  std::vector<std::string> args = {argv[0]};
  for (const char* setting : kQuietManager)
    {
      args.push_back("-o");
      args.push_back(setting);
    }
  std::vector<char*> managerArgv;
  for (std::string& arg : args)
    {
      managerArgv.push_back(arg.data());
    }
  managerArgv.push_back(nullptr);
  RTC::Manager* manager = RTC::Manager::init(static_cast<int>(args.size()), managerArgv.data());
  // The first error of the load is its reason: the loader's message, or
  // the init function that is missing. The log buffer keeps its targets
  // to the end of the process, so the sink is never deleted.
  manager->getLogStreamBuf().addStream(
    new RTC::LogRecordSink(RTC::Logger::ERROR,
                           [](const std::string&, const std::string& message) {
                             std::lock_guard<std::mutex> guard(reasonMutex);
                             if (reason.empty())
                               {
                                 reason = message;
                               }
                           }),
    false);

  std::set<std::string> before;
  for (const plinth::Properties& profile : manager->getFactoryProfiles())
    {
      before.insert(typeOf(profile));
    }

  {
    std::lock_guard<std::mutex> guard(reasonMutex);
    reason.clear();
  }
  int status = 0;
  if (!manager->load(path.c_str(), ""))
    {
      std::lock_guard<std::mutex> guard(reasonMutex);
      std::fprintf(stderr, "compprof: %s could not be loaded: %s\n", argv[1],
                   reason.empty() ? "its init function failed" : reason.c_str());
      status = 1;
    }
  else
    {
      bool printed = false;
      for (const plinth::Properties& profile : manager->getFactoryProfiles())
        {
          if (before.count(typeOf(profile)) == 0)
            {
              // An empty line ends one type's profile before the next.
              if (printed)
                {
                  std::fputc('\n', profileOut);
                }
              print(profileOut, profile);
              printed = true;
            }
        }
      if (!printed)
        {
          std::fprintf(stderr, "compprof: %s registered no component type\n", argv[1]);
          status = 1;
        }
    }
  if (std::fclose(profileOut) != 0)
    {
      status = 1;
    }
  manager->shutdown();
  return status;
}
