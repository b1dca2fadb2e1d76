#ifndef COMPD_COMMANDLINE_H
#define COMPD_COMMANDLINE_H

// compd's own reading of its command line, before the manager reads the same
// arguments. The manager passes over what it cannot use, as a library must
// for the programs built on it; compd is a program that a person types, so
// it refuses such a command line with one line that says why.

#include <string>

namespace compd
{
  struct CommandLine
  {
    enum class Action
    {
      Run,   // hand the arguments to the manager
      Help,  // -h or --help: print the usage
      Refuse // error holds the reason
    };

    Action action = Action::Run;
    std::string error;

    // Reads the options as the manager does ("af:l:o:p:d": letters may be
    // joined, as in -ad; an argument may follow its letter, as in
    // -p2810, or come next), and refuses an unknown option, a missing
    // argument, a -p that is not a port number, a -o without ":" or with
    // an empty key, an -f file that cannot be read, and any argument that
    // is not an option.
    static CommandLine read(int argc, char** argv);
  };

  // The usage text printed by -h and --help.
  const char* usage();

  // The usage text of another program that runs a manager with compd's
  // command line (see ProgramMain.h): its summary (lines ending in "\n"),
  // the options, the exit statuses and the keys used most, then its
  // example when there is one.
  std::string usage(const std::string& program, const std::string& summary,
                    const std::string& example);
}

#endif
