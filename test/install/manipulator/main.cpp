// Uses the installed manipulator interface library on its own: a value with
// an RTC::Time stamp (from the library's private copy of the basic types)
// in an Any, and exits 0 when it comes back with its own type and values.

#include <vela/ext/ManipulatorCommonInterface_Middle.hh>

#include <cstdio>

int main()
{
  const char* args[] = {"check-manipulator", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
  int argc = sizeof args / sizeof args[0];
  CORBA::ORB_var orb = CORBA::ORB_init(argc, const_cast<char**>(args));

  JARA_ARM::TimedJointPos sent{{7, 8}, {}};
  sent.pos.length(1);
  sent.pos[0] = 0.5;
  CORBA::Any any;
  any <<= sent;
  const JARA_ARM::TimedJointPos* back = nullptr;
  const bool ok = (any >>= back) && back->tm.sec == 7 && back->pos[0] == 0.5;
  orb->destroy();

  if (!ok)
    {
      std::fprintf(stderr, "manipulator check failed\n");
      return 1;
    }
  std::printf("check-manipulator: TimedJointPos kept its type and values\n");
  return 0;
}
