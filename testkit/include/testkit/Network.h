#ifndef TESTKIT_NETWORK_H
#define TESTKIT_NETWORK_H

#include <netinet/in.h>

#include <string>

namespace testkit
{
  // The IPv4 socket address of address (dotted) and port.
  sockaddr_in socketAddress(const std::string& address, int port);
  // A TCP port on 127.0.0.1 that was free a moment ago.
  int freePort();
  // True when something accepts connections on 127.0.0.1:port.
  bool portOpen(int port);
  // True when something accepts connections on address:port (IPv4).
  bool portOpen(const std::string& address, int port);
}

#endif
