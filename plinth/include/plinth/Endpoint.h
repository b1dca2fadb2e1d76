#ifndef PLINTH_ENDPOINT_H
#define PLINTH_ENDPOINT_H

#include <string>

#include <plinth/Export.h>

namespace plinth
{
  // Keeps the socket library started for its lifetime. The sockets of this
  // system need no start-up, so it does nothing; it is kept so that code
  // written for systems that do need one builds unchanged.
  class PLINTH_API Winsock
  {
  public:
    Winsock();
    virtual ~Winsock();
  };

  // Finds the local IPv4 address through which this host reaches dest (a
  // host name or a dotted IPv4 address; of several addresses the first
  // counts). On success stores it as dotted text in endpoint and returns
  // true. Every failure (no such host, no IPv4 address, no route, not an
  // address of a local interface) returns false and leaves endpoint as it
  // was. Sends nothing over the network; never throws.
  PLINTH_API bool dest_to_endpoint(std::string dest, std::string& endpoint);

  // True when host (a host name or a dotted IPv4 address) names this host:
  // it resolves to at least one IPv4 address and every one of them is a
  // loopback address (127.0.0.0/8) or an address of one of this host's
  // interfaces. False for an empty name, a name that does not resolve and
  // any other host. Never throws.
  PLINTH_API bool is_local_host(const std::string& host);
}

#endif
