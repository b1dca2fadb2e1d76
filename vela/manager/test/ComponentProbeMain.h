#ifndef VELA_PORT_TEST_COMPONENTPROBEMAIN_H
#define VELA_PORT_TEST_COMPONENTPROBEMAIN_H

// The main program of the port tests' probes (the manager is one per
// process):
//
//   <probe> <type name> <creation parameters or -> <working directory> [manager options...]
//
// registers a component type of that name made by the given functions and
// creates instances of it until one is named as the parameter
// "test.instance" says (default "<type name>0": the first), prints
// "ior: <its reference>" and "probe: ready", and serves until the manager is
// shut down (SIGTERM or SIGINT).

#include <vela/ComponentRef.h>
#include <vela/Factory.h>
#include <vela/Manager.h>

#include <cstdio>
#include <string>
#include <vector>

#include <testkit/ProbeMain.h>

namespace porttest
{
  inline int componentProbeMain(int argc, char** argv, const char* program, const char* description,
                                RTC::RtcNewFunc create, RTC::RtcDeleteFunc destroy)
  {
    std::vector<char*> args = testkit::enterProbeDir(argc, argv, 3);
    if (args.empty())
      {
        std::fprintf(stderr, "usage: %s <type name> <parameters> <dir> [options...]\n", program);
        return 2;
      }
    const std::string type = argv[1];
    const std::string params = argv[2];
    testkit::routeInterruptToTerminator();
    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(args.size() - 1), args.data());
    manager->getPOAManager()->activate();
    manager->runManager(true);

    const char* const spec[] = {
      "implementation_id",
      type.c_str(),
      "type_name",
      type.c_str(),
      "description",
      description,
      "version",
      "1.0",
      "vendor",
      "Vela",
      "category",
      "test",
      "activity_type",
      "PERIODIC",
      "language",
      "C++",
      "lang_type",
      "compile",
      "",
      "",
    };
    plinth::Properties profile(spec);
    manager->registerFactory(profile, create, destroy);
    const std::string request = params == "-" ? type : type + "?" + params;
    RTC::ComponentRef comp;
    for (int made = 0; made < 10; ++made)
      {
        comp = manager->createHeldComponent(request.c_str());
        if (!comp || comp->getProperties().getProperty("test.instance", type + "0") ==
                       comp->getInstanceName())
          {
            break;
          }
      }
    if (!comp)
      {
        std::fprintf(stderr, "creation failed: %s\n", request.c_str());
        manager->terminate();
        manager->join();
        return 1;
      }
    CORBA::String_var ior = manager->getORB()->object_to_string(comp->getObjRef());
    std::printf("ior: %s\n", ior.in());
    std::fflush(stdout);
    testkit::say("ready");
    manager->join();
    testkit::say("returned");
    return 0;
  }
}

#endif
