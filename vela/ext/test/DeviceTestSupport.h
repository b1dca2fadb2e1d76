// Helpers shared by the device-library tests: TypeCodes as short text, for
// comparing what a peer sees of a type with what the IDL declares (member
// names, member types and their order, alias contents and array shapes; a
// named type used inside another shows as its repository ID, the part that
// a peer matches on), and the check that an enumeration value past the last
// is refused.
#ifndef VELA_EXT_TEST_DEVICETESTSUPPORT_H
#define VELA_EXT_TEST_DEVICETESTSUPPORT_H

#include "DataTypesTestSupport.h"

#include <omniORB4/CORBA.h>

#include <gtest/gtest.h>

#include <string>

namespace device_test
{
  inline std::string typeRef(CORBA::TypeCode_ptr tc)
  {
    switch (tc->kind())
      {
      case CORBA::tk_short:
        return "short";
      case CORBA::tk_long:
        return "long";
      case CORBA::tk_ulong:
        return "ulong";
      case CORBA::tk_double:
        return "double";
      case CORBA::tk_boolean:
        return "boolean";
      case CORBA::tk_octet:
        return "octet";
      case CORBA::tk_string:
        return tc->length() == 0 ? "string" : "bounded string";
      case CORBA::tk_sequence:
        {
          CORBA::TypeCode_var content = tc->content_type();
          return (tc->length() == 0 ? "sequence<" : "bounded sequence<") + typeRef(content) + ">";
        }
      case CORBA::tk_array:
        {
          CORBA::TypeCode_var content = tc->content_type();
          return "array<" + std::to_string(tc->length()) + "," + typeRef(content) + ">";
        }
      case CORBA::tk_struct:
      case CORBA::tk_enum:
      case CORBA::tk_alias:
      case CORBA::tk_objref:
        return tc->id();
      default:
        return "kind " + std::to_string(static_cast<int>(tc->kind()));
      }
  }

  // The declaration itself: "Name{member:type ...}" for a struct,
  // "Name{A B C}" for an enum, "Name=content" for an alias, "Name" for an
  // interface. The name is the TypeCode's name, not its ID.
  inline std::string describe(CORBA::TypeCode_ptr tc)
  {
    return datatypes_test::describeWith(tc, tc->name(),
                                        [](CORBA::TypeCode_ptr t) { return typeRef(t); });
  }

  // The ORB's minor code for an enumeration value past the last enumerator.
  constexpr CORBA::ULong kInvalidEnumMinor = 0x4154001A;

  // Unmarshalling a T from bytes (which hold a bad enumeration value) raises
  // MARSHAL with the invalid-enumeration minor code.
  template <class T>
  void expectRefusedEnum(const datatypes_test::Bytes& bytes, bool littleEndian)
  {
    cdrMemoryStream in;
    datatypes_test::fill(in, bytes, littleEndian);
    T back{};
    try
      {
        back <<= in;
        ADD_FAILURE() << "the value was accepted";
      }
    catch (const CORBA::MARSHAL& e)
      {
        EXPECT_EQ(e.minor(), kInvalidEnumMinor);
      }
  }
}

#endif
