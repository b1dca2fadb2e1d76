#ifndef TESTKIT_HOSTS_H
#define TESTKIT_HOSTS_H

#include <testkit/ChildProcess.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testkit
{
  // One host of a Hosts set: a network namespace with loopback up and one
  // link to the set's switch, and a host name of its own.
  struct Host
  {
    // "a", "b", "c", ...
    std::string name;
    // What gethostname answers inside the host: "host-a", ...
    std::string hostName;
    // Its address on the link, from 198.18.0.0/15 (a /24 per Hosts set).
    std::string address;
    // The network namespace (/run/netns/<netns>).
    std::string netns;
    // The file that holds its UTS namespace (its host name).
    std::string utsFile;
  };

  // Two or more hosts in network namespaces, each joined by a veth pair to
  // one bridge in a namespace of its own (the switch). The addresses exist
  // only inside these namespaces; the test program itself stays outside
  // and reaches a host through InsideHost or by running programs in it.
  //
  // Every name carries the process id, so that test programs running at
  // the same time do not meet; the destructor kills what still runs in the
  // hosts and removes every namespace, and the constructor first removes
  // what an earlier program of this kind left behind when it was killed.
  // Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN), iproute2 and util-linux.
  class Hosts
  {
  public:
    // Why hosts cannot be made here ("" when they can): not root, no
    // permission to make namespaces, or a missing tool. Tests skip on it.
    static std::string unavailable();

    // Makes count hosts (2 or more); throws std::runtime_error with the
    // failing command's output when a step fails.
    explicit Hosts(int count = 2);
    ~Hosts();
    Hosts(const Hosts&) = delete;
    Hosts& operator=(const Hosts&) = delete;

    std::size_t size() const { return m_hosts.size(); }
    const Host& operator[](std::size_t i) const { return m_hosts.at(i); }

    // The argument vector that runs argv inside host.
    std::vector<std::string> command(const Host& host, const std::vector<std::string>& argv) const;
    // Starts argv inside host.
    std::unique_ptr<ChildProcess> start(const Host& host, const std::vector<std::string>& argv,
                                        const std::vector<std::string>& extraEnv = {}) const;
    // Kills every process that runs inside host (a host switched off).
    void killAll(const Host& host) const;

    // A cut of a host's link at the switch, healed when the object goes
    // out of scope (or earlier by heal()). The host keeps its carrier and
    // its address: its packets just vanish, as behind a broken switch, so
    // peers see time-outs, not refusals.
    class Partition
    {
    public:
      Partition(Partition&& other) noexcept;
      Partition& operator=(Partition&&) = delete;
      ~Partition();
      void heal();
    private:
      friend class Hosts;
      Partition(const Hosts* hosts, const Host* host);
      const Hosts* m_hosts;
      const Host* m_host;
    };
    Partition partition(const Host& host) const;

    // Whether the kernel can delay and drop packets (tc netem).
    bool netemAvailable() const;
    // Adds delay and loss (percent) to both directions of a host's link;
    // replaces an earlier impairment. Throws when netem is not available
    // (DelayRelay then delays one program's connections instead).
    void impair(const Host& host, std::chrono::milliseconds delay, double lossPercent = 0) const;
    // Takes the impairment away again.
    void clearImpairment(const Host& host) const;

  private:
    void make(int count);
    void remove();
    void cutLink(const Host& host, bool cut) const;
    std::string switchPort(const Host& host) const;

    std::string m_base;
    std::string m_switch;
    std::vector<Host> m_hosts;
  };

  // Moves the calling thread into a host's network for the scope: sockets
  // it opens meanwhile (outgoing ORB connections made on it among them)
  // belong to that host, whatever thread uses them later.
  class InsideHost
  {
  public:
    explicit InsideHost(const Host& host);
    ~InsideHost();
    InsideHost(const InsideHost&) = delete;
    InsideHost& operator=(const InsideHost&) = delete;
  private:
    int m_home;
  };
}

#endif
