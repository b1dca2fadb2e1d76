// The monitor sample as a program of its own: a manager with one FrameShow
// component, running until the manager shuts down. It takes compd's command
// line and behaves as compd does (usage for -h, one line and a non-zero
// status for what cannot start), e.g.
//
//   FrameShowComp -o corba.nameservers:127.0.0.1:2809

#include "FrameShow.h"

#include <CommandLine.h>
#include <ProgramMain.h>

#include <cstdlib>
#include <iostream>

namespace
{
  void FrameShowModuleInit(RTC::Manager* manager)
  {
    FrameShowInit(manager);
    RTC::RTObject_impl* comp = manager->createComponent("FrameShow");
    if (comp == nullptr)
      {
        std::cerr << "Component create failed." << std::endl;
        std::abort();
      }
  }
}

int main(int argc, char** argv)
{
  compd::Program program;
  program.name = "FrameShowComp";
  program.usage =
    compd::usage(program.name,
                 "Runs a manager with one FrameShow component (FrameShow0) until it is\n"
                 "shut down (Ctrl-C, SIGTERM or SIGHUP, or the shutdown operation of its\n"
                 "remote manager interface). FrameShow shows the camera images it receives\n"
                 "in a window.\n",
                 "Example:\n"
                 "  FrameShowComp -o corba.endpoints:127.0.0.1: \\\n"
                 "    -o corba.nameservers:127.0.0.1:2809\n");
  program.init = FrameShowModuleInit;
  return compd::runProgram(argc, argv, program);
}
