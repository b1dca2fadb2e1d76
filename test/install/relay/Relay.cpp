// A module with a writer and a reader of TimedLong, built from this one
// source in several ways by the install check. Its init function also
// registers a buffer type, "relay_ring", in the process-wide buffer factory;
// the check's connections name it, so a connection succeeds only if the
// module's registration reached the factory that the runtime library uses.
//
// RelayWriter writes a count on "out", one value per cycle. RelayReader
// prints "<instance> received <count>" on standard output for the first
// value it reads and then every 20.

#include <vela/Component.h>
#include <vela/detail/BufferBase.h>

#include <cstdio>

namespace
{
  typedef RTC::BufferBase<cdrMemoryStream> Buffer;

  // "relay_ring": the library's ring buffer under a name of the module's.
  Buffer* createRelayBuffer()
  {
    return RTC::CdrBufferFactory::instance().createObject("ring_buffer");
  }

  void deleteRelayBuffer(Buffer*& buffer)
  {
    RTC::CdrBufferFactory::instance().deleteObject("ring_buffer", buffer);
  }

  class RelayWriter : public RTC::DataFlowComponentBase
  {
  public:
    explicit RelayWriter(RTC::Manager* manager)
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

  class RelayReader : public RTC::DataFlowComponentBase
  {
  public:
    explicit RelayReader(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_in("in", m_value)
    {
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addInPort("in", m_in);
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      while (m_in.isNew() && m_in.read())
        {
          if (++m_count % 20 == 1)
            {
              std::printf("%s received %ld\n", getInstanceName(), m_count);
              std::fflush(stdout);
            }
        }
      return RTC::RTC_OK;
    }

  private:
    RTC::TimedLong m_value{};
    RTC::InPort<RTC::TimedLong> m_in;
    long m_count = 0;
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
      "Relay check",
      "version",
      "1.0",
      "vendor",
      "Vela",
      "category",
      "check",
      "activity_type",
      "PERIODIC",
      "max_instance",
      "1",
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

extern "C" VELA_API void RelayInit(RTC::Manager* manager)
{
  RTC::CdrBufferFactory::instance().addFactory("relay_ring", createRelayBuffer, deleteRelayBuffer);
  registerType(manager, "RelayWriter", RTC::Create<RelayWriter>, RTC::Delete<RelayWriter>);
  registerType(manager, "RelayReader", RTC::Create<RelayReader>, RTC::Delete<RelayReader>);
}
