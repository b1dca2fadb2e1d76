#ifndef PLINTH_PROCESS_H
#define PLINTH_PROCESS_H

#include <chrono>
#include <cstddef>
#include <cstdio> // popen, pclose
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <plinth/Export.h>

// popen(command, mode) and pclose(stream) are the C library's own: they run
// the command through /bin/sh, so a command built from outside text must
// not be handed to them.

namespace plinth
{
  // Starts a command line as a new process and returns at once: 0 when the
  // process was started, -1 when it could not be (no program, no such file,
  // not executable, empty line).
  //
  // No shell is involved: the line is split into words here. Blanks (space,
  // tab, line feed) separate words; text in double or single quotes is
  // taken as it stands, blanks included; outside single quotes a backslash
  // takes the next character literally. Every other character, ';', '|',
  // '&', '$', '(', '`', '<', '>' and '*' among them, is an ordinary
  // character of its word. The first word names the program, looked up in
  // PATH when it holds no '/'.
  //
  // The child gets the caller's environment, current directory and
  // standard input, output and error; no other descriptor; no blocked
  // signals and default signal actions. It is reaped when it ends, by a
  // thread of the library, so no zombie is left; the caller learns nothing
  // of its end.
  PLINTH_API int launch_shell(std::string command);

  // Starts a program from an argument vector, each element one argument
  // exactly as given, and returns at once: 0 when it was started, -1 when
  // not (empty vector or program name, no such program, not executable).
  // argv[0] names the program, looked up in PATH when it holds no '/'. The
  // child is set up and reaped as by launch_shell.
  PLINTH_API int launch_program(const std::vector<std::string>& argv);

  // Where to start the program called name, for a program that starts the
  // other programs of its own package: the file of that name in the
  // directory of the running program (/proc/self/exe, symbolic links
  // followed) when it is an executable regular file there; else name as
  // it stands, which launch_program and run_program look up in PATH. A
  // name that is empty or holds '/' is returned unchanged.
  PLINTH_API std::string find_program(const std::string& name);

  // What run_program learned of a program it ran.
  struct ProcessOutput
  {
    bool started{false};  // the program could be started
    bool finished{false}; // it ended by itself within the time and size bounds
    int status{0};        // its wait status (see WIFEXITED), when finished
    std::string output;   // what it wrote on its standard output, every byte
  };

  // Runs a program from an argument vector (as launch_program: no shell,
  // each element one argument), reads everything it writes on its standard
  // output and waits for its end. Its standard input reads nothing (it is
  // /dev/null); its standard error is the caller's. A program that is
  // still running after timeout, or that writes more than max_output
  // bytes, is killed; finished is then false and output holds what was
  // read. The child is always reaped before the call returns.
  PLINTH_API ProcessOutput run_program(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout, std::size_t max_output);

  // run_program that also gives up when stop answers true: stop is asked
  // at least every 50 ms while the program runs (on the calling thread),
  // and the program is then killed and reaped as at its time-out.
  PLINTH_API ProcessOutput run_program(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout, std::size_t max_output,
                                       const std::function<bool()>& stop);

  // Does nothing here; both arguments are ignored. Always 0.
  PLINTH_API int daemon(int nochdir, int noclose);

  // The process id.
  inline int getpid()
  {
    return static_cast<int>(::getpid());
  }

  // The value of an environment variable (the C library's own storage, not
  // a copy), or null when it is not set.
  inline char* getenv(const char* name)
  {
    return std::getenv(name);
  }
}

#endif
