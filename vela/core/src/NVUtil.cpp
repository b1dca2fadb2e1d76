/*
 * Builds, searches and converts lists of named CORBA Any values, mainly to and from
 * plinth::Properties. Strings are the common ground: stringOf() decides whether an entry holds
 * one, and the conversions to properties skip entries that do not. Lists can be measured against
 * the remote bounds before they are copied, so that an oversized one is refused whole. Lookups go
 * through nv_find and CORBA_SeqUtil, and differ in how they report a missing name: an exception, a
 * negative index, false or an empty string.
 */
#include <vela/NVUtil.h>

#include <vela/CORBA_SeqUtil.h>
#include <vela/detail/RemoteBounds.h>

#include <plinth/StringUtil.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{
  // The string an entry holds, or null when it holds something else. The
  // pointer refers into the entry's Any.
  const char* stringOf(const SDOPackage::NameValue& nv)
  {
    // The extraction leaves the string owned by the Any: the caller must not free it, nor use it
    // once the entry's value is replaced or the entry is gone.
    const char* value = nullptr;
    if (nv.value >>= value)
      {
        return value;
      }
    return nullptr;
  }
}

namespace NVUtil
{
  // The name is duplicated because the entry's string member takes ownership of a plain char
  // pointer. The from_char wrapper, like from_boolean and from_octet below, tells the Any which
  // IDL type is meant, since these may share one C++ type.
  SDOPackage::NameValue newNVChar(const char* name, const CORBA::Char value)
  {
    SDOPackage::NameValue nv;
    nv.name = CORBA::string_dup(name);
    nv.value <<= CORBA::Any::from_char(value);
    return nv;
  }

  SDOPackage::NameValue newNVBool(const char* name, const CORBA::Boolean value)
  {
    SDOPackage::NameValue nv;
    nv.name = CORBA::string_dup(name);
    nv.value <<= CORBA::Any::from_boolean(value);
    return nv;
  }

  SDOPackage::NameValue newNVOctet(const char* name, const CORBA::Octet value)
  {
    SDOPackage::NameValue nv;
    nv.name = CORBA::string_dup(name);
    nv.value <<= CORBA::Any::from_octet(value);
    return nv;
  }

  SDOPackage::NameValue newNVAny(const char* name, const CORBA::Any& value)
  {
    SDOPackage::NameValue nv;
    nv.name = CORBA::string_dup(name);
    nv.value = value;
    return nv;
  }

  void copyFromProperties(SDOPackage::NVList& nv, const plinth::Properties& prop)
  {
    const std::vector<std::string> keys = prop.propertyNames();
    const CORBA::ULong len = static_cast<CORBA::ULong>(keys.size());
    // Sizes the list to the property count, and the loop overwrites each entry, so what the list
    // held before is replaced, not extended.
    nv.length(len);
    for (CORBA::ULong i = 0; i < len; ++i)
      {
        nv[i].name = CORBA::string_dup(keys[i].c_str());
        nv[i].value <<= prop.getProperty(keys[i]).c_str();
      }
  }

  // Adds to what the properties already hold: keys the list does not name stay. A name that occurs
  // twice is set twice, in list order.
  void copyToProperties(plinth::Properties& prop, const SDOPackage::NVList& nv)
  {
    const CORBA::ULong len = nv.length();
    for (CORBA::ULong i = 0; i < len; ++i)
      {
        if (const char* value = stringOf(nv[i]))
          {
            prop.setProperty(nv[i].name.in(), value);
          }
      }
  }

  // Answers null when the list is within the bounds, otherwise the reason for the first excess
  // met. The reasons are string literals, so the pointer stays valid after the list is gone. Each
  // limit is itself allowed: a list of exactly max_entries passes.
  const char* exceedsRemoteBounds(const SDOPackage::NVList& nv, std::size_t max_entries)
  {
    using namespace RTC::remote_bounds;
    if (nv.length() > max_entries)
      {
        return "too many properties";
      }
    for (CORBA::ULong i = 0; i < nv.length(); ++i)
      {
        const char* name = nv[i].name.in();
        const std::size_t length = std::char_traits<char>::length(name);
        if (length > kMaxText)
          {
            return "property name too long";
          }
        // Counted before the name becomes a string: the count stops at the
        // bound.
        if (!keyDepthWithinBound(std::string_view(name, length)))
          {
            return "property name of too many dot-separated parts";
          }
        // Only string values are measured here; an entry of another type is limited by its name
        // and the entry count alone.
        const char* value = stringOf(nv[i]);
        if (value != nullptr && std::char_traits<char>::length(value) > kMaxText)
          {
            return "property value too long";
          }
      }
    return nullptr;
  }

  const char* exceedsRemoteBounds(const SDOPackage::NVList& nv)
  {
    return exceedsRemoteBounds(nv, RTC::remote_bounds::kMaxParameters);
  }

  const char* copyToPropertiesChecked(plinth::Properties& prop, const SDOPackage::NVList& nv)
  {
    // The whole list is checked before the first property is set, so a refused list leaves the
    // properties untouched.
    if (const char* reason = exceedsRemoteBounds(nv))
      {
        return reason;
      }
    copyToProperties(prop, nv);
    return nullptr;
  }

  void to_prop::operator()(const SDOPackage::NameValue& nv)
  {
    if (const char* value = stringOf(nv))
      {
        m_prop.setProperty(nv.name.in(), value);
      }
  }

  plinth::Properties toProperties(const SDOPackage::NVList& nv)
  {
    // The functor collects the properties in its own member, so the result must be read from the
    // one for_each() returns, not from the temporary passed in.
    to_prop p = CORBA_SeqUtil::for_each(nv, to_prop());
    return p.m_prop;
  }

  nv_find::nv_find(const char* name) : m_name(name)
  {
  }

  bool nv_find::operator()(const SDOPackage::NameValue& nv) const
  {
    return m_name == nv.name.in();
  }

  // The reference points into the list and holds only while that entry stays in place. A missing
  // name throws a std::string, which a handler for std::exception does not catch; find_index()
  // answers a negative index instead.
  const CORBA::Any& find(const SDOPackage::NVList& nv, const char* name)
  {
    const CORBA::Long index = CORBA_SeqUtil::find(nv, nv_find(name));
    if (index < 0)
      {
        throw std::string("Not found");
      }
    return nv[index].value;
  }

  CORBA::Long find_index(const SDOPackage::NVList& nv, const char* name)
  {
    return CORBA_SeqUtil::find(nv, nv_find(name));
  }

  bool isString(const SDOPackage::NVList& nv, const char* name)
  {
    try
      {
        const CORBA::Long index = find_index(nv, name);
        return index >= 0 && stringOf(nv[index]) != nullptr;
      }
    catch (...)
      {
        return false;
      }
  }

  bool isStringValue(const SDOPackage::NVList& nv, const char* name, const char* value)
  {
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    // The isString() test keeps a missing or non-string entry from matching "", which is what
    // toString() answers for both.
    if (value == nullptr || !isString(nv, name))
      {
        return false;
      }
    return toString(nv, name) == value;
  }

  // An empty result can mean a missing name, a value that is not a string, a failure or a string
  // that is empty; isString() tells the last from the others.
  std::string toString(const SDOPackage::NVList& nv, const char* name)
  {
    try
      {
        const CORBA::Long index = find_index(nv, name);
        if (index < 0)
          {
            return std::string();
          }
        const char* value = stringOf(nv[index]);
        return value != nullptr ? std::string(value) : std::string();
      }
    catch (...)
      {
        return std::string();
      }
  }

  // Treats the entry as a comma-separated set: adding "c" to "a,b" gives "a,b,c", while adding "b"
  // leaves it alone. A missing name gets a new entry. The result is true in each of these cases,
  // so it does not say whether anything was added.
  bool appendStringValue(SDOPackage::NVList& nv, const char* name, const char* value)
  {
    const CORBA::Long index = find_index(nv, name);
    if (index < 0)
      {
        CORBA_SeqUtil::push_back(nv, newNV(name, value));
        return true;
      }
    const char* held = stringOf(nv[index]);
    if (held == nullptr)
      {
        // A number or a reference is not a list of names: appending text to
        // it would destroy it, so the entry stays as it is.
        return true;
      }
    // A copy, because storing the new list below replaces the string that held points to.
    std::string list(held);
    const std::vector<std::string> pieces = plinth::split(list, ",");
    if (std::find(pieces.begin(), pieces.end(), value) == pieces.end())
      {
        list += ",";
        list += value;
        nv[index].value <<= list.c_str();
      }
    return true;
  }

  void append(SDOPackage::NVList& dest, const SDOPackage::NVList& src)
  {
    CORBA_SeqUtil::push_back_list(dest, src);
  }

  // An entry that is not a string still gets its line, with a note in place of the value, so its
  // name is not lost from the output.
  std::ostream& dump_to_stream(std::ostream& out, const SDOPackage::NVList& nv)
  {
    const CORBA::ULong len = nv.length();
    for (CORBA::ULong i = 0; i < len; ++i)
      {
        out << nv[i].name.in();
        if (const char* value = stringOf(nv[i]))
          {
            out << ": " << value << std::endl;
          }
        else
          {
            out << ": not a string value" << std::endl;
          }
      }
    return out;
  }

  void dump(const SDOPackage::NVList& nv)
  {
    dump_to_stream(std::cout, nv);
  }

  std::string toString(const SDOPackage::NVList& nv)
  {
    std::stringstream s;
    dump_to_stream(s, nv);
    return s.str();
  }
} // namespace NVUtil
