// The capture sample as a program of its own: a manager with one FrameTap
// component, running until the manager shuts down. Manager options come
// from the command line, e.g.
//
//   FrameTapComp -o example.FrameTap.capture.source:synthetic

#include "FrameTap.h"

#include <cstdlib>
#include <iostream>

namespace
{
  void FrameTapModuleInit(RTC::Manager* manager)
  {
    FrameTapInit(manager);
    RTC::RTObject_impl* comp = manager->createComponent("FrameTap");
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
  manager->setModuleInitProc(FrameTapModuleInit);
  manager->activateManager();
  manager->runManager(false);
  return 0;
}
