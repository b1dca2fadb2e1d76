// Builds a servant of the framework's data-flow component interface against
// the installed package, activates it on a loopback ORB, calls it through
// its reference and exits 0 when the call reached it.

#include <vela/idl/Corbel.hh>

#include <cstdio>

namespace
{
  // The skeleton's operations are pure virtual, so all of them need a body before a Probe can be
  // created. on_execute is the only one that leaves a trace, which main reads straight from the
  // servant in the same process. Results follow the CORBA ownership rules: whatever is returned by
  // pointer is allocated afresh and belongs to the caller.
  class Probe : public virtual POA_Corbel::DataFlowComponent
  {
  public:
    // Starts at a value other than the 42 main sends, so a call that never arrives cannot look
    // like one that did.
    RTC::ExecutionContextHandle_t executed = 0;

    RTC::ReturnCode_t on_initialize() override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_finalize() override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_startup(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_shutdown(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_activated(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_deactivated(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_aborting(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_error(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_reset(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }

    RTC::ReturnCode_t initialize() override { return RTC::RTC_OK; }
    RTC::ReturnCode_t finalize() override { return RTC::RTC_OK; }
    CORBA::Boolean is_alive(RTC::ExecutionContext_ptr) override { return false; }
    RTC::ReturnCode_t exit() override { return RTC::RTC_OK; }
    // No context is recorded, which is why detach_context rejects every handle and the context
    // lists stay empty.
    RTC::ExecutionContextHandle_t attach_context(RTC::ExecutionContext_ptr) override { return -1; }
    RTC::ReturnCode_t detach_context(RTC::ExecutionContextHandle_t) override
    {
      return RTC::BAD_PARAMETER;
    }
    RTC::ExecutionContext_ptr get_context(RTC::ExecutionContextHandle_t) override
    {
      // A nil reference is the legal way to return no object.
      return RTC::ExecutionContext::_nil();
    }
    RTC::ExecutionContextList* get_owned_contexts() override
    {
      // An empty sequence must still be a real object, since the C++ mapping does not allow a null
      // pointer here.
      return new RTC::ExecutionContextList;
    }
    RTC::ExecutionContextList* get_participating_contexts() override
    {
      return new RTC::ExecutionContextList;
    }
    RTC::ExecutionContextHandle_t get_context_handle(RTC::ExecutionContext_ptr) override
    {
      return -1;
    }

    RTC::ReturnCode_t on_execute(RTC::ExecutionContextHandle_t handle) override
    {
      executed = handle;
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t on_state_update(RTC::ExecutionContextHandle_t) override
    {
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t on_rate_changed(RTC::ExecutionContextHandle_t) override
    {
      return RTC::RTC_OK;
    }

    RTC::ComponentProfile* get_component_profile() override { return new RTC::ComponentProfile; }
    RTC::PortServiceList* get_ports() override { return new RTC::PortServiceList; }

    SDOPackage::OrganizationList* get_owned_organizations() override
    {
      return new SDOPackage::OrganizationList;
    }
    // The caller frees the result with CORBA::string_free, so a literal cannot be returned
    // directly.
    char* get_sdo_id() override { return CORBA::string_dup("probe0"); }
    char* get_sdo_type() override { return CORBA::string_dup("probe"); }
    SDOPackage::DeviceProfile* get_device_profile() override
    {
      return new SDOPackage::DeviceProfile;
    }
    SDOPackage::ServiceProfileList* get_service_profiles() override
    {
      return new SDOPackage::ServiceProfileList;
    }
    SDOPackage::ServiceProfile* get_service_profile(const char* id) override
    {
      // With no services to look up, any id is invalid; the exception carries it back to the
      // caller.
      throw SDOPackage::InvalidParameter(id);
    }
    SDOPackage::SDOService_ptr get_sdo_service(const char* id) override
    {
      throw SDOPackage::InvalidParameter(id);
    }
    SDOPackage::Configuration_ptr get_configuration() override
    {
      throw SDOPackage::InterfaceNotImplemented("get_configuration()");
    }
    SDOPackage::Monitoring_ptr get_monitoring() override
    {
      throw SDOPackage::InterfaceNotImplemented("get_monitoring()");
    }
    SDOPackage::OrganizationList* get_organizations() override
    {
      return new SDOPackage::OrganizationList;
    }
    SDOPackage::NVList* get_status_list() override { return new SDOPackage::NVList; }
    CORBA::Any* get_status(const char* name) override { throw SDOPackage::InvalidParameter(name); }
  };
}

int main()
{
  // The endpoint names no port, which leaves the choice of a free one to the system, so runs do
  // not collide.
  const char* args[] = {"check-corbel", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
  int argc = sizeof args / sizeof args[0];
  CORBA::ORB_var orb = CORBA::ORB_init(argc, const_cast<char**>(args));
  CORBA::Object_var poaObj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(poaObj);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  // A POA manager starts in the holding state, where requests are queued; without this the call
  // below would wait.
  manager->activate();

  auto* probe = new Probe;
  // The POA takes its own reference to the servant, next to the one from new. The id is kept for
  // deactivation.
  PortableServer::ObjectId_var id = poa->activate_object(probe);
  // The servant is already active in the root POA, so this yields a reference to that same object
  // instead of activating it again.
  Corbel::DataFlowComponent_var component = probe->_this();
  RTC::ReturnCode_t result = component->on_execute(42);
  // Both the answer and the stored handle are checked. This has to come before _remove_ref, after
  // which probe may be deleted.
  const bool reached = result == RTC::RTC_OK && probe->executed == 42;
  // Deactivation lets the POA give up its reference and _remove_ref gives up the one from new,
  // both while the ORB still exists.
  poa->deactivate_object(id);
  probe->_remove_ref();
  orb->destroy();

  if (!reached)
    {
      std::fprintf(stderr, "on_execute did not reach the servant\n");
      return 1;
    }
  std::printf("check-corbel: on_execute reached the servant\n");
  return 0;
}
