// Data-type values inside a CORBA any cross to another process and come back
// unchanged. The same program, started again with kServerRole, serves the
// echo interface.

#include "DataTypesTestSupport.h"

#include <vela/idl/BasicDataType.hh>
#include <vela/idl/ExtendedDataTypes.hh>
#include <vela/idl/InterfaceDataTypes.hh>
#include <vela/idl/test/AnyEcho.hh>

#include <testkit/ChildProcess.h>
#include <testkit/TestOrb.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace datatypes_test;

namespace
{
  // The test passes this text to the child and main compares argv[1] with it, so both ends depend
  // on the one constant.
  const char* const kServerRole = "--any-echo-server";
  // Printed after the reference, so once the test sees this line the IOR is already in the
  // captured output.
  const char* const kReady = "any echo server ready";

  // The server gives up on a call after ten seconds, as the test ORB of the
  // client side does, so a hung peer fails the test instead of blocking it.
  const std::vector<std::string> kOrbOptions = {"-ORBclientCallTimeOutPeriod", "10000"};

  class Echo : public POA_DataTypesTest::AnyEcho
  {
  public:
    // The ORB_var member releases its reference on destruction, so it needs one of its own rather
    // than the caller's.
    explicit Echo(CORBA::ORB_ptr orb) : m_orb(CORBA::ORB::_duplicate(orb)) {}

    // The ORB deletes the returned Any once the reply is sent, while value still belongs to the
    // caller of this method. That is why a new copy goes back.
    CORBA::Any* echo(const CORBA::Any& value) override { return new CORBA::Any(value); }

    // The argument false means not to wait for calls in progress. Waiting here would mean waiting
    // for this very call, which CORBA refuses.
    void shutdown() override { m_orb->shutdown(false); }

  private:
    CORBA::ORB_var m_orb;
  };

  // The server role: serves one echo object on loopback, prints its
  // reference and then kReady, and runs until shutdown is called.
  int runServer()
  {
    std::vector<std::string> options = kOrbOptions;
    // No port follows the address, so the ORB picks a free one and the client learns it from the
    // printed IOR.
    options.insert(options.end(), {"-ORBendPoint", "giop:tcp:127.0.0.1:"});
    CORBA::ORB_var orb = initOrb(options);
    {
      CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
      PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
      Echo* servant = new Echo(orb);
      PortableServer::ObjectId_var id = poa->activate_object(servant);
      servant->_remove_ref(); // the POA holds it from here on
      CORBA::Object_var ref = poa->id_to_reference(id);
      CORBA::String_var ior = orb->object_to_string(ref);
      PortableServer::POAManager_var manager = poa->the_POAManager();
      // A POA manager starts in the holding state, where requests queue up. Without this step the
      // first echo call would get no answer.
      manager->activate();
      std::printf("%s\n%s\n", ior.in(), kReady);
      // When standard output is a pipe it is fully buffered, and run() blocks, so without the
      // flush the parent could wait for kReady in vain.
      std::fflush(stdout);
    }
    orb->run();
    orb->destroy();
    return 0;
  }

  // std::function hides the value's type, so one vector can hold cases for unrelated structs.
  struct EchoCase
  {
    std::string name;
    std::function<void(DataTypesTest::AnyEcho_ptr)> check;
  };

  // Sends value in an Any and expects the same type and the same encoded
  // value back.
  template <class T>
  EchoCase echoCase(std::string name, T value)
  {
    // Both captures are copies, since the check runs after echoCase has returned. The name doubles
    // as the IDL type name: TimedPose3D must come back as IDL:RTC/TimedPose3D:1.0.
    return {name, [name, value](DataTypesTest::AnyEcho_ptr echo) {
              CORBA::Any sent;
              sent <<= value;
              CORBA::Any_var back = echo->echo(sent);
              CORBA::TypeCode_var tc = back->type();
              EXPECT_EQ(std::string(tc->id()), "IDL:RTC/" + name + ":1.0");
              // Extraction by pointer leaves the value inside back, so got is valid only while
              // back lives.
              const T* got = nullptr;
              ASSERT_TRUE(back.in() >>= got);
              for (bool le : {true, false})
                {
                  // Comparing encoded bytes also works for NaN, which is unequal to itself, and
                  // notices a lost sign on -0.0, which equals 0.0.
                  EXPECT_EQ(encode(*got, le), encode(value, le));
                }
            }};
  }

  RTC::CameraImage image(CORBA::UShort width, CORBA::UShort height, const char* format)
  {
    RTC::CameraImage v{};
    v.tm = {1700000000, 999999999};
    v.width = width;
    v.height = height;
    v.bpp = 24;
    v.format = format;
    v.fDiv = 0.5;
    CORBA::ULong n = CORBA::ULong(width) * height * 3;
    v.pixels.length(n);
    for (CORBA::ULong i = 0; i < n; ++i)
      {
        // The shifted term makes neighbouring 256-byte blocks differ: i = 0 gives 0, while i = 256
        // gives 1 in the low byte.
        v.pixels[i] = static_cast<CORBA::Octet>((i * 7) ^ (i >> 8));
      }
    return v;
  }

  RTC::Geometry3D geometry(double base)
  {
    return {{{base, base + 1, base + 2}, {base + 3, base + 4, base + 5}},
            {base + 6, base + 7, base + 8}};
  }

  std::vector<EchoCase> echoCases()
  {
    std::vector<EchoCase> cases;
    cases.push_back(echoCase("CameraImage", image(320, 240, "rgb")));
    {
      RTC::MultiCameraImages v{};
      v.tm = {5, 6};
      v.images.length(2);
      v.images[0] = image(4, 3, "");
      v.images[1] = image(2, 2, "a longer format name");
      cases.push_back(echoCase("MultiCameraImages", v));
    }
    {
      RTC::RangeData v{};
      v.tm = {7, 8};
      v.ranges.length(3);
      v.ranges[0] = 1.5;
      v.ranges[1] = std::numeric_limits<double>::infinity();
      v.ranges[2] = std::numeric_limits<double>::quiet_NaN();
      v.geometry.geometry = geometry(10);
      v.geometry.elementGeometries.length(2);
      v.geometry.elementGeometries[0] = geometry(20);
      v.geometry.elementGeometries[1] = geometry(30);
      v.config = {-1.5, 1.5, 0.25, 0.1, 30, 0.01, 10};
      cases.push_back(echoCase("RangeData", v));
    }
    {
      RTC::ActArrayState v{};
      v.tm = {9, 10};
      v.actuators.length(2);
      v.actuators[0] = RTC::Actuator{1, 2, 3, 4, RTC::ACTUATOR_STATUS_MOVING};
      v.actuators[1] = RTC::Actuator{5, 6, 7, 8, RTC::ACTUATOR_STATUS_STALLED};
      cases.push_back(echoCase("ActArrayState", v));
    }
    {
      RTC::Features v{};
      v.tm = {11, 12};
      v.pointFeatures.length(1);
      v.pointFeatures[0] = RTC::PointFeature{0.5, {1, 2}, {3, 4, 5}};
      v.lineFeatures.length(1);
      v.lineFeatures[0] = RTC::LineFeature{0.25, 1, 2, {3, 4, 5}, {6, 7}, {8, 9}, true, false};
      cases.push_back(echoCase("Features", v));
    }
    {
      RTC::TimedStringSeq v{};
      v.tm = {13, 14};
      v.data.length(3);
      v.data[0] = "";
      v.data[1] = "abc";
      v.data[2] = "a longer string";
      cases.push_back(echoCase("TimedStringSeq", v));
    }
    {
      RTC::TimedWString v{};
      v.tm = {15, 16};
      v.data = L"wide \u00e9\u2713";
      cases.push_back(echoCase("TimedWString", v));
    }
    cases.push_back(
      echoCase("TimedPose3D", RTC::TimedPose3D{{17, 18}, {{-0.0, 1e300, -1e-300}, {1, 2, 3}}}));
    {
      RTC::RFIDTagData v;
      v.length(4);
      for (CORBA::ULong i = 0; i < 4; ++i)
        {
          v[i] = static_cast<CORBA::Octet>(0xF0 + i);
        }
      cases.push_back(echoCase("RFIDTagData", v));
    }
    // An enum is extracted into a variable and not through a const pointer, so echoCase does not
    // fit. got starts at another enumerator, so a read that stores nothing fails the comparison.
    cases.push_back({"LimbStatus", [](DataTypesTest::AnyEcho_ptr echo) {
                       CORBA::Any sent;
                       sent <<= RTC::LIMB_STATUS_COLLISION;
                       CORBA::Any_var back = echo->echo(sent);
                       RTC::LimbStatus got = RTC::LIMB_STATUS_IDLE;
                       ASSERT_TRUE(back.in() >>= got);
                       EXPECT_EQ(got, RTC::LIMB_STATUS_COLLISION);
                     }});
    return cases;
  }

  // The reference printed by the server: the line that starts with "IOR:".
  std::string iorFrom(const std::string& output)
  {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
      {
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind("IOR:", 0) == 0)
          {
            return line;
          }
      }
    return {};
  }

  TEST(DataTypeAnyRemote, ValuesComeBackUnchangedFromAnotherProcess)
  {
    testkit::ChildProcess server({testkit::selfExe(), kServerRole});
    ASSERT_TRUE(server.waitForOutput(kReady)) << server.output();
    const std::string ior = iorFrom(server.output());
    ASSERT_FALSE(ior.empty()) << server.output();

    CORBA::Object_var obj = testkit::orb()->string_to_object(ior.c_str());
    DataTypesTest::AnyEcho_var echo = DataTypesTest::AnyEcho::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(echo));

    // A failed ASSERT inside a check returns from that lambda alone, so the remaining cases still
    // run and the server is still shut down.
    for (const auto& c : echoCases())
      {
        SCOPED_TRACE(c.name);
        c.check(echo);
      }

    // The child stays in run() until this call, so it has to come before the wait.
    echo->shutdown();
    auto status = server.wait();
    ASSERT_TRUE(status.has_value()) << server.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.output();
  }
}

int main(int argc, char** argv)
{
  // This is tested before GoogleTest starts, so the child serves the interface and runs no tests
  // itself.
  if (argc > 1 && std::strcmp(argv[1], kServerRole) == 0)
    {
      return runServer();
    }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
