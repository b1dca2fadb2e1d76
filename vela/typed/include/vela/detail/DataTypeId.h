#ifndef VELA_DATATYPEID_H
#define VELA_DATATYPEID_H

#include <omniORB4/CORBA.h>

// The data types of the framework, so that their Any insertion (declared
// by the generated code in the global namespace, where argument-dependent
// lookup does not look) is visible here. A port of a type from another IDL
// file needs that file's header included before this one.
#include <vela/idl/BasicDataType.hh>
#include <vela/idl/ExtendedDataTypes.hh>
#include <vela/idl/InterfaceDataTypes.hh>

/*!
 * The data type name under which a typed port announces itself: the
 * repository ID of T's type code ("IDL:RTC/TimedLong:1.0"). The text
 * belongs to T's static type code and lives as long as the process.
 */
template <class DataType>
const char* dataTypeId()
{
  CORBA::Any any;
  any <<= DataType();
  CORBA::TypeCode_var type = any.type();
  return type->id();
}

#endif
