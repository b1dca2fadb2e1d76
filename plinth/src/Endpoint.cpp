/*
 * Answers two questions about this host's IPv4 addresses: which of them the system would use to
 * reach a destination, and whether a host name means this very machine. Both resolve the name
 * first and compare addresses with those of the interfaces; the first also lets the system choose
 * a route to learn the source address. Nothing is kept between calls, and a name that does not
 * resolve gives false in both.
 */
#include <plinth/Endpoint.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plinth
{
  Winsock::Winsock() = default;
  Winsock::~Winsock() = default;

  namespace
  {
    // True when addr is an IPv4 address of one of this host's interfaces.
    bool isInterfaceAddress(const in_addr& addr)
    {
      ifaddrs* list = nullptr;
      if (::getifaddrs(&list) != 0)
        {
          return false;
        }
      bool found = false;
      for (const ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next)
        {
          // An interface without an address has a null ifa_addr.
          if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET)
            {
              sockaddr_in in;
              std::memcpy(&in, it->ifa_addr, sizeof in);
              found = in.sin_addr.s_addr == addr.s_addr;
            }
        }
      ::freeifaddrs(list);
      return found;
    }

    // The address the system would send from toward target: connecting a
    // UDP socket chooses the route and the source address and sends
    // nothing.
    bool sourceAddressToward(sockaddr_in target, in_addr& source)
    {
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0)
        {
          return false;
        }
      target.sin_port = htons(9); // any port will do; nothing is sent
      bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
      sockaddr_in local{};
      socklen_t length = sizeof local;
      ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
           local.sin_family == AF_INET && local.sin_addr.s_addr != htonl(INADDR_ANY);
      ::close(fd);
      if (ok)
        {
          source = local.sin_addr;
        }
      return ok;
    }

    // The IPv4 addresses a host name or dotted address resolves to, in
    // the resolver's order; none when it does not resolve.
    std::vector<sockaddr_in> ipv4Addresses(const std::string& host)
    {
      std::vector<sockaddr_in> addresses;
      addrinfo hints{};
      hints.ai_family = AF_INET;
      // With one socket type named, the resolver does not repeat an address for each type.
      hints.ai_socktype = SOCK_DGRAM;
      addrinfo* found = nullptr;
      if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        {
          return addresses;
        }
      for (const addrinfo* it = found; it != nullptr; it = it->ai_next)
        {
          sockaddr_in address{};
          std::memcpy(&address, it->ai_addr, sizeof address);
          addresses.push_back(address);
        }
      ::freeaddrinfo(found);
      return addresses;
    }
  }

  // Takes only the first resolved address as the target. endpoint is written on success alone.
  bool dest_to_endpoint(std::string dest, std::string& endpoint)
  {
    const std::vector<sockaddr_in> targets = ipv4Addresses(dest);
    if (targets.empty())
      {
        return false;
      }
    const sockaddr_in target = targets.front();

    in_addr source{};
    if (!sourceAddressToward(target, source) || !isInterfaceAddress(source))
      {
        return false;
      }
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &source, text, sizeof text) == nullptr)
      {
        return false;
      }
    endpoint = text;
    return true;
  }

  bool is_local_host(const std::string& host)
  {
    const std::vector<sockaddr_in> addresses =
      host.empty() ? std::vector<sockaddr_in>() : ipv4Addresses(host);
    // all_of is true for an empty list, so a name that did not resolve is ruled out first. One
    // foreign address among several makes the host not local.
    return !addresses.empty() &&
           std::all_of(addresses.begin(), addresses.end(), [](const sockaddr_in& address) {
             const bool loopback = (ntohl(address.sin_addr.s_addr) >> 24) == 127;
             return loopback || isInterfaceAddress(address.sin_addr);
           });
  }
}
