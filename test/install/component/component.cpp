// Everything here comes from <vela/Component.h>: the component base, typed
// data ports on a basic data type, a service port with a consumer (an
// execution context's interface stands in for an IDL interface of the
// author's), a bound parameter, logging, the factory templates, the manager
// and VELA_API.

#include <vela/Component.h>

namespace
{
  // Keys and values alternate, so an entry added here needs both halves or every later pair
  // shifts. The key conf.default.gain ends in the name that onInitialize binds.
  const char* const umbrella_spec[] = {"implementation_id",
                                       "Umbrella",
                                       "type_name",
                                       "Umbrella",
                                       "description",
                                       "Ports, a service port and a parameter from one header",
                                       "version",
                                       "1.0.0",
                                       "vendor",
                                       "Example",
                                       "category",
                                       "Example",
                                       "activity_type",
                                       "PERIODIC",
                                       "max_instance",
                                       "1",
                                       "language",
                                       "C++",
                                       "lang_type",
                                       "compile",
                                       "conf.default.gain",
                                       "2",
                                       "",
                                       ""};

  // A value read on m_in lands in m_input, is scaled by m_gain, and leaves through m_out from
  // m_output.
  class Umbrella : public RTC::DataFlowComponentBase
  {
  public:
    // Members are built in declaration order, whatever this list says. m_input and m_output are
    // declared ahead of the ports so that they are initialised before the ports receive them.
    explicit Umbrella(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_in("in", m_input),
        m_out("out", m_output),
        m_service("service")
    {
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      addInPort("in", m_in);
      addOutPort("out", m_out);
      // The interface name is a plain string, so the compiler does not check that it agrees with
      // the template argument of m_peer.
      m_service.registerConsumer("peer", "RTC::ExecutionContextService", m_peer);
      addPort(m_service);
      // The converter is instantiated for long to match m_gain.
      bindParameter("gain", m_gain, "1", plinth::stringTo<long>);
      RTC_INFO(m_log, "ports and parameter bound");
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      // read() is called only when isNew() reports data, and a failed read writes nothing. At most
      // one value is handled per cycle: an input of 3 with a gain of 2 goes out as 6.
      if (m_in.isNew() && m_in.read())
        {
          m_output.data = m_input.data * m_gain;
          m_out.write();
        }
      return RTC::RTC_OK;
    }

  private:
    RTC::TimedLong m_input{};
    RTC::TimedLong m_output{};
    RTC::InPort<RTC::TimedLong> m_in;
    RTC::OutPort<RTC::TimedLong> m_out;
    RTC::CorbaPort m_service;
    RTC::CorbaConsumer<RTC::ExecutionContextService> m_peer;
    long m_gain = 1;
    RTC::Logger m_log{"Umbrella"};
  };
}

// C linkage keeps the function's name unmangled, so it can be looked up by that name.
extern "C" VELA_API void UmbrellaInit(RTC::Manager* manager)
{
  plinth::Properties profile(umbrella_spec);
  manager->registerFactory(profile, RTC::Create<Umbrella>, RTC::Delete<Umbrella>);
}
