// The checks for optional component interfaces.

#include <testkit/TestOrb.h>

#include <vela/detail/RTC_Utils.h>
#include <vela/idl/Corbel.hh>
#include <vela/idl/RTC.hh>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  // A servant that answers "is a" for the repository ids it is given and
  // nothing else.
  class Claimant : public PortableServer::DynamicImplementation
  {
  public:
    // The order matters: the first id is also the type the servant reports as its primary
    // interface.
    explicit Claimant(std::vector<std::string> ids) : m_ids(std::move(ids)) {}
    // The checks may only ask for the type; a call of a real operation would end here with an
    // exception.
    void invoke(CORBA::ServerRequest_ptr) override { throw CORBA::NO_IMPLEMENT(); }
    char* _primary_interface(const PortableServer::ObjectId&, PortableServer::POA_ptr) override
    {
      // The caller frees the returned string, hence the copy. In the "all of them" case only
      // Corbel::DataFlowComponent is reported here, so the other three interfaces can be learnt
      // only by asking _is_a.
      return CORBA::string_dup(m_ids.empty() ? "" : m_ids.front().c_str());
    }
    CORBA::Boolean _is_a(const char* id) override
    {
      for (const std::string& own : m_ids)
        {
          if (own == id)
            {
              return true;
            }
        }
      // Each CORBA object is a CORBA::Object, so this holds even for an empty id list.
      return std::string(id) == "IDL:omg.org/CORBA/Object:1.0";
    }

  private:
    std::vector<std::string> m_ids;
  };
}

TEST(RTCUtils, EachCheckAnswersForItsOwnInterfaceOnly)
{
  struct Case
  {
    const char* what;
    std::vector<std::string> ids;
    bool dataFlow, fsmParticipant, fsmObject, multiMode;
  };
  // The first two rows differ in what matters for isDataFlowComponent: RTC::DataFlowComponent
  // alone gives false, and Corbel::DataFlowComponent gives true. The single-interface rows expect
  // exactly one true, which catches a check that asks for another's id.
  const std::vector<Case> cases = {
    {"plain RTC data-flow component",
     {RTC::DataFlowComponent::_PD_repoId, RTC::RTObject::_PD_repoId,
      RTC::LightweightRTObject::_PD_repoId},
     false,
     false,
     false,
     false},
    {"framework component",
     {Corbel::DataFlowComponent::_PD_repoId, RTC::DataFlowComponent::_PD_repoId,
      RTC::RTObject::_PD_repoId},
     true,
     false,
     false,
     false},
    {"FSM participant", {RTC::FsmParticipant::_PD_repoId}, false, true, false, false},
    {"FSM object", {RTC::FsmObject::_PD_repoId}, false, false, true, false},
    {"multi-mode object", {RTC::MultiModeObject::_PD_repoId}, false, false, false, true},
    {"all of them",
     {Corbel::DataFlowComponent::_PD_repoId, RTC::FsmParticipant::_PD_repoId,
      RTC::FsmObject::_PD_repoId, RTC::MultiModeObject::_PD_repoId},
     true,
     true,
     true,
     true},
    {"unrelated object", {"IDL:example/Unrelated:1.0"}, false, false, false, false},
  };
  PortableServer::POA_ptr poa = testkit::poa();
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      // The var takes over the reference that new created, and the POA takes its own on
      // activation, so the servant lives until both have let go.
      PortableServer::ServantBase_var servant = new Claimant(c.ids);
      PortableServer::ObjectId_var id = poa->activate_object(servant);
      CORBA::Object_var ref = poa->id_to_reference(id);
      // All four checks run on each servant, so a wrong yes shows up as well as a wrong no.
      EXPECT_EQ(RTC_Utils::isDataFlowComponent(ref), c.dataFlow);
      EXPECT_EQ(RTC_Utils::isFsmParticipant(ref), c.fsmParticipant);
      EXPECT_EQ(RTC_Utils::isFsmObject(ref), c.fsmObject);
      EXPECT_EQ(RTC_Utils::isMultiModeObject(ref), c.multiMode);
      poa->deactivate_object(id);
    }

  CORBA::Object_var nil = CORBA::Object::_nil();
  // A nil reference has no object to ask; each check must answer false instead of throwing.
  EXPECT_FALSE(RTC_Utils::isDataFlowComponent(nil));
  EXPECT_FALSE(RTC_Utils::isFsmParticipant(nil));
  EXPECT_FALSE(RTC_Utils::isFsmObject(nil));
  EXPECT_FALSE(RTC_Utils::isMultiModeObject(nil));
}
