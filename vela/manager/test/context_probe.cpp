// A manager process for the execution-context tests (the manager is one per
// process):
//
//   context_probe <scenario> <working directory> [manager options...]
//
// "factories": lists the execution-context factories the start-up
// registered ("factory: <name>"), registers some more ("register <what>:
// <result>"), creates contexts from requests ("create <request>: <kind>")
// and shuts down.
// "serve": creates a periodic context, prints its reference ("ior: ...")
// and serves it until interrupted; then takes the context down.
//
// "probe: ready" means the scenario's output is complete (factories) or the
// context can be reached (serve); "probe: returned" that the scenario came
// to its end; the exit status is then 0.

#include <vela/ExtTrigExecutionContext.h>
#include <vela/LockstepExecutionContext.h>
#include <vela/Manager.h>
#include <vela/PeriodicExecutionContext.h>

#include <cstdio>
#include <string>
#include <vector>

#include <testkit/ProbeMain.h>

namespace
{
  using testkit::say;

  // The manager's registry of execution-context factories.
  struct Registry : RTC::Manager
  {
    static ObjectManager<const char*, RTC::ECFactoryBase, ECFactoryPredicate>&
    of(RTC::Manager& manager)
    {
      return manager.*(&Registry::m_ecFactories);
    }
  };

  const char* kindOf(RTC::ExecutionContextBase* ec)
  {
    if (ec == nullptr)
      {
        return "none";
      }
    if (dynamic_cast<RTC::LockstepExecutionContext*>(ec) != nullptr)
      {
        return "lockstep";
      }
    if (dynamic_cast<RTC::ExtTrigExecutionContext*>(ec) != nullptr)
      {
        return "exttrig";
      }
    if (dynamic_cast<RTC::PeriodicExecutionContext*>(ec) != nullptr)
      {
        return "periodic";
      }
    return "other";
  }

  // As the owner of a context does: stop, deactivate, delete through the
  // factory of its kind.
  void dispose(RTC::Manager& manager, const char* kind, RTC::ExecutionContextBase* ec)
  {
    ec->stop();
    PortableServer::POA_ptr poa = manager.getPOA();
    if (!CORBA::is_nil(poa))
      {
        PortableServer::ObjectId_var id = poa->servant_to_id(ec);
        poa->deactivate_object(id);
      }
    Registry::of(manager).find(kind)->destroy(ec);
  }

  int factories(RTC::Manager& manager)
  {
    for (RTC::ECFactoryBase* factory : Registry::of(manager).getObjects())
      {
        std::printf("factory: %s\n", factory->name());
      }
    const auto answer = [](bool ok) { return ok ? "true" : "false"; };
    // Refused: the first factory of a name stays in force.
    std::printf("register again: %s\n",
                answer(manager.registerECFactory("PeriodicExecutionContext",
                                                 RTC::ECCreate<RTC::LockstepExecutionContext>,
                                                 RTC::ECDelete<RTC::LockstepExecutionContext>)));
    std::printf("register null: %s\n",
                answer(manager.registerECFactory(nullptr,
                                                 RTC::ECCreate<RTC::LockstepExecutionContext>,
                                                 RTC::ECDelete<RTC::LockstepExecutionContext>)));

    struct Request
    {
      const char* text;
      const char* kind; // the factory's name, to take the context down
    };
    const Request requests[] = {
      {"PeriodicExecutionContext", "PeriodicExecutionContext"},
      {"ExtTrigExecutionContext?rate=100&junk", "ExtTrigExecutionContext"},
      {"SynchExtTriggerEC?rate", "SynchExtTriggerEC"},
      {"Unknown", nullptr},
      {"", nullptr},
      {"?rate=1", nullptr},
      {"A?b?c", nullptr},
    };
    for (const Request& r : requests)
      {
        RTC::ExecutionContextBase* ec = manager.createContext(r.text);
        std::printf("create %s: %s\n", r.text, kindOf(ec));
        if (ec != nullptr)
          {
            std::printf("kind %s: %s, rate %.1f\n", r.text,
                        ec->get_kind() == RTC::PERIODIC ? "PERIODIC" : "other", ec->get_rate());
            dispose(manager, r.kind, ec);
          }
      }
    std::fflush(stdout);
    say("ready");
    manager.terminate();
    manager.join();
    return 0;
  }

  int serve(RTC::Manager& manager)
  {
    RTC::ExecutionContextBase* ec = manager.createContext("PeriodicExecutionContext");
    if (ec == nullptr)
      {
        return 1;
      }
    manager.getPOAManager()->activate();
    manager.runManager(true);
    CORBA::String_var ior = manager.getORB()->object_to_string(ec->getObjRef());
    std::printf("ior: %s\n", static_cast<const char*>(ior));
    say("ready");
    // Until the interrupt has shut the manager down.
    manager.join();
    dispose(manager, "PeriodicExecutionContext", ec);
    return 0;
  }
}

int main(int argc, char** argv)
{
  std::vector<char*> args = testkit::enterProbeDir(argc, argv, 2);
  if (args.empty())
    {
      std::fprintf(stderr, "usage: context_probe <scenario> <dir> [options...]\n");
      return 2;
    }
  const std::string scenario = argv[1];
  testkit::routeInterruptToTerminator();
  RTC::Manager* manager = RTC::Manager::init(static_cast<int>(args.size() - 1), args.data());

  int status = 2;
  if (scenario == "factories")
    {
      status = factories(*manager);
    }
  else if (scenario == "serve")
    {
      status = serve(*manager);
    }
  if (status == 0)
    {
      say("returned");
    }
  return status;
}
