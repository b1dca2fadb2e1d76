// A component module with two components that exchange data: the file
// DataComp.so, whose init function DataCompInit registers DataWriter and
// DataReader. The demo of scripts/run.sh and the pre-connection test use
// them.
//
// DataWriter writes a count on its output port "out" (TimedLong), one value
// per cycle of its context. DataReader reads every value its input port
// "in" receives and prints "<instance name> received <count> values, last
// <value>" on standard output whenever its count reaches a multiple of
// "test.report_every" (default 10).

#include <vela/DataFlowComponentBase.h>
#include <vela/Factory.h>
#include <vela/InPort.h>
#include <vela/Manager.h>
#include <vela/OutPort.h>

#include <plinth/StringUtil.h>

#include <cstdio>

namespace
{
  class DataWriter : public RTC::DataFlowComponentBase
  {
  public:
    explicit DataWriter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_out("out", m_value)
    {
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addOutPort("out", m_out);
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      m_out.write();
      ++m_value.data;
      return RTC::RTC_OK;
    }

  private:
    RTC::TimedLong m_value{};
    RTC::OutPort<RTC::TimedLong> m_out;
  };

  class DataReader : public RTC::DataFlowComponentBase
  {
  public:
    explicit DataReader(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_in("in", m_value)
    {
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addInPort("in", m_in);
      plinth::stringTo(m_reportEvery,
                       getProperties().getProperty("test.report_every", "10").c_str());
      if (m_reportEvery <= 0)
        {
          m_reportEvery = 10;
        }
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      while (m_in.isNew() && m_in.read())
        {
          if (++m_count % m_reportEvery == 0)
            {
              std::printf("%s received %ld values, last %ld\n", getInstanceName(), m_count,
                          static_cast<long>(m_value.data));
              std::fflush(stdout);
            }
        }
      return RTC::RTC_OK;
    }

  private:
    RTC::TimedLong m_value{};
    RTC::InPort<RTC::TimedLong> m_in;
    long m_count = 0;
    long m_reportEvery = 10;
  };

  void registerType(RTC::Manager* manager, const char* type, RTC::RtcNewFunc create,
                    RTC::RtcDeleteFunc destroy)
  {
    const char* const spec[] = {
      "implementation_id",
      type,
      "type_name",
      type,
      "description",
      "Component of the data-exchange demo",
      "version",
      "1.0",
      "vendor",
      "Vela",
      "category",
      "example",
      "activity_type",
      "PERIODIC",
      "max_instance",
      "10",
      "language",
      "C++",
      "lang_type",
      "compile",
      "",
      "",
    };
    plinth::Properties profile(spec);
    manager->registerFactory(profile, create, destroy);
  }
}

extern "C" VELA_API void DataCompInit(RTC::Manager* manager)
{
  registerType(manager, "DataWriter", RTC::Create<DataWriter>, RTC::Delete<DataWriter>);
  registerType(manager, "DataReader", RTC::Create<DataReader>, RTC::Delete<DataReader>);
}
