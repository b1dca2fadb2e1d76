// compd: a manager process of its own. It takes the manager's command-line
// options (-a, -d, -f <file>, -l <arg>, -o <key>:<value>, -p <port>),
// activates the manager (preloaded modules, components created and
// activated at start) and runs it until it is shut down: by an interrupt,
// by the "shutdown" operation of its Vela::Manager, or automatically.
//
//   compd -d -p 2810 -o naming.type:corba -o corba.nameservers:127.0.0.1:2809
//
// Another manager starts it as "compd -p <port>" to create components in a
// process that answers at that port.

#include <vela/Manager.h>

#include <cstdio>

int main(int argc, char** argv)
{
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  if (!manager->activateManager())
    {
      std::fprintf(stderr, "compd: the manager could not be activated\n");
      manager->shutdown();
      return 1;
    }
  manager->runManager(false);
  return 0;
}
