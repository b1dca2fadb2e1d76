#ifndef VELA_DEFAULTCONFIGURATION_H
#define VELA_DEFAULTCONFIGURATION_H

// The built-in defaults of the manager configuration and the product texts
// they are made from.

#include <vela/Export.h>

//! Product name and version, "Corbel-1.1.2".
extern VELA_API const char* const corbel_name;
//! Product version, "1.1.2".
extern VELA_API const char* const corbel_version;
//! Identifier of the ORB the library is built on, "omniORB".
extern VELA_API const char* const corba_name;

/*!
 * Every manager configuration key with its default value: key, value, key,
 * value, ... ended by an empty key. The table is complete before any code
 * of the library runs (constant initialisation), so it can be read from
 * other static initialisers.
 */
extern VELA_API const char* const manager_defaults[];

#endif
