// The test hosts themselves: each its own name, address and loopback; the
// hosts reach each other over the switch and the test program's own
// network sees none of it; a cut link swallows packets until it heals;
// netem delays them, and so does the delay relay where netem is missing;
// and nothing is left behind, also after a program that
// was killed.

#include "SkipWithoutHosts.h"

#include <testkit/ChildProcess.h>
#include <testkit/DelayRelay.h>
#include <testkit/Hosts.h>
#include <testkit/Network.h>
#include <testkit/TempDir.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
  using namespace std::chrono_literals;
  using testkit::Host;
  using testkit::Hosts;
  using testkit::InsideHost;

  // A socket closed at scope exit.
  struct Socket
  {
    int fd;
    explicit Socket(int f) : fd(f) {}
    ~Socket()
    {
      if (fd >= 0)
        {
          ::close(fd);
        }
    }
  };

  using testkit::socketAddress;

  // A listening socket at address and a port of the system's choice,
  // opened in the calling thread's network; the port in port.
  int listenAt(const std::string& address, int& port)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = socketAddress(address, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0)
      {
        return -1;
      }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
  }

  // The same, opened inside host at its address.
  int listenInside(const Host& host, int& port)
  {
    InsideHost inside(host);
    return listenAt(host.address, port);
  }

  enum class Connect
  {
    connected,
    refused,
    timedOut
  };

  const char* toText(Connect c)
  {
    return c == Connect::connected ? "connected" : c == Connect::refused ? "refused" : "timed out";
  }

  // A TCP connection attempt from the calling thread's network, given up
  // after timeout.
  Connect connectTo(const std::string& address, int port, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds* took = nullptr)
  {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in addr = socketAddress(address, port);
    const auto t0 = std::chrono::steady_clock::now();
    Connect result = Connect::timedOut;
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
      {
        result = Connect::connected;
      }
    else if (errno == EINPROGRESS)
      {
        pollfd p{s.fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1)
          {
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len);
            result = error == 0 ? Connect::connected : Connect::refused;
          }
      }
    else
      {
        result = Connect::refused;
      }
    if (took != nullptr)
      {
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - t0);
      }
    return result;
  }

  // The IPv4 addresses of the calling thread's network.
  std::vector<std::string> ownAddresses()
  {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
      {
        return addresses;
      }
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next)
      {
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
          {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                        sizeof text);
            addresses.emplace_back(text);
          }
      }
    ::freeifaddrs(list);
    return addresses;
  }

  bool exists(const std::string& path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  // Output of a program run to its end inside a host.
  std::string runInside(const Hosts& hosts, const Host& host, const std::vector<std::string>& argv)
  {
    auto child = hosts.start(host, argv);
    child->wait();
    return child->output();
  }

  TEST(TestHosts, EachHostHasItsNameAddressAndLoopbackAndReachesTheOthers)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(3);
    ASSERT_EQ(hosts.size(), 3u);

    std::vector<int> listeners;
    std::vector<int> ports;
    for (std::size_t i = 0; i < hosts.size(); ++i)
      {
        const Host& host = hosts[i];
        SCOPED_TRACE(host.name);
        EXPECT_EQ(host.address.rfind("198.18.", 0), 0u) << host.address;
        EXPECT_EQ(runInside(hosts, host, {"hostname"}), host.hostName + "\n");

        InsideHost inside(host);
        std::vector<std::string> addresses = ownAddresses();
        std::sort(addresses.begin(), addresses.end());
        std::vector<std::string> expected = {"127.0.0.1", host.address};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(addresses, expected);

        // Loopback is up.
        int loopPort = 0;
        Socket loop(listenAt("127.0.0.1", loopPort));
        ASSERT_GE(loop.fd, 0);
        EXPECT_EQ(connectTo("127.0.0.1", loopPort, testkit::scaled(2s)), Connect::connected);

        int port = 0;
        listeners.push_back(listenAt(host.address, port));
        ports.push_back(port);
        ASSERT_GE(listeners.back(), 0);
      }

    for (std::size_t from = 0; from < hosts.size(); ++from)
      {
        InsideHost inside(hosts[from]);
        for (std::size_t to = 0; to < hosts.size(); ++to)
          {
            EXPECT_EQ(connectTo(hosts[to].address, ports[to], testkit::scaled(2s)),
                      Connect::connected)
              << hosts[from].name << " -> " << hosts[to].name;
          }
      }
    for (int fd : listeners)
      {
        ::close(fd);
      }

    // Outside the hosts none of their addresses exists.
    for (const std::string& address : ownAddresses())
      {
        EXPECT_NE(address.rfind("198.18.", 0), 0u) << address;
      }
  }

  TEST(TestHosts, PartitionSwallowsPacketsUntilItHeals)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(3);
    const Host& a = hosts[0];
    const Host& b = hosts[1];
    const Host& c = hosts[2];
    int port = 0;
    Socket listener(listenInside(b, port));
    ASSERT_GE(listener.fd, 0);

    InsideHost inside(a);
    {
      Hosts::Partition cut = hosts.partition(b);
      // No answer at all, not a refusal: the peer cannot tell a dead host
      // from a slow one.
      EXPECT_EQ(toText(connectTo(b.address, port, 300ms)), toText(Connect::timedOut));
      // The other hosts still reach each other.
      int portC = 0;
      Socket atC(listenInside(c, portC));
      EXPECT_EQ(connectTo(c.address, portC, testkit::scaled(2s)), Connect::connected);
    }
    // Healed at the end of the scope.
    EXPECT_EQ(connectTo(b.address, port, testkit::scaled(2s)), Connect::connected);

    Hosts::Partition again = hosts.partition(b);
    EXPECT_EQ(connectTo(b.address, port, 300ms), Connect::timedOut);
    again.heal();
    EXPECT_EQ(connectTo(b.address, port, testkit::scaled(2s)), Connect::connected);
  }

  TEST(TestHosts, NetemDelaysAndDropsOnALink)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(2);
    if (!hosts.netemAvailable())
      {
        GTEST_SKIP() << "this kernel has no netem queueing discipline (sch_netem)";
      }
    const Host& a = hosts[0];
    const Host& b = hosts[1];
    int port = 0;
    Socket listener(listenInside(b, port));
    ASSERT_GE(listener.fd, 0);
    InsideHost inside(a);

    // 100 ms each way on b's link: a connection takes one round trip.
    hosts.impair(b, 100ms);
    std::chrono::milliseconds took{};
    EXPECT_EQ(connectTo(b.address, port, testkit::scaled(3s), &took), Connect::connected);
    EXPECT_GE(took, 200ms);

    hosts.impair(b, 0ms, 100);
    EXPECT_EQ(connectTo(b.address, port, 300ms), Connect::timedOut);

    // Without the delay a connection is quick again: one of a few attempts
    // takes less than the round trip that the delay imposes on every one of
    // them, however fast the machine. A loaded machine may hold up any one
    // attempt, but not each of ten.
    hosts.clearImpairment(b);
    std::chrono::milliseconds quickest = testkit::scaled(2s);
    for (int i = 0; i < 10 && quickest >= 200ms; ++i)
      {
        EXPECT_EQ(connectTo(b.address, port, testkit::scaled(2s), &took), Connect::connected);
        quickest = std::min(quickest, took);
      }
    EXPECT_LT(quickest, 200ms);
  }

  struct Received
  {
    std::string bytes;
    // The peer ended its stream.
    bool ended = false;
  };

  // Up to count bytes, read until the stream ends or the deadline passes.
  Received readUpTo(int fd, std::size_t count, std::chrono::milliseconds timeout)
  {
    Received r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (r.bytes.size() < count)
      {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
          {
            break;
          }
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - r.bytes.size()));
        if (n <= 0)
          {
            r.ended = true;
            break;
          }
        r.bytes.append(buffer, static_cast<std::size_t>(n));
      }
    return r;
  }

  void sendText(int fd, const std::string& text)
  {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }

  TEST(TestHosts, DelayRelayDelaysEachDirectionKeepsTheOrderAndPassesTheEndOn)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(2);
    const Host& a = hosts[0];
    const Host& b = hosts[1];
    int port = 0;
    Socket listener(listenInside(b, port));
    ASSERT_GE(listener.fd, 0);
    // Open still when the relay goes: its destructor ends them.
    Socket client(-1);
    Socket server(-1);

    const int relayPort = 2812;
    testkit::DelayRelay relay(b, relayPort, port, 100ms);
    EXPECT_EQ(relay.address(), b.address + ":" + std::to_string(relayPort));
    InsideHost inside(a);
    client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = socketAddress(b.address, relayPort);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);
    pollfd incoming{listener.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, 3000), 1);
    server.fd = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(server.fd, 0);

    // Writes in a row arrive in their order, each one the delay late.
    auto sent = std::chrono::steady_clock::now();
    for (const char* part : {"one ", "two ", "three"})
      {
        sendText(client.fd, part);
      }
    EXPECT_EQ(readUpTo(server.fd, 13, testkit::scaled(3s)).bytes, "one two three");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 100ms);

    // The other way too.
    sent = std::chrono::steady_clock::now();
    sendText(server.fd, "back");
    EXPECT_EQ(readUpTo(client.fd, 4, testkit::scaled(3s)).bytes, "back");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 100ms);

    // A half-close follows the bytes before it; the other way stays open.
    sendText(client.fd, "last");
    ::shutdown(client.fd, SHUT_WR);
    const Received last = readUpTo(server.fd, 100, testkit::scaled(3s));
    EXPECT_EQ(last.bytes, "last");
    EXPECT_TRUE(last.ended);
    sendText(server.fd, "still");
    EXPECT_EQ(readUpTo(client.fd, 5, testkit::scaled(3s)).bytes, "still");
  }

  std::vector<std::string> namespacesOf(const std::string& prefix)
  {
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/run/netns"))
      {
        while (const dirent* e = ::readdir(d))
          {
            const std::string name = e->d_name;
            if (name.rfind(prefix, 0) == 0)
              {
                names.push_back(name);
              }
          }
        ::closedir(d);
      }
    return names;
  }

  TEST(TestHosts, NothingIsLeftBehind)
  {
    SKIP_WITHOUT_HOSTS();
    const std::string mine = "velahost-" + std::to_string(::getpid()) + "-";

    // What a killed program left: a namespace, with a process still in it,
    // named after a process that no longer exists.
    pid_t dead = 0;
    {
      testkit::ChildProcess gone({"true"});
      ASSERT_TRUE(gone.exitsCleanly());
      dead = gone.pid();
    }
    ASSERT_NE(::kill(dead, 0), 0);
    const std::string stale = "velahost-" + std::to_string(dead) + "-0-a";
    testkit::ChildProcess add({"ip", "netns", "add", stale});
    ASSERT_TRUE(add.exitsCleanly()) << add.output();
    testkit::ChildProcess sleeper({"nsenter", "--net=/run/netns/" + stale, "--", "sleep", "60"});
    // In the namespace once nsenter has entered it and become the sleep; a
    // clean-up before that would find nobody inside to end.
    ASSERT_TRUE(testkit::waitFor([&] {
      return testkit::readFile("/proc/" + std::to_string(sleeper.pid()) + "/comm") == "sleep\n";
    }))
      << sleeper.output();

    std::unique_ptr<testkit::ChildProcess> inside;
    std::string uts;
    {
      Hosts hosts(2);
      EXPECT_FALSE(exists("/run/netns/" + stale));
      EXPECT_TRUE(sleeper.wait(testkit::scaled(5s)).has_value())
        << "the process in the stale namespace still runs";
      EXPECT_EQ(namespacesOf(mine).size(), 3u); // two hosts and the switch
      uts = hosts[0].utsFile;
      EXPECT_TRUE(exists(uts));
      inside = hosts.start(hosts[1], {"sleep", "60"});
      ASSERT_TRUE(inside->running());
    }
    EXPECT_TRUE(namespacesOf(mine).empty());
    EXPECT_FALSE(exists(uts));
    EXPECT_TRUE(inside->wait(testkit::scaled(5s)).has_value())
      << "a process inside a host still runs";
  }
}
