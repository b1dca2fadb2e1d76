// The capture sample as a program of its own: a manager with one FrameTap
// component, running until the manager shuts down. It takes compd's command
// line and behaves as compd does (usage for -h, one line and a non-zero
// status for what cannot start), except that a component it cannot create
// ends it with abort() once it has said why. For example:
//
//   FrameTapComp -o example.FrameTap.capture.source:synthetic

#include "FrameTap.h"

#include "CreateOrAbort.h"

#include <CommandLine.h>
#include <ProgramMain.h>

namespace
{
  // A component that cannot be created ends the program with abort(),
  // after saying why.
  void FrameTapModuleInit(RTC::Manager* manager)
  {
    FrameTapInit(manager);
    camera::createOrAbort(manager, "FrameTapComp", "FrameTap");
  }
}

int main(int argc, char** argv)
{
  compd::Program program;
  program.name = "FrameTapComp";
  program.usage =
    compd::usage(program.name,
                 "Runs a manager with one FrameTap component (FrameTap0) until it is shut\n"
                 "down (Ctrl-C, SIGTERM or SIGHUP, or the shutdown operation of its remote\n"
                 "manager interface). FrameTap reads frames from a video device (or a\n"
                 "synthetic source) and sends them as camera images.\n",
                 "Example:\n"
                 "  FrameTapComp -o corba.endpoints:127.0.0.1: -o naming.enable:NO \\\n"
                 "    -o example.FrameTap.capture.source:synthetic \\\n"
                 "    -o manager.components.preactivation:FrameTap0\n");
  program.init = FrameTapModuleInit;
  return compd::runProgram(argc, argv, program);
}
