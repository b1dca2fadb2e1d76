#ifndef PLINTH_PROCESS_H
#define PLINTH_PROCESS_H

#include <cstdio>   // popen, pclose
#include <cstdlib>
#include <string>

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
