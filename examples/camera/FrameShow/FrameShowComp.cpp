// The monitor sample as a program of its own: a manager with one FrameShow
// component, running until the manager shuts down. It takes compd's command
// line and behaves as compd does (usage for -h, one line and a non-zero
// status for what cannot start), except that a component it cannot create
// ends it with abort() once it has said why. For example:
//
//   FrameShowComp -o corba.nameservers:127.0.0.1:2809

#include "FrameShow.h"

#include "CreateOrAbort.h"

#include <CommandLine.h>
#include <ProgramMain.h>

namespace
{
  // A component that cannot be created ends the program with abort(),
  // after saying why.
  void FrameShowModuleInit(RTC::Manager* manager)
  {
    FrameShowInit(manager);
    camera::createOrAbort(manager, "FrameShowComp", "FrameShow");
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
