#ifndef VELA_CORBA_IORUTIL_H
#define VELA_CORBA_IORUTIL_H

// Reading and writing the stringified form of an object reference: "IOR:"
// followed by two hexadecimal digits per octet of the CDR encapsulation of
// the reference (a byte-order flag, the type id and the tagged profiles).
// The naming binder uses it to publish references whose IIOP profiles name
// a configured host, and logs references in readable form.
//
// No shared state: every call works on its own structures and streams.

#include <vela/Export.h>

#include <omniORB4/CORBA.h>
#include <omniORB4/omniIOR.h>

#include <string>

namespace CORBA_IORUtil
{
  // Decodes the text into ior. False, with ior untouched, for a null text,
  // a missing "IOR:" prefix (upper case only) or a character that is not a
  // hexadecimal digit; a last odd digit is ignored. An encapsulation that
  // is short or malformed raises the ORB's CORBA::MARSHAL.
  VELA_API bool toIOR(const char* iorstr, IOP::IOR& ior);

  // Encodes ior in this machine's byte order with lower-case digits.
  // Always true.
  VELA_API bool toString(IOP::IOR& ior, std::string& iorstr);

  // Makes the host of every IIOP profile the endpoint text as given (the
  // text is not parsed for a port: port, version, object key and components
  // stay). False, with iorstr unchanged, when anything fails; never throws.
  VELA_API bool replaceEndpoint(std::string& iorstr, const std::string& endpoint);

  // A multi-line readable description: type id, and per profile its kind,
  // IIOP version, host, port and object key (with the POA path when the key
  // has the ORB's POA layout). A nil or undecodable reference gives
  // "IOR is a nil object reference." and the text itself. A malformed
  // encapsulation raises CORBA::MARSHAL: callers that format references of
  // doubtful origin catch it.
  VELA_API std::string formatIORinfo(const char* iorstr);

  // The "host:port" of each IIOP profile of a reference, joined by ", ";
  // "" for a nil reference or one with no such profile. Reads the
  // reference only (no call goes out); never throws.
  VELA_API std::string addresses(CORBA::Object_ptr obj);
} // namespace CORBA_IORUtil

#endif
