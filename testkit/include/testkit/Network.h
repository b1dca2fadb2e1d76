#ifndef TESTKIT_NETWORK_H
#define TESTKIT_NETWORK_H

namespace testkit
{
  // A TCP port on 127.0.0.1 that was free a moment ago.
  int freePort();
  // True when something accepts connections on 127.0.0.1:port.
  bool portOpen(int port);
}

#endif
