/*
 * Builds a small network of simulated hosts on one machine. A host is a network namespace plus a
 * UTS namespace for its host name, and a veth pair links it to a bridge in a further namespace,
 * the switch. Programs enter a host through nsenter as a ChildProcess, while InsideHost moves just
 * the calling thread. Link faults are made at the switch port or with netem on both ends of the
 * link. Names carry the process id, so that a later program can find and remove what a killed one
 * left. Making a set needs root, which unavailable() checks beforehand.
 */
#include <testkit/Hosts.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit
{
  namespace
  {
    // Every namespace and UTS file starts with this, then the process id.
    const char* const kPrefix = "velahost-";
    const char* const kNetnsDir = "/run/netns";
    const char* const kUtsDir = "/run/velahost";
    // Interface names count per network namespace, so every set can use the same bridge name and
    // every host the same link name.
    const char* const kBridge = "br0";
    const char* const kLink = "eth0";

    // output is what the tool printed on both streams, or the exception's text if it could not be
    // run.
    struct Result
    {
      bool ok;
      std::string output;
    };

    // Runs a tool to its end (a few seconds at most).
    Result run(const std::vector<std::string>& argv)
    {
      // A tool still running after ten seconds counts as failed, and the ChildProcess destructor
      // ends it. Exceptions become a failed result, so clean-up code can call this and ignore the
      // outcome.
      try
        {
          ChildProcess tool(argv);
          const std::optional<int> status = tool.wait(std::chrono::seconds(10));
          const bool ok = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
          return {ok, tool.output()};
        }
      catch (const std::exception& e)
        {
          return {false, e.what()};
        }
    }

    std::string joined(const std::vector<std::string>& argv)
    {
      std::string text;
      for (const std::string& a : argv)
        {
          text += (text.empty() ? "" : " ") + a;
        }
      return text;
    }

    // Runs a set-up step; a failure ends the set-up.
    void must(const std::vector<std::string>& argv)
    {
      const Result r = run(argv);
      if (!r.ok)
        {
          throw std::runtime_error("Hosts: '" + joined(argv) + "' failed: " + r.output);
        }
    }

    // The process id in a name made by kPrefix, or 0.
    pid_t ownerOf(const std::string& name)
    {
      const std::string prefix = kPrefix;
      if (name.compare(0, prefix.size(), prefix) != 0)
        {
          return 0;
        }
      // atol() stops at the first character that is not a digit: "velahost-4711-0-a" gives 4711.
      return static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
    }

    bool ownerGone(const std::string& name)
    {
      const pid_t owner = ownerOf(name);
      // Signal 0 tests for the process without sending anything. ESRCH alone means that it is
      // gone; a refusal for lack of permission means that it exists. The program's own sets are
      // excluded.
      return owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH;
    }

    // The list includes "." and "..", which ownerGone() rejects for lack of the prefix. A missing
    // directory gives an empty list.
    std::vector<std::string> entries(const char* dir)
    {
      std::vector<std::string> names;
      DIR* d = ::opendir(dir);
      if (d == nullptr)
        {
          return names;
        }
      while (const dirent* e = ::readdir(d))
        {
          names.emplace_back(e->d_name);
        }
      ::closedir(d);
      return names;
    }

    void killInside(const std::string& netns)
    {
      // Reading stops at the first word that is not a number, so an error message from the tool
      // yields no pids.
      std::istringstream pids(run({"ip", "netns", "pids", netns}).output);
      pid_t pid = 0;
      while (pids >> pid)
        {
          // The test program itself may sit in the host (InsideHost on its
          // main thread).
          if (pid > 0 && pid != ::getpid())
            {
              ::kill(pid, SIGKILL);
            }
        }
    }

    // Processes go first: one still inside would keep the namespace alive after its name is
    // deleted. Failures are ignored, so this also suits a host that was only partly made.
    void removeNetns(const std::string& netns)
    {
      killInside(netns);
      run({"ip", "netns", "del", netns});
    }

    // The file is a mount point that holds the UTS namespace, so it is unmounted before it is
    // unlinked. Detaching works even while the namespace is in use; if nothing was mounted, that
    // call simply fails.
    void removeUts(const std::string& file)
    {
      ::umount2(file.c_str(), MNT_DETACH);
      ::unlink(file.c_str());
    }

    // What a test program of this kind left behind when it was killed.
    void removeStale()
    {
      for (const std::string& name : entries(kNetnsDir))
        {
          if (ownerGone(name))
            {
              removeNetns(name);
            }
        }
      for (const std::string& name : entries(kUtsDir))
        {
          if (ownerGone(name))
            {
              removeUts(std::string(kUtsDir) + "/" + name);
            }
        }
    }

    std::string probeUnavailable()
    {
      if (::geteuid() != 0)
        {
          return "not running as root";
        }
      for (const char* tool : {"ip", "tc", "nsenter", "unshare"})
        {
          const Result r = run({tool, "-V"});
          if (!r.ok)
            {
              return std::string("'") + tool + "' is missing (iproute2, util-linux): " + r.output;
            }
        }
      // What a set does, once: a named network namespace and a kept UTS
      // namespace (both need mounts, which a container may forbid even to
      // root).
      const std::string probe = kPrefix + std::to_string(::getpid()) + "-probe";
      // The probe's name has the usual prefix and pid, so removeStale() also collects one left by
      // a killed program.
      const std::string uts = std::string(kUtsDir) + "/" + probe;
      Result r = run({"ip", "netns", "add", probe});
      if (r.ok)
        {
          run({"ip", "netns", "del", probe});
          ::mkdir(kUtsDir, 0755);
          const int fd = ::open(uts.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
          if (fd >= 0)
            {
              ::close(fd);
            }
          r = run({"unshare", "--uts=" + uts, "true"});
          removeUts(uts);
        }
      // r holds the result of the unshare step, or of "ip netns add" if that failed already.
      if (!r.ok)
        {
          return "no permission to make namespaces: " + r.output;
        }
      return "";
    }
  }

  // An empty string means that hosts can be made. The probe runs once per process and later calls
  // return the same answer.
  std::string Hosts::unavailable()
  {
    static std::once_flag once;
    static std::string reason;
    std::call_once(once, [] { reason = probeUnavailable(); });
    return reason;
  }

  Hosts::Hosts(int count)
  {
    if (count < 2)
      {
        throw std::invalid_argument("Hosts: at least two hosts");
      }
    try
      {
        make(count);
      }
    catch (...)
      {
        // The destructor does not run for a constructor that throws, so what was made so far is
        // removed here.
        remove();
        throw;
      }
  }

  Hosts::~Hosts()
  {
    remove();
  }

  void Hosts::make(int count)
  {
    removeStale();
    // Each set of the program on a subnet of its own, so that an ORB
    // connection the program keeps from an earlier set never meets a host
    // of a later one.
    static std::atomic<int> sets{0};
    const int set = sets++;
    m_base = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(set);
    m_switch = m_base + "-sw";
    // In set 3, host b (i = 1) gets 198.18.3.2. The modulo keeps the third number within 0 to 255.
    const std::string subnet = "198.18." + std::to_string(set % 256) + ".";

    // The switch first, so that remove() finds it whatever step failed.
    must({"ip", "netns", "add", m_switch});
    must({"ip", "-n", m_switch, "link", "add", kBridge, "type", "bridge"});
    must({"ip", "-n", m_switch, "link", "set", kBridge, "up"});
    ::mkdir(kUtsDir, 0755);

    for (int i = 0; i < count; ++i)
      {
        Host host;
        host.name = std::string(1, static_cast<char>('a' + i));
        host.hostName = "host-" + host.name;
        host.address = subnet + std::to_string(i + 1);
        host.netns = m_base + "-" + host.name;
        host.utsFile = std::string(kUtsDir) + "/" + host.netns;
        // Listed before anything is made for it, so that remove() also cleans up after a step that
        // fails below.
        m_hosts.push_back(host);

        must({"ip", "netns", "add", host.netns});
        must({"ip", "-n", host.netns, "link", "set", "lo", "up"});
        // Makes both ends of the cable at once: eth0 in the host and, for host a, "to-a" in the
        // switch.
        must({"ip", "-n", host.netns, "link", "add", kLink, "type", "veth", "peer", "name",
              switchPort(host), "netns", m_switch});
        // The /24 covers the whole set, so the hosts reach one another without further routes.
        must({"ip", "-n", host.netns, "addr", "add", host.address + "/24", "dev", kLink});
        must({"ip", "-n", host.netns, "link", "set", kLink, "up"});
        must({"ip", "-n", m_switch, "link", "set", switchPort(host), "master", kBridge});
        must({"ip", "-n", m_switch, "link", "set", switchPort(host), "up"});

        // unshare mounts the new namespace onto an existing file, so the file is created first.
        const int fd = ::open(host.utsFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
          {
            throw std::runtime_error("Hosts: cannot create " + host.utsFile + ": " +
                                     std::strerror(errno));
          }
        ::close(fd);
        // The mount keeps the namespace, and the name set in it, after the hostname tool has
        // ended.
        must({"unshare", "--uts=" + host.utsFile, "hostname", host.hostName});
      }
  }

  // Serves both the destructor and a failed set-up. Clearing the list and the switch name makes a
  // second call do nothing.
  void Hosts::remove()
  {
    for (const Host& host : m_hosts)
      {
        removeNetns(host.netns);
        removeUts(host.utsFile);
      }
    m_hosts.clear();
    if (!m_switch.empty())
      {
        removeNetns(m_switch);
        m_switch.clear();
      }
  }

  std::string Hosts::switchPort(const Host& host) const
  {
    return "to-" + host.name;
  }

  // "--" ends nsenter's own options, so dashes in argv reach the program. nsenter replaces itself
  // with the program here, so the pid and exit status a ChildProcess sees are the program's own.
  std::vector<std::string> Hosts::command(const Host& host,
                                          const std::vector<std::string>& argv) const
  {
    std::vector<std::string> full = {"nsenter",
                                     std::string("--net=") + kNetnsDir + "/" + host.netns,
                                     "--uts=" + host.utsFile, "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  std::unique_ptr<ChildProcess> Hosts::start(const Host& host, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& extraEnv) const
  {
    return std::make_unique<ChildProcess>(command(host, argv), extraEnv);
  }

  void Hosts::killAll(const Host& host) const
  {
    killInside(host.netns);
  }

  // ---- link faults ------------------------------------------------------------

  void Hosts::cutLink(const Host& host, bool cut) const
  {
    // A port taken out of the bridge stays up: the host keeps its carrier
    // and nothing answers its packets.
    if (cut)
      {
        must({"ip", "-n", m_switch, "link", "set", switchPort(host), "nomaster"});
      }
    else
      {
        must({"ip", "-n", m_switch, "link", "set", switchPort(host), "master", kBridge});
      }
  }

  // The link stays cut for as long as the returned object lives or until heal(). It keeps pointers
  // to this set and to host, so both must outlive it.
  Hosts::Partition Hosts::partition(const Host& host) const
  {
    cutLink(host, true);
    return Partition(this, &host);
  }

  Hosts::Partition::Partition(const Hosts* hosts, const Host* host) : m_hosts(hosts), m_host(host)
  {
  }

  Hosts::Partition::Partition(Partition&& other) noexcept
    : m_hosts(other.m_hosts),
      m_host(other.m_host)
  {
    // The moved-from object must not reconnect the link when it is destroyed.
    other.m_hosts = nullptr;
  }

  Hosts::Partition::~Partition()
  {
    // An exception leaving a destructor would end the test program.
    try
      {
        heal();
      }
    catch (...)
      {
        // The hosts are removed anyway when the set goes.
      }
  }

  void Hosts::Partition::heal()
  {
    if (m_hosts != nullptr)
      {
        const Hosts* hosts = m_hosts;
        // Cleared before the call, so the link is reconnected at most once, even if cutLink()
        // throws.
        m_hosts = nullptr;
        hosts->cutLink(*m_host, false);
      }
  }

  // Tries a 1 ms delay on the first host and takes it away again. Call it before impair() on that
  // host: "add" refuses a root qdisc that is already set.
  bool Hosts::netemAvailable() const
  {
    const std::string& probe = m_hosts.front().netns;
    if (!run({"tc", "-n", probe, "qdisc", "add", "dev", kLink, "root", "netem", "delay", "1ms"}).ok)
      {
        return false;
      }
    run({"tc", "-n", probe, "qdisc", "del", "dev", kLink, "root"});
    return true;
  }

  // A later call replaces the earlier values rather than adding to them. netem acts on what an
  // interface sends, so a delay of 20 ms lengthens a round trip by 40 ms, and a loss of 10 percent
  // hits about 19 percent of round trips (1 - 0.9 * 0.9).
  void Hosts::impair(const Host& host, std::chrono::milliseconds delay, double lossPercent) const
  {
    std::ostringstream loss;
    loss << lossPercent << "%";
    // Both directions: the host's own end and the switch's end of its link.
    must({"tc", "-n", host.netns, "qdisc", "replace", "dev", kLink, "root", "netem", "delay",
          std::to_string(delay.count()) + "ms", "loss", loss.str()});
    must({"tc", "-n", m_switch, "qdisc", "replace", "dev", switchPort(host), "root", "netem",
          "delay", std::to_string(delay.count()) + "ms", "loss", loss.str()});
  }

  void Hosts::clearImpairment(const Host& host) const
  {
    // Deleting fails where no impairment is set; run() instead of must() lets that pass.
    run({"tc", "-n", host.netns, "qdisc", "del", "dev", kLink, "root"});
    run({"tc", "-n", m_switch, "qdisc", "del", "dev", switchPort(host), "root"});
  }

  // ---- the calling thread inside a host ---------------------------------------

  InsideHost::InsideHost(const Host& host)
    : m_home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
  {
    // setns() moves the calling thread alone, and just its network: the host name stays that of
    // the machine. Sockets opened meanwhile remain in the host after the thread returns.
    const std::string path = std::string(kNetnsDir) + "/" + host.netns;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = m_home >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    // Saved at once, because the close() below may overwrite errno.
    const int error = errno;
    if (fd >= 0)
      {
        ::close(fd);
      }
    if (!entered)
      {
        if (m_home >= 0)
          {
            ::close(m_home);
          }
        throw std::runtime_error("InsideHost: cannot enter " + path + ": " + std::strerror(error));
      }
  }

  // Has to run on the thread that made the object, since it is the caller that setns() sends back.
  InsideHost::~InsideHost()
  {
    ::setns(m_home, CLONE_NEWNET);
    ::close(m_home);
  }
}
