#ifndef TESTKIT_MANAGEROPTIONS_H
#define TESTKIT_MANAGEROPTIONS_H

#include <string>
#include <vector>

namespace testkit
{
  class NameServer;

  // What sets one test manager apart from the others.
  struct ManagerOptions
  {
    // The log file in the manager's directory ("%p" is the process id).
    std::string logFile = "rtc.log";
    std::string logLevel = "TRACE";
    // The ORB's call time-out ("-ORBclientCallTimeOutPeriod"); 0 or less
    // sets none, so the manager's default applies.
    int callTimeoutMs = 10000;
    // false: "naming.enable:NO".
    bool naming = false;
    // false: "timer.enable:NO".
    bool timer = true;
  };

  // The manager options ("-o", "key:value", ...) of a manager in a test: a
  // loopback endpoint, an ORB call time-out so that a dead peer cannot hang
  // it, its reference file ("ref") and its log in dir, and no automatic
  // shutdown. Options that come after these override them.
  std::vector<std::string> managerOptions(const std::string& dir,
                                          const ManagerOptions& options = {});

  // The options that make a manager publish in these name servers through
  // CORBA naming.
  std::vector<std::string> namingOptions(const std::vector<const NameServer*>& servers);
}

#endif
