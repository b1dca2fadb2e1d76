#ifndef COMPD_PROGRAMMAIN_H
#define COMPD_PROGRAMMAIN_H

// The whole life of a program that runs one manager, as compd does: it
// refuses a command line it cannot use, prints its usage for -h, says where
// its log, reference and sockets are, echoes the manager's error records on
// standard error, activates the manager, names each start-up request that
// failed, runs the manager until it is shut down and says how it ended in
// its exit status. compd is one such program; a sample program with its
// own component factories is another.

#include <vela/Manager.h>

#include <string>

namespace compd
{
  struct Program
  {
    //! The program's name: the head of each line it prints.
    std::string name;
    //! Printed by -h and --help.
    std::string usage;
    //! Registers the program's own factories (and creates its
    //! components) when the manager is activated; null for none.
    RTC::Manager::ModuleInitProc init = nullptr;
  };

  //! Exit status: 0 after a shutdown, 1 when the ORB or the manager could
  //! not start, 2 for a command line it refuses, 3 when a start-up request
  //! failed and the manager then ended because no component was left.
  int runProgram(int argc, char** argv, const Program& program);
}

#endif
