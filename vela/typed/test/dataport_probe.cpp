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
// The probe prints "ior: <reference>" of its component and "probe: ready"
// (see ComponentProbeMain.h).

#include <vela/DataFlowComponentBase.h>
#include <vela/InPort.h>
#include <vela/Manager.h>
#include <vela/OutPort.h>

#include "../../port/test/ComponentProbeMain.h"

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
}

int main(int argc, char** argv)
{
  const std::string type = argc > 1 ? argv[1] : "";
  if (type == "Writer")
    {
      return porttest::componentProbeMain(argc, argv, "dataport_probe",
                                          "component of the data-port tests",
                                          RTC::Create<Writer>, RTC::Delete<Writer>);
    }
  return porttest::componentProbeMain(argc, argv, "dataport_probe",
                                      "component of the data-port tests", RTC::Create<Reader>,
                                      RTC::Delete<Reader>);
}
