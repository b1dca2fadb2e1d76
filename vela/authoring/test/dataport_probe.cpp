// A manager process with one data-port component, for the tests that move
// data between processes:
//
//   dataport_probe <type> <parameters> <dir> [manager options...]
//
// "Writer" (output port "out", TimedLong): once activated, writes
// "test.batch" values per cycle (default 1), "test.base" plus a sequence
// number, until it has written "test.count" (0: without end). It prints
// "tick <cycles> <ms>" every 100 cycles (monotonic milliseconds) and
// "failed <sequence> <status>" for a write that failed. With "test.octets"
// N above 0 it has an output port "image" (CameraImage) too and writes an
// image of N octets there each cycle instead, printing "took <sequence>
// <ms>" for each of those writes that took 10 ms or more.
//
// "Reader" (input ports "in", TimedLong, and "image", CameraImage): once
// activated, prints "value <data>" for every value and "image <octets>
// <checksum>" for every image it reads, and "tick <cycles> <ms>" every 100
// cycles. With "test.pull" 1 it reads "in" once per cycle whether or not a
// datum is waiting (a pull connection fetches only when read), prints a
// value only when it differs from the one before, and prints "read
// <status>" when a read fails with another status than the read before.
// With "test.slow_ms" N above 0, each datum that reaches "in" (activated or
// not) is printed as "received <data> <ms>" and then takes N ms more, on
// the thread that delivered it: a reader slower than its writer.
//
// The probe prints "ior: <reference>" of its component and "probe: ready"
// (see ComponentProbeMain.h).

#include <vela/DataFlowComponentBase.h>
#include <vela/InPort.h>
#include <vela/Manager.h>
#include <vela/OutPort.h>

#include "ComponentProbeMain.h"

#include <plinth/StringUtil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

  //! Prints "tick <cycles> <ms>" every 100 cycles.
  void tick(long& cycles)
  {
    if (++cycles % 100 == 0)
      {
        print("tick " + std::to_string(cycles) + " " + std::to_string(nowMs()));
      }
  }

  //! Notes each datum a connection delivers and then holds the delivering
  //! thread: the reader's own slowness.
  class SlowReceiver : public RTC::ConnectorDataListener
  {
  public:
    explicit SlowReceiver(long ms) : m_delay(ms) {}

    void operator()(const RTC::ConnectorInfo&, const cdrMemoryStream& data) override
    {
      cdrMemoryStream view(data, true);
      RTC::TimedLong value{};
      value <<= view;
      print("received " + std::to_string(value.data) + " " + std::to_string(nowMs()));
      std::this_thread::sleep_for(m_delay);
    }

  private:
    std::chrono::milliseconds m_delay;
  };

  class Writer : public RTC::DataFlowComponentBase
  {
  public:
    explicit Writer(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_out("out", m_value),
        m_image("image", m_picture)
    {
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addOutPort("out", m_out);
      m_out.setOnConnectionLost(&m_lost);
      const plinth::Properties& prop = getProperties();
      plinth::stringTo(m_count, prop.getProperty("test.count", "0").c_str());
      plinth::stringTo(m_base, prop.getProperty("test.base", "0").c_str());
      plinth::stringTo(m_batch, prop.getProperty("test.batch", "1").c_str());
      long octets = 0;
      if (plinth::stringTo(octets, prop.getProperty("test.octets", "0").c_str()) && octets > 0)
        {
          addOutPort("image", m_image);
          m_image.setOnConnectionLost(&m_lost);
          m_picture.pixels.length(static_cast<CORBA::ULong>(octets));
          for (CORBA::ULong i = 0; i < m_picture.pixels.length(); ++i)
            {
              m_picture.pixels[i] = static_cast<CORBA::Octet>(i);
            }
          m_images = true;
        }
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      if (m_images)
        {
          writeImage();
          tick(m_cycles);
          return RTC::RTC_OK;
        }
      for (long i = 0; i < m_batch && (m_count == 0 || m_sent < m_count); ++i, ++m_sent)
        {
          m_value.data = static_cast<CORBA::Long>(m_base + m_sent);
          m_lost.lost = false;
          if (!m_out.write())
            {
              // A lost connection is dropped within the write, so its
              // status is gone by the time write returns.
              print("failed " + std::to_string(m_sent) + " " +
                    (m_lost.lost ? std::string("CONNECTION_LOST")
                                 : RTC::DataPortStatus::toString(m_out.getStatus(0))));
            }
        }
      tick(m_cycles);
      return RTC::RTC_OK;
    }

  private:
    //! One image write, timed.
    void writeImage()
    {
      m_lost.lost = false;
      const long long start = nowMs();
      const bool written = m_image.write();
      const long long took = nowMs() - start;
      if (took >= 10)
        {
          print("took " + std::to_string(m_sent) + " " + std::to_string(took));
        }
      if (!written)
        {
          print("failed " + std::to_string(m_sent) + " " +
                (m_lost.lost ? std::string("CONNECTION_LOST")
                             : RTC::DataPortStatus::toString(m_image.getStatus(0))));
        }
      ++m_sent;
    }

    //! Set by the port when a write finds its connection lost (a
    //! buffered connection's loss is found on its sending thread). Outlives the ports.
    struct LostFlag : RTC::ConnectionCallback
    {
      void operator()(RTC::ConnectorProfile&) override { lost = true; }
      std::atomic<bool> lost{false};
    } m_lost;
    RTC::TimedLong m_value{};
    RTC::OutPort<RTC::TimedLong> m_out;
    RTC::CameraImage m_picture;
    RTC::OutPort<RTC::CameraImage> m_image;
    bool m_images = false;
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
      : RTC::DataFlowComponentBase(manager),
        m_in("in", m_value),
        m_image("image", m_picture)
    {
    }

    ~Reader() override
    {
      if (m_slow)
        {
          m_in.removeConnectorDataListener(RTC::ON_RECEIVED, m_slow.get());
        }
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addInPort("in", m_in);
      addInPort("image", m_image);
      const plinth::Properties& prop = getProperties();
      m_pull = prop.getProperty("test.pull") == "1";
      long slowMs = 0;
      if (plinth::stringTo(slowMs, prop.getProperty("test.slow_ms", "0").c_str()) && slowMs > 0)
        {
          m_slow = std::make_unique<SlowReceiver>(slowMs);
          m_in.addConnectorDataListener(RTC::ON_RECEIVED, m_slow.get(), false);
        }
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      if (m_pull)
        {
          pullOnce();
        }
      while (!m_pull && m_in.isNew() && m_in.read())
        {
          print("value " + std::to_string(m_value.data));
        }
      while (m_image.isNew() && m_image.read())
        {
          print("image " + std::to_string(m_picture.pixels.length()) + " " +
                std::to_string(checksum(m_picture)));
        }
      tick(m_cycles);
      return RTC::RTC_OK;
    }

  private:
    void pullOnce()
    {
      if (m_in.read())
        {
          if (!m_printed || m_value.data != m_last)
            {
              print("value " + std::to_string(m_value.data));
            }
          m_printed = true;
          m_last = m_value.data;
          m_failed = RTC::DataPortStatus::PORT_OK;
          return;
        }
      const RTC::DataPortStatus::Enum status = m_in.getStatus(0);
      if (status != m_failed)
        {
          print(std::string("read ") + RTC::DataPortStatus::toString(status));
        }
      m_failed = status;
    }

    RTC::TimedLong m_value{};
    RTC::CameraImage m_picture;
    RTC::InPort<RTC::TimedLong> m_in;
    RTC::InPort<RTC::CameraImage> m_image;
    std::unique_ptr<SlowReceiver> m_slow;
    bool m_pull = false;
    bool m_printed = false;
    CORBA::Long m_last = 0;
    RTC::DataPortStatus::Enum m_failed = RTC::DataPortStatus::PORT_OK;
    long m_cycles = 0;
  };
}

int main(int argc, char** argv)
{
  const std::string type = argc > 1 ? argv[1] : "";
  if (type == "Writer")
    {
      return porttest::componentProbeMain(argc, argv, "dataport_probe",
                                          "component of the data-port tests", RTC::Create<Writer>,
                                          RTC::Delete<Writer>);
    }
  return porttest::componentProbeMain(argc, argv, "dataport_probe",
                                      "component of the data-port tests", RTC::Create<Reader>,
                                      RTC::Delete<Reader>);
}
