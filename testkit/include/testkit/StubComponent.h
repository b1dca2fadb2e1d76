#ifndef TESTKIT_STUBCOMPONENT_H
#define TESTKIT_STUBCOMPONENT_H

// A component servant that answers every operation and does nothing: the
// base of the test components that an execution context drives, which
// override what they watch. Header only: the program links the runtime
// library (Corbel112).

#include <vela/idl/Corbel.hh>

namespace testkit
{
  /*!
   * Over Base (the data-flow skeleton, or a servant class that derives from
   * it): callbacks and life-cycle operations answer RTC_OK, is_alive true,
   * attach_context the handle 1000 (the first one for a context the
   * component only takes part in), get_context_handle -1, lists are empty,
   * references nil, and the SDO operations raise NotAvailable.
   */
  template <class Base = POA_Corbel::DataFlowComponent>
  class StubComponent : public Base
  {
  public:
    using Base::Base;

    // ---- RTC::ComponentAction ----
    RTC::ReturnCode_t on_initialize() override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_finalize() override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_startup(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_shutdown(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_activated(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_deactivated(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_aborting(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_error(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_reset(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    // ---- RTC::DataFlowComponentAction ----
    RTC::ReturnCode_t on_execute(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t on_state_update(RTC::ExecutionContextHandle_t) override
    {
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t on_rate_changed(RTC::ExecutionContextHandle_t) override
    {
      return RTC::RTC_OK;
    }

    // ---- RTC::LightweightRTObject ----
    RTC::ReturnCode_t initialize() override { return RTC::RTC_OK; }
    RTC::ReturnCode_t finalize() override { return RTC::RTC_OK; }
    CORBA::Boolean is_alive(RTC::ExecutionContext_ptr) override { return true; }
    RTC::ReturnCode_t exit() override { return RTC::RTC_OK; }
    RTC::ExecutionContextHandle_t attach_context(RTC::ExecutionContext_ptr) override
    {
      return 1000;
    }
    RTC::ReturnCode_t detach_context(RTC::ExecutionContextHandle_t) override { return RTC::RTC_OK; }
    RTC::ExecutionContext_ptr get_context(RTC::ExecutionContextHandle_t) override
    {
      return RTC::ExecutionContext::_nil();
    }
    RTC::ExecutionContextList* get_owned_contexts() override
    {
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

    // ---- RTC::RTObject ----
    RTC::ComponentProfile* get_component_profile() override { return new RTC::ComponentProfile; }
    RTC::PortServiceList* get_ports() override { return new RTC::PortServiceList; }

    // ---- SDOPackage::SDO ----
    SDOPackage::OrganizationList* get_owned_organizations() override
    {
      throw SDOPackage::NotAvailable();
    }
    char* get_sdo_id() override { throw SDOPackage::NotAvailable(); }
    char* get_sdo_type() override { throw SDOPackage::NotAvailable(); }
    SDOPackage::DeviceProfile* get_device_profile() override { throw SDOPackage::NotAvailable(); }
    SDOPackage::ServiceProfileList* get_service_profiles() override
    {
      throw SDOPackage::NotAvailable();
    }
    SDOPackage::ServiceProfile* get_service_profile(const char*) override
    {
      throw SDOPackage::NotAvailable();
    }
    SDOPackage::SDOService_ptr get_sdo_service(const char*) override
    {
      throw SDOPackage::NotAvailable();
    }
    SDOPackage::Configuration_ptr get_configuration() override { throw SDOPackage::NotAvailable(); }
    SDOPackage::Monitoring_ptr get_monitoring() override { throw SDOPackage::NotAvailable(); }
    SDOPackage::OrganizationList* get_organizations() override { throw SDOPackage::NotAvailable(); }
    SDOPackage::NVList* get_status_list() override { throw SDOPackage::NotAvailable(); }
    CORBA::Any* get_status(const char*) override { throw SDOPackage::NotAvailable(); }
  };
}

#endif
