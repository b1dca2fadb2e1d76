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
// one line each ("compd: ERROR: manager: ...").
//
// Exit status: 0 after a shutdown, 1 when the manager could not start, 2
// for a command line it refuses.

#include "CommandLine.h"
#include "StartupReport.h"

#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/detail/LogRecordSink.h>

#include <csignal>
#include <cstdio>

#include <pthread.h>

namespace
{
  // The stop signals wait, blocked, in this thread and in every thread it
  // starts; the manager's terminator thread takes them. So one that comes
  // while the manager is still starting is held until it can start the
  // shutdown, and none lands in a thread that is busy inside the ORB.
  void holdStopSignals()
  {
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
      {
        sigaddset(&stop, signal);
      }
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  }

  // True once the shutdown has deactivated the POA manager (nothing else
  // does) or has gone on to end the ORB.
  bool stopping(RTC::Manager& manager)
  {
    try
      {
        return manager.getPOAManager()->get_state() == PortableServer::POAManager::INACTIVE;
      }
    catch (const CORBA::Exception&)
      {
        return true;
      }
  }

  // The manager's error records, one line each on standard error beside
  // the log, so that a mistake in what it was asked to do at start (a
  // module that does not load, a component that cannot be created,
  // connected or activated) shows where compd was started. The log
  // buffer keeps its targets to the end of the process, so the sink is
  // never deleted.
  void echoErrors(RTC::Manager& manager)
  {
    auto* sink =
      new RTC::LogRecordSink(RTC::Logger::ERROR, [](const std::string& line, const std::string&) {
        std::fprintf(stderr, "compd: %s\n", line.c_str());
      });
    manager.getLogStreamBuf().addStream(sink, false);
  }

  void say(const std::string& line)
  {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

int main(int argc, char** argv)
{
  holdStopSignals();

  const compd::CommandLine command = compd::CommandLine::read(argc, argv);
  if (command.action == compd::CommandLine::Action::Help)
    {
      std::fputs(compd::usage(), stdout);
      return 0;
    }
  if (command.action == compd::CommandLine::Action::Refuse)
    {
      std::fprintf(stderr, "compd: %s (compd -h shows the usage)\n", command.error.c_str());
      return 2;
    }

  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  echoErrors(*manager);
  say(compd::logLine(manager->configSnapshot()));
  if (CORBA::is_nil(manager->getORB()) || CORBA::is_nil(manager->getPOA()))
    {
      std::fprintf(stderr, "compd: the ORB did not start (is the port in use?); see the log\n");
      manager->shutdown();
      return 1;
    }
  say(compd::referenceLine(*manager));
  say(compd::listeningLine());

  // A stop signal that came since init may have started the shutdown
  // already; that is no failure to start, and runManager waits for its end.
  if (!manager->activateManager() && !stopping(*manager))
    {
      std::fprintf(stderr, "compd: the manager could not be activated; see the log\n");
      manager->shutdown();
      return 1;
    }
  manager->runManager(false);
  if (manager->shutdownForNoComponent())
    {
      say("compd: no component is running; shutting down");
    }
  say("compd: shut down");
  return 0;
}
