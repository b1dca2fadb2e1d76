// The life of a program that runs one manager (see ProgramMain.h).

#include "ProgramMain.h"

#include "CommandLine.h"
#include "StartupReport.h"

#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/detail/LogRecordSink.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

namespace compd
{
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
    // connected or activated) shows where compd was started. While the
    // manager activates, the records are held: when a start-up request
    // failed, the manager's one line per failed request says it all, and
    // the steps that led there (a "Factory not found" before the module
    // listing is searched, say) stay in the log only. The log buffer keeps
    // its targets to the end of the process, so the echo is never deleted.
    class ErrorEcho
    {
    public:
      ErrorEcho(RTC::Manager& manager, std::string program) : m_program(std::move(program))
      {
        auto* sink =
          new RTC::LogRecordSink(RTC::Logger::ERROR, [this](const std::string& line,
                                                            const std::string&) { print(line); });
        manager.getLogStreamBuf().addStream(sink, false);
      }

      void hold()
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = true;
      }

      // Ends the hold: the held records are printed unless dropped.
      void release(bool drop)
      {
        std::vector<std::string> held;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_holding = false;
          held.swap(m_held);
        }
        if (!drop)
          {
            for (const std::string& line : held)
              {
                std::fprintf(stderr, "%s: %s\n", m_program.c_str(), line.c_str());
              }
          }
      }

    private:
      void print(const std::string& line)
      {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          if (m_holding)
            {
              m_held.push_back(line);
              return;
            }
        }
        std::fprintf(stderr, "%s: %s\n", m_program.c_str(), line.c_str());
      }

      const std::string m_program;
      // Guards the hold and the held lines: the records come from any
      // thread that logs.
      std::mutex m_mutex;
      bool m_holding = false;
      std::vector<std::string> m_held;
    };

    // A line of the start-up report, under the program's name.
    void say(const Program& program, std::string line)
    {
      if (line.rfind("compd: ", 0) == 0)
        {
          line = program.name + line.substr(5);
        }
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  }


  int runProgram(int argc, char** argv, const Program& program)
  {
    holdStopSignals();
    const char* name = program.name.c_str();

    const CommandLine command = CommandLine::read(argc, argv);
    if (command.action == CommandLine::Action::Help)
      {
        std::fputs(program.usage.c_str(), stdout);
        return 0;
      }
    if (command.action == CommandLine::Action::Refuse)
      {
        std::fprintf(stderr, "%s: %s (%s -h shows the usage)\n", name, command.error.c_str(), name);
        return 2;
      }

    RTC::Manager* manager = RTC::Manager::init(argc, argv);
    // Kept to the end of the process, like the log buffer that calls it.
    auto* echo = new ErrorEcho(*manager, program.name);
    say(program, logLine(manager->configSnapshot()));
    if (CORBA::is_nil(manager->getORB()) || CORBA::is_nil(manager->getPOA()))
      {
        std::fprintf(stderr, "%s: the ORB did not start (is the port in use?); see the log\n",
                     name);
        manager->shutdown();
        return 1;
      }
    say(program, referenceLine(*manager));
    say(program, listeningLine());

    if (program.init != nullptr)
      {
        manager->setModuleInitProc(program.init);
      }
    echo->hold();
    const bool activated = manager->activateManager();
    const std::vector<std::string> failures = manager->startupFailures();
    echo->release(!failures.empty());
    for (const std::string& failure : failures)
      {
        std::fprintf(stderr, "%s: start-up request failed: %s\n", name, failure.c_str());
      }
    // A stop signal that came since init may have started the shutdown
    // already; that is no failure to start, and runManager waits for its
    // end.
    if (!activated && !stopping(*manager))
      {
        std::fprintf(stderr, "%s: the manager could not be activated; see the log\n", name);
        manager->shutdown();
        return 1;
      }
    manager->runManager(false);
    if (manager->shutdownForNoComponent())
      {
        say(program, "compd: no component is running; shutting down");
      }
    say(program, "compd: shut down");
    // A manager that ended for want of a component after a start-up
    // request failed did not do what it was asked: a script or a service
    // manager must not take that for success.
    return manager->shutdownForNoComponent() && !failures.empty() ? 3 : 0;
  }
}
