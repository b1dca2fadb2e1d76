// compd: a manager process of its own. It takes the manager's command-line
// options (-a, -d, -f <file>, -l <arg>, -o <key>:<value>, -p <port>),
// refuses a command line it cannot use, says where its log, its reference
// and its listening socket are, activates the manager (preloaded modules,
// components created and activated at start) and runs it until it is shut
// down: by SIGINT, SIGTERM or SIGHUP, by the "shutdown" operation of its
// Vela::Manager, or automatically.
//
//   compd -d -p 2810 -o naming.type:corba -o corba.nameservers:127.0.0.1:2809
//
// Another manager starts it as "compd -p <port>" to create components in a
// process that answers at that port.
//
// The manager's error records go to standard error as well as to the log,
// one line each ("compd: ERROR: manager: ..."); a start-up request that
// fails is named in one line ("compd: start-up request failed: ...").
//
// Exit status: 0 after a shutdown, 1 when the manager could not start, 2
// for a command line it refuses, 3 when a start-up request failed and the
// manager then ended because no component was left.

#include "CommandLine.h"
#include "ProgramMain.h"

int main(int argc, char** argv)
{
  compd::Program program;
  program.name = "compd";
  program.usage = compd::usage();
  return compd::runProgram(argc, argv, program);
}
