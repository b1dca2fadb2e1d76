/*
 * Small TCP helpers over IPv4 sockets: they build addresses, pick an unused port and test whether
 * something listens at one. Both forms of portOpen() end in a real connect, so the listener sees a
 * short connection from each probe.
 */
#include <testkit/Network.h>

#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit
{
  namespace
  {
    sockaddr_in loopback(int port)
    {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return addr;
    }
  }

  sockaddr_in socketAddress(const std::string& address, int port)
  {
    sockaddr_in addr = loopback(port);
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    return addr;
  }

  int freePort()
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
      {
        throw std::runtime_error("freePort: socket failed");
      }
    // Port 0 lets the kernel choose a free port; getsockname() then reads the choice back into the
    // same structure.
    sockaddr_in addr = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
      {
        ::close(fd);
        throw std::runtime_error("freePort: bind failed");
      }
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is stored in network byte order: 2810 is the bytes 0A FA, which a little-endian
    // host would read as 64010 without ntohs.
    return ntohs(addr.sin_port);
  }

  bool portOpen(int port)
  {
    return portOpen("127.0.0.1", port);
  }

  bool portOpen(const std::string& address, int port)
  {
    sockaddr_in addr{};
    // Only a numeric IPv4 address passes; a name such as "localhost" gives false, as nothing here
    // resolves names.
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
      {
        return false;
      }
    addr = socketAddress(address, port);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      {
        return false;
      }
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
  }
}
