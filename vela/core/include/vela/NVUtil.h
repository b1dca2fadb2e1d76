#ifndef VELA_NVUTIL_H
#define VELA_NVUTIL_H

// Name-value lists (SDOPackage::NVList) are how properties cross the CORBA
// boundary: component, port and connector profiles carry them. These
// functions build entries, convert between a list and a plinth::Properties
// tree, look entries up by name, treat an entry as a comma-separated list of
// strings and print a list.
//
// Names need not be unique in a list: every lookup takes the first entry, in
// list order, whose name equals the name asked for exactly (case and blanks
// included). An entry "holds a string" when its Any extracts as a narrow
// CORBA string; conversions skip every other entry and the printers mark it.
//
// Stateless and lock-free: the owner of a shared list guards it.

#include <vela/Export.h>
#include <vela/idl/SDOPackage.hh>

#include <plinth/Properties.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace NVUtil
{
  // An entry named name whose value is value inserted into an Any by the
  // ORB's insertion for its type: a string is copied, an object reference
  // (plain or holder) is duplicated.
  template <class Value>
  SDOPackage::NameValue newNV(const char* name, Value value)
  {
    SDOPackage::NameValue nv;
    nv.name = CORBA::string_dup(name);
    nv.value <<= value;
    return nv;
  }

  // A string holder inserts its string, copied.
  template <>
  inline SDOPackage::NameValue newNV(const char* name, CORBA::String_var value)
  {
    return newNV<const char*>(name, value.in());
  }

  VELA_API SDOPackage::NameValue newNVChar(const char* name, const CORBA::Char value);
  VELA_API SDOPackage::NameValue newNVBool(const char* name, const CORBA::Boolean value);
  VELA_API SDOPackage::NameValue newNVOctet(const char* name, const CORBA::Octet value);
  // The value is a copy of the given Any.
  VELA_API SDOPackage::NameValue newNVAny(const char* name, const CORBA::Any& value);

  // Replaces the whole content of nv by one string entry per leaf key of
  // prop (its dotted name and effective value), in the tree's order.
  VELA_API void copyFromProperties(SDOPackage::NVList& nv, const plinth::Properties& prop);
  // Sets the key named by each string entry, in list order, so that a later
  // entry of the same name wins; other keys of prop are kept.
  VELA_API void copyToProperties(plinth::Properties& prop, const SDOPackage::NVList& nv);
  // Why a list from a remote caller may not become a tree, or null when it
  // may: it holds more than max_entries entries, a name or a string value
  // longer than remote_bounds::kMaxText bytes, or a name of more than
  // remote_bounds::kMaxKeyParts dot-separated parts (each part is a level
  // of the tree). The text is static.
  VELA_API const char* exceedsRemoteBounds(const SDOPackage::NVList& nv, std::size_t max_entries);
  VELA_API const char* exceedsRemoteBounds(const SDOPackage::NVList& nv);
  // copyToProperties for a list from a remote caller: when the list
  // exceeds the bounds above it changes nothing and returns why; else it
  // copies and returns null.
  VELA_API const char* copyToPropertiesChecked(plinth::Properties& prop,
                                               const SDOPackage::NVList& nv);
  // A new tree holding the string entries.
  VELA_API plinth::Properties toProperties(const SDOPackage::NVList& nv);

  // Predicate: the entry's name equals the name given.
  struct VELA_API nv_find
  {
    explicit nv_find(const char* name);
    bool operator()(const SDOPackage::NameValue& nv) const;
    std::string m_name;
  };

  // Visitor: sets a key of m_prop for every string entry it sees.
  struct VELA_API to_prop
  {
    void operator()(const SDOPackage::NameValue& nv);
    plinth::Properties m_prop;
  };

  // The value of the first entry named name; throws std::string("Not
  // found") when there is none. The reference lives as long as the list is
  // unchanged.
  VELA_API const CORBA::Any& find(const SDOPackage::NVList& nv, const char* name);
  // The index of the first entry named name, -1 when there is none.
  VELA_API CORBA::Long find_index(const SDOPackage::NVList& nv, const char* name);

  // Whether the first entry named name holds a string; never throws.
  VELA_API bool isString(const SDOPackage::NVList& nv, const char* name);
  // Whether that string equals value, with case; never throws.
  VELA_API bool isStringValue(const SDOPackage::NVList& nv, const char* name, const char* value);
  // The string of the first entry named name; empty when there is no such
  // entry or it holds no string. Never throws.
  VELA_API std::string toString(const SDOPackage::NVList& nv, const char* name);

  // Adds value to the comma-separated list held by the first entry named
  // name: a new entry when there is none, nothing when one of the (trimmed)
  // pieces already equals value, else ",value" appended to the text as it
  // stands. An entry that holds no string is left as it is. Always true.
  VELA_API bool appendStringValue(SDOPackage::NVList& nv, const char* name, const char* value);
  // Appends copies of every entry of src to dest, merging nothing.
  VELA_API void append(SDOPackage::NVList& dest, const SDOPackage::NVList& src);

  // One line per entry: "name: string", or "name: not a string value".
  VELA_API std::ostream& dump_to_stream(std::ostream& out, const SDOPackage::NVList& nv);
  VELA_API void dump(const SDOPackage::NVList& nv);
  VELA_API std::string toString(const SDOPackage::NVList& nv);
} // namespace NVUtil

#endif
