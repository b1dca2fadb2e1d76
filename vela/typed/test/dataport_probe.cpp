// A manager process with one data-port component, for the tests that move
// data between processes:
//
//   dataport_probe <type> <parameters> <dir> [manager options...]
//
// "Writer" (output port "out", TimedLong): once activated, writes
// "test.batch" values per cycle (default 1), "test.base" plus a sequence
// number, until it has written "test.count" (0: without end). It prints
// "tick <cycles> <ms>" every 100 cycles (monotonic milliseconds) and
// "failed <sequence> <status>" for a write that failed.
//
// "Reader" (input ports "in", TimedLong, and "image", CameraImage): once
// activated, prints "value <data>" for every value and "image <octets>
// <checksum>" for every image it reads.
//
// The probe prints "ior: <reference>" of its component and "probe: ready".

#include <vela/DataFlowComponentBase.h>
#include <vela/InPort.h>
#include <vela/Manager.h>
#include <vela/OutPort.h>

#include <testkit/ProbeMain.h>

#include <plinth/StringUtil.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace
{
  void print(const std::string& line)
  {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  long long nowMs()
  {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
  }

  //! The checksum the tests compute too: a running sum of the octets, each
  //! weighted by its position modulo 251.
  unsigned long checksum(const RTC::CameraImage& image)
  {
    unsigned long sum = 0;
    for (CORBA::ULong i = 0; i < image.pixels.length(); ++i)
      {
        sum += static_cast<unsigned long>(image.pixels[i]) * (i % 251 + 1);
      }
    return sum;
  }

  class Writer : public RTC::DataFlowComponentBase
  {
  public:
    explicit Writer(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_out("out", m_value)
    {
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addOutPort("out", m_out);
      const plinth::Properties& prop = getProperties();
      plinth::stringTo(m_count, prop.getProperty("test.count", "0").c_str());
      plinth::stringTo(m_base, prop.getProperty("test.base", "0").c_str());
      plinth::stringTo(m_batch, prop.getProperty("test.batch", "1").c_str());
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      for (long i = 0; i < m_batch && (m_count == 0 || m_sent < m_count); ++i, ++m_sent)
        {
          m_value.data = static_cast<CORBA::Long>(m_base + m_sent);
          if (!m_out.write())
            {
              print("failed " + std::to_string(m_sent) + " " +
                    RTC::DataPortStatus::toString(m_out.getStatus(0)));
            }
        }
      if (++m_cycles % 100 == 0)
        {
          print("tick " + std::to_string(m_cycles) + " " + std::to_string(nowMs()));
        }
      return RTC::RTC_OK;
    }

  private:
    RTC::TimedLong m_value{};
    RTC::OutPort<RTC::TimedLong> m_out;
    long m_count = 0;
    long m_base = 0;
    long m_batch = 1;
    long m_sent = 0;
    long m_cycles = 0;
  };

  class Reader : public RTC::DataFlowComponentBase
  {
  public:
    explicit Reader(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_in("in", m_value), m_image("image", m_picture)
    {
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addInPort("in", m_in);
      addInPort("image", m_image);
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      while (m_in.isNew() && m_in.read())
        {
          print("value " + std::to_string(m_value.data));
        }
      while (m_image.isNew() && m_image.read())
        {
          print("image " + std::to_string(m_picture.pixels.length()) + " " +
                std::to_string(checksum(m_picture)));
        }
      return RTC::RTC_OK;
    }

  private:
    RTC::TimedLong m_value{};
    RTC::CameraImage m_picture;
    RTC::InPort<RTC::TimedLong> m_in;
    RTC::InPort<RTC::CameraImage> m_image;
  };

  template <class Component>
  void registerType(RTC::Manager& manager, const char* type)
  {
    const char* const spec[] = {
      "implementation_id", type,
      "type_name", type,
      "description", "component of the data-port tests",
      "version", "1.0",
      "vendor", "Vela",
      "category", "test",
      "activity_type", "PERIODIC",
      "language", "C++",
      "lang_type", "compile",
      "", "",
    };
    plinth::Properties profile(spec);
    manager.registerFactory(profile, RTC::Create<Component>, RTC::Delete<Component>);
  }
}

int main(int argc, char** argv)
{
  std::vector<char*> args = testkit::enterProbeDir(argc, argv, 3);
  if (args.empty())
    {
      std::fprintf(stderr, "usage: dataport_probe <type> <parameters> <dir> [options...]\n");
      return 2;
    }
  const std::string type = argv[1];
  const std::string params = argv[2];
  testkit::routeInterruptToTerminator();
  RTC::Manager* manager = RTC::Manager::init(static_cast<int>(args.size() - 1), args.data());
  manager->getPOAManager()->activate();
  manager->runManager(true);
  registerType<Writer>(*manager, "Writer");
  registerType<Reader>(*manager, "Reader");
  const std::string request = params == "-" ? type : type + "?" + params;
  const RTC::ComponentRef comp = manager->createComponent(request.c_str());
  if (!comp)
    {
      std::fprintf(stderr, "creation failed: %s\n", request.c_str());
      manager->terminate();
      manager->join();
      return 1;
    }
  CORBA::String_var ior = manager->getORB()->object_to_string(comp->getObjRef());
  print(std::string("ior: ") + ior.in());
  testkit::say("ready");
  manager->join();
  return 0;
}
