// A manager process for the naming tests (one manager per process).
//
//   naming_probe <working directory> [manager options...]
//
// It initialises the manager with the options, runs the ORB on its own
// thread and then carries out commands, one per file "cmd.1", "cmd.2", ...
// that the test writes into the working directory:
//
//   bind <name>     a new component (or the one bound under <name> before)
//                   bound under <name> through the manager's naming manager;
//                   prints "ior <name> <reference>"
//   unbind <name>   unbinds <name>
//   stop            deletes the components, shuts the manager down, exits
//
// After each command it prints "probe: done <n>". "probe: ready" means the
// manager is set up.

#include <vela/DataFlowComponentBase.h>
#include <vela/Manager.h>
#include <vela/detail/NamingManager.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testkit/ProbeMain.h>

namespace
{
  class ProbeComponent : public RTC::DataFlowComponentBase
  {
  public:
    using RTC::DataFlowComponentBase::DataFlowComponentBase;
  };

  // The manager's naming manager, which only the manager's own steps reach.
  struct NamingAccess : RTC::Manager
  {
    static std::shared_ptr<RTC::NamingManager> of(RTC::Manager& manager)
    {
      return (manager.*(&NamingAccess::namingManager))();
    }
  };

  using testkit::say;

  // The next command, or "" when none came within a minute.
  std::string nextCommand(int n)
  {
    const std::string path = "cmd." + std::to_string(n);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline)
      {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line))
          {
            return line;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    return "";
  }
}

int main(int argc, char** argv)
{
  std::vector<char*> args = testkit::enterProbeDir(argc, argv, 1);
  if (args.empty())
    {
      std::fprintf(stderr, "usage: naming_probe <dir> [options...]\n");
      return 2;
    }

  RTC::Manager* manager = RTC::Manager::init(static_cast<int>(args.size() - 1), args.data());
  manager->getPOAManager()->activate();
  manager->runManager(true);
  say("ready");

  std::map<std::string, std::unique_ptr<ProbeComponent>> components;
  for (int n = 1;; ++n)
    {
      std::istringstream command(nextCommand(n));
      std::string verb;
      std::string name;
      command >> verb >> name;
      if (verb == "bind")
        {
          std::unique_ptr<ProbeComponent>& comp = components[name];
          if (!comp)
            {
              comp = std::make_unique<ProbeComponent>(manager);
              comp->initialize();
            }
          NamingAccess::of(*manager)->bindObject(name.c_str(), comp.get());
          CORBA::String_var ior = manager->getORB()->object_to_string(comp->getObjRef());
          std::printf("ior %s %s\n", name.c_str(), ior.in());
        }
      else if (verb == "unbind")
        {
          NamingAccess::of(*manager)->unbindObject(name.c_str());
        }
      else if (verb == "stop")
        {
          components.clear();
          manager->shutdown();
          say("stopped");
          return 0;
        }
      else
        {
          std::fprintf(stderr, "no command %d\n", n);
          return 1;
        }
      say("done " + std::to_string(n));
    }
}
