// A storm of connections between two processes: a port of this program is
// written without pause while several threads connect it to a reading
// process's port and disconnect them again, the chains in both orders and
// the subscriptions mixed ("flush", "new", pull). Taking down a "new"
// connection joins its sending thread, which may be inside a call to the
// peer (or waiting for one of the ORB's connections to it, which the
// chains use too) while the peer's chain calls come back into the port:
// none of that may wait for a lock of the port. Every call succeeds, and
// nothing is left on either side.

#include "DataPortProbe.h"

#include <vela/OutPort.h>

#include <testkit/TestManager.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using porttest::DataPortProbe;
  using porttest::Props;

  std::size_t connections(RTC::PortService_ptr port)
  {
    RTC::ConnectorProfileList_var list = port->get_connector_profiles();
    return list->length();
  }

  TEST(ConnectionStorm, MixedConnectionsComeAndGoWithNoTimeOutAndNothingLeft)
  {
    DataPortProbe reader("Reader", "exec_cxt.periodic.rate=200");
    RTC::PortService_var in = reader.port("in");
    ASSERT_FALSE(CORBA::is_nil(in));
    reader.activate();
    RTC::TimedLong value{};
    RTC::OutPort<RTC::TimedLong> port("out", value);
    porttest::initPort(port);
    port.activateInterfaces();
    RTC::PortService_var out = port.getPortRef();
    std::atomic<bool> writing{true};
    std::thread writer([&] {
      for (CORBA::Long v = 0; writing; ++v)
        {
          value.data = v;
          port.write();
          std::this_thread::sleep_for(std::chrono::microseconds(100)); // the writer's pace
        }
    });

    const int threads = 6;
    const int rounds = testkit::slowdown > 1 ? 15 : 60;
    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> storm;
    for (int t = 0; t < threads; ++t)
      {
        storm.emplace_back([&, t] {
          for (int i = 0; i < rounds; ++i)
            {
              Props props;
              switch ((t + i) % 3)
                {
                case 0:
                  props["dataport.subscription_type"] = "flush";
                  break;
                case 1:
                  props["dataport.subscription_type"] = "new";
                  break;
                default:
                  props["dataport.dataflow_type"] = "pull";
                  break;
                }
              const bool outFirst = (t + i / 3) % 2 == 0;
              RTC::PortService_ptr first = outFirst ? out.in() : in.in();
              RTC::PortService_ptr second = outFirst ? in.in() : out.in();
              try
                {
                  const std::string id = porttest::connectPorts(first, second, props);
                  if (id.empty() || first->disconnect(id.c_str()) != RTC::RTC_OK)
                    {
                      ++failures;
                    }
                }
              catch (const CORBA::SystemException& e)
                {
                  std::fprintf(stderr, "storm call raised %s\n", e._name());
                  ++failures;
                }
              ++done;
            }
        });
      }
    // Ports that wait on each other's locks for good would keep the threads
    // from ending: the program ends with a failure instead of hanging.
    if (!testkit::waitFor([&] { return done == threads * rounds; },
                          testkit::scaled(std::chrono::seconds(180))))
      {
        std::fprintf(stderr, "the storm is stuck after %d of %d rounds\n", done.load(),
                     threads * rounds);
        std::fflush(stderr);
        std::_Exit(1);
      }
    for (std::thread& t : storm)
      {
        t.join();
      }
    writing = false;
    writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(connections(out), 0u);
    EXPECT_EQ(connections(in), 0u);
  }
}
