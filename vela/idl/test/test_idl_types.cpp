// The identity and the encoding of the runtime library's IDL types, as peers
// see them: repository IDs, TypeCode member names, enumerator bounds and
// union case labels. This program links only against Corbel112, so it also
// proves that the generated code is exported from it.

#include <vela/idl/Corbel.hh>
#include <vela/idl/DataPort.hh>
#include <vela/idl/Manager.hh>
#include <vela/idl/RTC.hh>
#include <vela/idl/SDOPackage.hh>

#include <gtest/gtest.h>

// Values held in an Any need an initialised ORB: the test ORB.
#include <testkit/TestOrb.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
  // The decoding tests below compare the minor code of a caught MARSHAL exception with this value.
  // MARSHAL alone would prove little, because the ORB raises it for other decoding failures too,
  // such as running out of data.
  constexpr CORBA::ULong invalidEnumMinor = 0x4154001A;

  // "IDL:omg.org/RTC/ComponentProfile:1.0" -> "ComponentProfile"
  std::string declName(const std::string& id)
  {
    // Searching from the end skips the colon after "IDL" and any earlier slash. In
    // "IDL:Vela/Manager:1.0" the slash is at 8 and the last colon at 16, so substr(9, 7) gives
    // "Manager".
    auto slash = id.rfind('/');
    auto colon = id.rfind(':');
    return id.substr(slash + 1, colon - slash - 1);
  }

  // Works for kinds of TypeCode that have named members. The tests use it for structs, exceptions
  // and enums, where the result lists the fields or the enumerators in declaration order.
  std::vector<std::string> memberNames(CORBA::TypeCode_ptr tc)
  {
    std::vector<std::string> names;
    for (CORBA::ULong i = 0; i < tc->member_count(); ++i)
      {
        names.emplace_back(tc->member_name(i));
      }
    return names;
  }
}

// Peers identify a type by its repository ID string, so a changed prefix makes it a different type
// to them even if its members stay the same.
TEST(IdlIdentity, RepositoryIdsHaveTheFormOfTheirFile)
{
  struct Case
  {
    // Held as std::string so that EXPECT_EQ compares the text. With a const char* on both sides it
    // would compare addresses.
    std::string actual;
    const char* expected;
  };
  // The prefix belongs to the declaration and can't be derived from the C++ namespace: in Corbel,
  // DataFlowComponent has the orvale.org prefix while CdrData has none. NVList appears three
  // times, since the SDOPackage, RTC and Vela declarations each have an ID of their own.
  const std::vector<Case> cases = {
    {SDOPackage::_tc_NVList->id(), "IDL:org.omg/SDOPackage/NVList:1.0"},
    {SDOPackage::_tc_NameValue->id(), "IDL:org.omg/SDOPackage/NameValue:1.0"},
    {SDOPackage::_tc_UniqueIdentifier->id(), "IDL:org.omg/SDOPackage/UniqueIdentifier:1.0"},
    {SDOPackage::_tc_AllowedValues->id(), "IDL:org.omg/SDOPackage/AllowedValues:1.0"},
    {SDOPackage::_tc_NotAvailable->id(), "IDL:org.omg/SDOPackage/NotAvailable:1.0"},
    {SDOPackage::InternalError::_PD_repoId, "IDL:org.omg/SDOPackage/InternalError:1.0"},
    {SDOPackage::SDO::_PD_repoId, "IDL:org.omg/SDOPackage/SDO:1.0"},
    {SDOPackage::_tc_Organization->id(), "IDL:org.omg/SDOPackage/Organization:1.0"},
    {RTC::_tc_ReturnCode_t->id(), "IDL:omg.org/RTC/ReturnCode_t:1.0"},
    {RTC::_tc_ExecutionContextHandle_t->id(), "IDL:omg.org/RTC/ExecutionContextHandle_t:1.0"},
    {RTC::_tc_NVList->id(), "IDL:omg.org/RTC/NVList:1.0"},
    {RTC::_tc_UniqueIdentifier->id(), "IDL:omg.org/RTC/UniqueIdentifier:1.0"},
    {RTC::_tc_ComponentProfile->id(), "IDL:omg.org/RTC/ComponentProfile:1.0"},
    {RTC::_tc_ExecutionContextServiceList->id(), "IDL:omg.org/RTC/ExecutionContextServiceList:1.0"},
    {RTC::RTObject::_PD_repoId, "IDL:omg.org/RTC/RTObject:1.0"},
    {RTC::PortService::_PD_repoId, "IDL:omg.org/RTC/PortService:1.0"},
    {RTC::_tc_MultiModeObject->id(), "IDL:omg.org/RTC/MultiModeObject:1.0"},
    {Corbel::DataFlowComponent::_PD_repoId, "IDL:orvale.org/Corbel/DataFlowComponent:1.0"},
    {Corbel::_tc_ExtTrigExecutionContextService->id(),
     "IDL:orvale.org/Corbel/ExtTrigExecutionContextService:1.0"},
    {Vela::Manager::_PD_repoId, "IDL:Vela/Manager:1.0"},
    {Vela::_tc_NVList->id(), "IDL:Vela/NVList:1.0"},
    {Vela::_tc_ManagerProfile->id(), "IDL:Vela/ManagerProfile:1.0"},
    {Vela::_tc_ModuleProfileList->id(), "IDL:Vela/ModuleProfileList:1.0"},
    {Vela::_tc_ManagerList->id(), "IDL:Vela/ManagerList:1.0"},
    {Corbel::_tc_CdrData->id(), "IDL:Corbel/CdrData:1.0"},
    {Corbel::_tc_PortStatus->id(), "IDL:Corbel/PortStatus:1.0"},
    {Corbel::InPortCdr::_PD_repoId, "IDL:Corbel/InPortCdr:1.0"},
    {Corbel::_tc_OutPortCdr->id(), "IDL:Corbel/OutPortCdr:1.0"},
  };
  for (const auto& c : cases)
    {
      EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(IdlIdentity, TypeCodesCarryTheDeclaredNames)
{
  // These pointers are borrowed from the library's static TypeCode constants, so the vector holds
  // no references and nothing is released.
  const std::vector<CORBA::TypeCode_ptr> tcs = {SDOPackage::_tc_ConfigurationSet,
                                                SDOPackage::_tc_SDOService,
                                                RTC::_tc_PortProfile,
                                                RTC::_tc_ExecutionContextService,
                                                RTC::_tc_RTCList,
                                                Corbel::_tc_DataFlowComponent,
                                                Vela::_tc_Manager,
                                                Vela::_tc_ModuleProfile,
                                                Corbel::_tc_InPortCdr};
  for (auto tc : tcs)
    {
      // The expected name is cut out of the ID itself, so no second list of names has to be kept
      // in step. Wrapping name() in a std::string makes this a comparison of text.
      EXPECT_EQ(std::string(tc->name()), declName(tc->id()));
    }
}

// CDR writes struct members in declaration order without their names, so swapping two fields would
// change what a peer decodes. Comparing whole vectors catches a reordered, missing or added
// member.
TEST(IdlTypes, StructAndExceptionMembersInOrder)
{
  struct Case
  {
    CORBA::TypeCode_ptr tc;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
    {SDOPackage::_tc_NameValue, {"name", "value"}},
    {SDOPackage::_tc_EnumerationType, {"enumerated_values"}},
    {SDOPackage::_tc_RangeType, {"min", "max", "min_inclusive", "max_inclusive"}},
    {SDOPackage::_tc_IntervalType, {"min", "max", "min_inclusive", "max_inclusive", "step"}},
    {SDOPackage::_tc_Parameter, {"name", "type", "allowed_values"}},
    {SDOPackage::_tc_OrganizationProperty, {"properties"}},
    {SDOPackage::_tc_DeviceProfile,
     {"device_type", "manufacturer", "model", "version", "properties"}},
    {SDOPackage::_tc_ServiceProfile, {"id", "interface_type", "properties", "service"}},
    {SDOPackage::_tc_ConfigurationSet, {"id", "description", "configuration_data"}},
    {SDOPackage::_tc_NotAvailable, {"description"}},
    {SDOPackage::_tc_InterfaceNotImplemented, {"description"}},
    {SDOPackage::_tc_InvalidParameter, {"description"}},
    {SDOPackage::_tc_InternalError, {"description"}},
    {RTC::_tc_PortInterfaceProfile, {"instance_name", "type_name", "polarity"}},
    {RTC::_tc_ConnectorProfile, {"name", "connector_id", "ports", "properties"}},
    {RTC::_tc_PortProfile,
     {"name", "interfaces", "port_ref", "connector_profiles", "owner", "properties"}},
    {RTC::_tc_ExecutionContextProfile, {"kind", "rate", "owner", "participants", "properties"}},
    {RTC::_tc_FsmBehaviorProfile, {"action_component", "id"}},
    {RTC::_tc_FsmProfile, {"behavior_profiles"}},
    {RTC::_tc_ComponentProfile,
     {"instance_name", "type_name", "description", "version", "vendor", "category", "port_profiles",
      "parent", "properties"}},
    {Vela::_tc_ModuleProfile, {"properties"}},
    {Vela::_tc_ManagerProfile, {"properties"}},
  };
  for (const auto& c : cases)
    {
      // The type's name is added to the message because every case fails on this same line.
      EXPECT_EQ(memberNames(c.tc), c.members) << c.tc->name();
    }
}

TEST(IdlTypes, MemberTypeCodesKeepTheirAliases)
{
  // ComponentProfile::properties is the RTC alias of the SDO alias of the
  // name-value sequence; a peer that inspects the profile sees both.
  CORBA::TypeCode_var props = RTC::_tc_ComponentProfile->member_type(8);
  // Index 8 counts from zero and is the ninth member in the list checked above, "properties". The
  // kind is asserted before going on because content_type() raises BadKind on a TypeCode that has
  // no content type. Each TypeCode_var releases the reference that member_type() or content_type()
  // returned.
  ASSERT_EQ(props->kind(), CORBA::tk_alias);
  EXPECT_STREQ(props->id(), "IDL:omg.org/RTC/NVList:1.0");
  CORBA::TypeCode_var sdoList = props->content_type();
  ASSERT_EQ(sdoList->kind(), CORBA::tk_alias);
  EXPECT_STREQ(sdoList->id(), "IDL:org.omg/SDOPackage/NVList:1.0");
  CORBA::TypeCode_var seq = sdoList->content_type();
  EXPECT_EQ(seq->kind(), CORBA::tk_sequence);
  // A length of 0 in a sequence TypeCode means that the sequence is unbounded.
  EXPECT_EQ(seq->length(), 0u);

  CORBA::TypeCode_var parent = RTC::_tc_ComponentProfile->member_type(7);
  // The parent is an object reference, so its TypeCode carries only the interface's identity,
  // which must match the ID that RTObject itself reports.
  EXPECT_EQ(parent->kind(), CORBA::tk_objref);
  EXPECT_STREQ(parent->id(), RTC::RTObject::_PD_repoId);

  // ServiceProfile::id is a plain string, ConnectorProfile::connector_id the
  // RTC identifier alias.
  CORBA::TypeCode_var serviceId = SDOPackage::_tc_ServiceProfile->member_type(0);
  EXPECT_EQ(serviceId->kind(), CORBA::tk_string);
  CORBA::TypeCode_var connectorId = RTC::_tc_ConnectorProfile->member_type(1);
  ASSERT_EQ(connectorId->kind(), CORBA::tk_alias);
  EXPECT_STREQ(connectorId->id(), "IDL:omg.org/RTC/UniqueIdentifier:1.0");

  CORBA::TypeCode_var paramType = SDOPackage::_tc_Parameter->member_type(1);
  EXPECT_EQ(paramType->kind(), CORBA::tk_TypeCode);

  // CdrData is an alias, so the first content_type() gives the sequence and the second gives the
  // sequence's element type.
  CORBA::TypeCode_var cdr = Corbel::_tc_CdrData->content_type();
  CORBA::TypeCode_var octets = cdr->content_type();
  EXPECT_EQ(cdr->kind(), CORBA::tk_sequence);
  EXPECT_EQ(octets->kind(), CORBA::tk_octet);
}

namespace
{
  // Decodes one value of E from the stream and gives its number.
  template <class E>
  CORBA::ULong decodeEnum(cdrStream& s)
  {
    E e;
    // In these stream operators the arrow gives the direction: <<= reads from the stream into the
    // value and >>= writes the value to the stream. An out-of-range number raises MARSHAL here, so
    // the cast below is never reached with one.
    e <<= s;
    return static_cast<CORBA::ULong>(e);
  }
}

TEST(IdlTypes, EnumeratorsAndTheirBoundsOnTheWire)
{
  struct Case
  {
    CORBA::TypeCode_ptr tc;
    std::vector<std::string> enumerators;
    // Hides the enum type behind one signature, so that a single loop can run decodeEnum for
    // different enums.
    std::function<CORBA::ULong(cdrStream&)> decode;
  };
  const std::vector<Case> cases = {
    {SDOPackage::_tc_NumericType,
     {"SHORT_TYPE", "LONG_TYPE", "FLOAT_TYPE", "DOUBLE_TYPE"},
     decodeEnum<SDOPackage::NumericType>},
    {SDOPackage::_tc_ComplexDataType,
     {"ENUMERATION", "RANGE", "INTERVAL"},
     decodeEnum<SDOPackage::ComplexDataType>},
    {SDOPackage::_tc_DependencyType,
     {"OWN", "OWNED", "NO_DEPENDENCY"},
     decodeEnum<SDOPackage::DependencyType>},
    {RTC::_tc_ReturnCode_t,
     {"RTC_OK", "RTC_ERROR", "BAD_PARAMETER", "UNSUPPORTED", "OUT_OF_RESOURCES",
      "PRECONDITION_NOT_MET"},
     decodeEnum<RTC::ReturnCode_t>},
    {RTC::_tc_LifeCycleState,
     {"CREATED_STATE", "INACTIVE_STATE", "ACTIVE_STATE", "ERROR_STATE"},
     decodeEnum<RTC::LifeCycleState>},
    {RTC::_tc_ExecutionKind, {"PERIODIC", "EVENT_DRIVEN", "OTHER"}, decodeEnum<RTC::ExecutionKind>},
    {RTC::_tc_PortInterfacePolarity,
     {"PROVIDED", "REQUIRED"},
     decodeEnum<RTC::PortInterfacePolarity>},
    {Corbel::_tc_PortStatus,
     {"PORT_OK", "PORT_ERROR", "BUFFER_FULL", "BUFFER_EMPTY", "BUFFER_TIMEOUT", "UNKNOWN_ERROR"},
     decodeEnum<Corbel::PortStatus>},
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.tc->name());
      EXPECT_EQ(memberNames(c.tc), c.enumerators);
      // Enumerators are numbered from 0, so the last one is the count minus one. ReturnCode_t has
      // six names, so 5 must decode and 6 must be refused.
      const auto last = static_cast<CORBA::ULong>(c.enumerators.size() - 1);

      cdrMemoryStream good;
      // CDR encodes an enum as an unsigned long, so a plain ULong produces the same bytes. It also
      // lets the test write a number for which the enum has no name.
      last >>= good;
      EXPECT_EQ(c.decode(good), last);

      cdrMemoryStream bad;
      CORBA::ULong(last + 1) >>= bad;
      // A try block is used instead of EXPECT_THROW because the minor code has to be read from the
      // exception. ADD_FAILURE is reached only if decoding returns normally, and it lets the
      // remaining cases run.
      try
        {
          c.decode(bad);
          ADD_FAILURE() << "value past the last enumerator was accepted";
        }
      catch (const CORBA::MARSHAL& e)
        {
          EXPECT_EQ(e.minor(), invalidEnumMinor);
        }
    }
}

TEST(IdlTypes, EnumInsideAStructIsChecked)
{
  // An execution-context profile whose first member, kind, is one past OTHER.
  cdrMemoryStream s;
  // ExecutionKind has three enumerators, 0 to 2, so 3 is the first invalid number. The stream ends
  // after the rate, which means the profile is incomplete as well; the minor code shows that
  // decoding stopped at kind and not at the missing data.
  CORBA::ULong(3) >>= s;
  CORBA::Double(0.5) >>= s;
  RTC::ExecutionContextProfile decoded;
  try
    {
      decoded <<= s;
      ADD_FAILURE() << "a bad kind was accepted";
    }
  catch (const CORBA::MARSHAL& e)
    {
      EXPECT_EQ(e.minor(), invalidEnumMinor);
    }
}

TEST(IdlTypes, AllowedValuesTravelWithTheirCaseLabels)
{
  SDOPackage::Numeric lo;
  // Setting a branch of the union also sets its discriminator. The two bounds use different
  // branches on purpose, so each must carry its own label inside the range.
  lo.long_value(-3);
  SDOPackage::Numeric hi;
  hi.double_value(2.5);

  SDOPackage::RangeType range;
  range.min = lo;
  range.max = hi;
  range.min_inclusive = true;
  range.max_inclusive = false;

  SDOPackage::IntervalType interval;
  interval.min = lo;
  interval.max = hi;
  interval.min_inclusive = false;
  interval.max_inclusive = true;
  interval.step.short_value(7);

  SDOPackage::AllowedValues asRange;
  asRange.allowed_range(range);
  SDOPackage::AllowedValues asInterval;
  asInterval.allowed_interval(interval);

  struct Case
  {
    // A reference is enough, as both unions are locals that outlive the loop.
    const SDOPackage::AllowedValues& value;
    CORBA::ULong discriminator;
  };
  // The numbers are the positions in ComplexDataType: ENUMERATION is 0, RANGE is 1 and INTERVAL is
  // 2.
  for (const Case& c : {Case{asRange, 1}, Case{asInterval, 2}})
    {
      cdrMemoryStream s;
      c.value >>= s;
      CORBA::ULong first = 0;
      // The discriminator comes first in an encoded union, so it fills the first four bytes. The
      // memory stream writes in native byte order, so they can be copied straight into a ULong.
      // Looking at the buffer does not move the read position, and the decoding below still starts
      // at the beginning.
      std::memcpy(&first, s.bufPtr(), sizeof first);
      EXPECT_EQ(first, c.discriminator);

      SDOPackage::AllowedValues back;
      back <<= s;
      ASSERT_EQ(static_cast<CORBA::ULong>(back._d()), c.discriminator);
    }

  cdrMemoryStream s;
  asInterval >>= s;
  SDOPackage::AllowedValues back;
  back <<= s;
  // This refers to storage inside back, so back must stay alive and keep its interval branch while
  // got is used.
  const SDOPackage::IntervalType& got = back.allowed_interval();
  EXPECT_EQ(got.min.long_value(), -3);
  // Exact comparison is fine because 2.5 has an exact binary representation.
  EXPECT_EQ(got.max.double_value(), 2.5);
  EXPECT_FALSE(got.min_inclusive);
  EXPECT_TRUE(got.max_inclusive);
  EXPECT_EQ(got.step._d(), SDOPackage::SHORT_TYPE);
  EXPECT_EQ(got.step.short_value(), 7);
}

TEST(IdlTypes, UnionDiscriminatorOutsideItsEnumIsRefused)
{
  struct Case
  {
    const char* name;
    CORBA::ULong discriminator;
    std::function<void(cdrStream&)> decode;
  };
  // Each number is one past the last label: NumericType ends at 3 and ComplexDataType at 2.
  const std::vector<Case> cases = {
    {"Numeric", 4,
     [](cdrStream& s) {
       SDOPackage::Numeric n;
       n <<= s;
     }},
    {"AllowedValues", 3,
     [](cdrStream& s) {
       SDOPackage::AllowedValues a;
       a <<= s;
     }},
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      cdrMemoryStream s;
      c.discriminator >>= s;
      // Puts data after the discriminator, so that a decoder which accepted the bad label would
      // still have bytes to read for a branch.
      CORBA::Double filler = 0;
      filler >>= s;
      try
        {
          c.decode(s);
          ADD_FAILURE() << "a bad discriminator was accepted";
        }
      catch (const CORBA::MARSHAL& e)
        {
          EXPECT_EQ(e.minor(), invalidEnumMinor);
        }
    }
}

TEST(IdlTypes, ProfilesGoIntoAnAnyAndOutOnlyAsTheirOwnType)
{
  RTC::ConnectorProfile profile;
  profile.name = "link";
  profile.connector_id = "id-1";
  profile.properties.length(1);
  profile.properties[0].name = "dataport.interface_type";
  // The value is itself an Any, so the profile carries a nested Any into the outer one.
  profile.properties[0].value <<= "corba_cdr";

  CORBA::Any any;
  any <<= profile;

  // Starting from a known address shows that a failed extraction returns false and also leaves the
  // caller's pointer alone.
  const RTC::PortProfile sentinel;
  const RTC::PortProfile* wrong = &sentinel;
  EXPECT_FALSE(any >>= wrong);
  EXPECT_EQ(wrong, &sentinel);

  const RTC::ConnectorProfile* got = nullptr;
  // On success the pointer refers to storage owned by the Any. It must not be deleted and is valid
  // only while the Any keeps this value. The assertion stops the test before a null pointer could
  // be dereferenced.
  ASSERT_TRUE(any >>= got);
  EXPECT_STREQ(got->name, "link");
  EXPECT_STREQ(got->connector_id, "id-1");
  const char* text = nullptr;
  ASSERT_TRUE(got->properties[0].value >>= text);
  EXPECT_STREQ(text, "corba_cdr");
}

TEST(IdlTypes, ManagerAndModuleProfilesShareOneEncoding)
{
  SDOPackage::NVList props;
  props.length(2);
  props[0].name = "manager.name";
  props[0].value <<= "manager";
  props[1].name = "manager.is_master";
  props[1].value <<= "YES";

  Vela::ManagerProfile manager;
  manager.properties = props;

  // The bytes of a manager profile read back whole as a module profile.
  cdrMemoryStream s;
  manager >>= s;
  Vela::ModuleProfile module;
  // This works because both structs have the single member properties, and CDR puts no type name
  // in the bytes. Adding a member to only one of them would break it.
  module <<= s;
  // The read position has reached the end of the buffer, so no bytes were left over.
  EXPECT_EQ(s.currentInputPtr(), s.bufSize());
  ASSERT_EQ(module.properties.length(), 2u);
  const char* master = nullptr;
  EXPECT_STREQ(module.properties[1].name, "manager.is_master");
  ASSERT_TRUE(module.properties[1].value >>= master);
  EXPECT_STREQ(master, "YES");

  cdrMemoryStream empty;
  Vela::ManagerProfile() >>= empty;
  // Starts at a value other than zero, so the final check passes only if the zero came from the
  // buffer.
  CORBA::ULong count = 99;
  // An empty profile is just the four-byte element count of its sequence. The size is asserted
  // first so that the copy below stays within the buffer.
  ASSERT_EQ(empty.bufSize(), sizeof count);
  std::memcpy(&count, empty.bufPtr(), sizeof count);
  EXPECT_EQ(count, 0u);
}
