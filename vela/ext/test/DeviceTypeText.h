// TypeCodes as short text, for comparing what a peer sees of a type with
// what the IDL declares: member names, member types and their order, alias
// contents and array shapes. A named type used inside another shows as its
// repository ID, the part that a peer matches on.
#ifndef VELA_EXT_TEST_DEVICETYPETEXT_H
#define VELA_EXT_TEST_DEVICETYPETEXT_H

#include <omniORB4/CORBA.h>

#include <string>

namespace device_test
{
  inline std::string typeRef(CORBA::TypeCode_ptr tc)
  {
    switch (tc->kind())
      {
      case CORBA::tk_short: return "short";
      case CORBA::tk_long: return "long";
      case CORBA::tk_ulong: return "ulong";
      case CORBA::tk_double: return "double";
      case CORBA::tk_boolean: return "boolean";
      case CORBA::tk_octet: return "octet";
      case CORBA::tk_string: return tc->length() == 0 ? "string" : "bounded string";
      case CORBA::tk_sequence:
        {
          CORBA::TypeCode_var content = tc->content_type();
          return (tc->length() == 0 ? "sequence<" : "bounded sequence<") + typeRef(content)
            + ">";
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
    std::string out = tc->name();
    switch (tc->kind())
      {
      case CORBA::tk_struct:
      case CORBA::tk_enum:
        out += "{";
        for (CORBA::ULong i = 0; i < tc->member_count(); ++i)
          {
            out += i > 0 ? " " : "";
            out += tc->member_name(i);
            if (tc->kind() == CORBA::tk_struct)
              {
                CORBA::TypeCode_var m = tc->member_type(i);
                out += ":" + typeRef(m);
              }
          }
        out += "}";
        break;
      case CORBA::tk_alias:
        {
          CORBA::TypeCode_var content = tc->content_type();
          out += "=" + typeRef(content);
          break;
        }
      default:
        break;
      }
    return out;
  }
}

#endif
