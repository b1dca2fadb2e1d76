#ifndef VELA_BENCH_BENCHMANAGER_H
#define VELA_BENCH_BENCHMANAGER_H

// The manager of a benchmark process: loopback endpoints, no log, no
// naming, no timer, its reference file in a directory of the benchmark's
// own; further "-o" options may follow.

#include <vela/Manager.h>

#include <testkit/TempDir.h>

#include <string>
#include <vector>

namespace bench
{
  inline RTC::Manager& startManager(const char* name, const testkit::TempDir& dir,
                                    const std::vector<std::string>& more = {})
  {
    std::vector<std::string> args = {
      name,
      "-o",
      "corba.endpoints:127.0.0.1:",
      "-o",
      "logger.enable:NO",
      "-o",
      "naming.enable:NO",
      "-o",
      "manager.shutdown_auto:NO",
      "-o",
      "timer.enable:NO",
      "-o",
      "manager.refstring_path:" + dir.file("manager.ref"),
    };
    for (const std::string& option : more)
      {
        args.insert(args.end(), {"-o", option});
      }
    std::vector<char*> argv;
    for (std::string& a : args)
      {
        argv.push_back(&a[0]);
      }
    argv.push_back(nullptr);
    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(argv.size() - 1), argv.data());
    manager->getPOAManager()->activate();
    return *manager;
  }
}

#endif
