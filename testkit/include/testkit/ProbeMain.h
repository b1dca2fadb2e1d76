#ifndef TESTKIT_PROBEMAIN_H
#define TESTKIT_PROBEMAIN_H

// What the probe programs share: the child side of ManagerProcess, a
// program that runs one manager and tells the test how far it got.

#include <string>
#include <vector>

namespace testkit
{
  // Changes into the working directory argv[dirIndex] and returns the
  // manager's argument vector: argv[0] and the arguments after the
  // directory, then a null pointer. Empty when there is no such argument or
  // the directory cannot be entered.
  std::vector<char*> enterProbeDir(int argc, char** argv, int dirIndex);

  // Prints "probe: <text>" as a line on standard output at once.
  void say(const std::string& text);

  // Under the thread sanitizer: blocks SIGINT in the calling thread, and so
  // in every thread it starts later, so that the interrupt goes to the
  // manager's terminator thread, which accepts it. The sanitizer runs a
  // signal handler only once the thread that took the signal enters code
  // it watches, and a thread waiting inside the ORB never does. Nothing in
  // other builds. Called before the manager starts.
  void routeInterruptToTerminator();
}

#endif
