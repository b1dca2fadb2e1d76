/*
 * Helpers for the main function of a probe program: entering its directory, printing marked lines
 * and setting the signal mask.
 */
#include <testkit/ProbeMain.h>

#include <cstdio>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace testkit
{
  std::vector<char*> enterProbeDir(int argc, char** argv, int dirIndex)
  {
    if (argc <= dirIndex || ::chdir(argv[dirIndex]) != 0)
      {
        return {};
      }
    // With dirIndex 1, {probe, dir, -a} becomes {probe, -a, null}; the closing null makes the size
    // one more than the new argc.
    std::vector<char*> args = {argv[0]};
    for (int i = dirIndex + 1; i < argc; ++i)
      {
        args.push_back(argv[i]);
      }
    args.push_back(nullptr);
    return args;
  }

  void say(const std::string& text)
  {
    std::printf("probe: %s\n", text.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a reader would not see the line
    // until later.
    std::fflush(stdout);
  }

  void routeInterruptToTerminator()
  {
#if defined(__SANITIZE_THREAD__)
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // Threads created after this call inherit the mask, so it has to come before they start.
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
#endif
  }
}
