// The monitor sample as a program of its own: a manager with one FrameShow
// component, running until the manager shuts down. Manager options come
// from the command line, e.g.
//
//   FrameShowComp -o corba.nameservers:127.0.0.1:2809

#include "FrameShow.h"

#include <cstdlib>
#include <iostream>

namespace
{
  void FrameShowModuleInit(RTC::Manager* manager)
  {
    FrameShowInit(manager);
    RTC::RTObject_impl* comp = manager->createComponent("FrameShow");
    if (comp == nullptr)
      {
        std::cerr << "Component create failed." << std::endl;
        std::abort();
      }
  }
}

int main(int argc, char** argv)
{
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(FrameShowModuleInit);
  manager->activateManager();
  manager->runManager(false);
  return 0;
}
