/*
 * Runs omniNames as a child process, either directly or behind the launcher command of a given
 * host, and waits until it serves requests. start() and stop() create and drop the process, while
 * the port and the log directory stay with the object, so a later start() comes back at the same
 * address with the recorded names.
 */
#include <testkit/NameServer.h>
#include <testkit/Network.h>
#include <testkit/WaitFor.h>

namespace testkit
{
  // Port 0 asks for a free one here, once, so that address() stays the same over restarts.
  NameServer::NameServer(int port) : m_port(port != 0 ? port : freePort())
  {
  }

  NameServer::NameServer(const Hosts& hosts, const Host& host, int port)
    : m_port(port),
      m_host(host.address),
      m_launcher(hosts.command(host, {})),
      m_inside(host)
  {
  }

  NameServer::~NameServer()
  {
    stop();
  }

  bool NameServer::start()
  {
    if (m_process)
      {
        return true;
      }
    std::string portText = std::to_string(m_port);
    // "-start" only on the first run; later runs recover from the log.
    std::vector<std::string> argv = m_launcher;
    argv.push_back(OMNINAMES_PROGRAM);
    // readFile() gives "" for a missing file too. The marker is written only after a start that
    // succeeded, so "-start" is passed until then.
    if (readFile(m_dir.file("started")).empty())
      {
        argv.insert(argv.end(), {"-start", portText});
      }
    argv.insert(argv.end(),
                {"-logdir", m_dir.path(), "-ORBendPoint", "giop:tcp:" + m_host + ":" + portText});
    m_process = std::make_unique<ChildProcess>(argv);
    // The port opens before the root context is served; omniNames prints
    // the root context's reference once it is.
    bool up =
      waitFor(
        [&] {
          // A process that has ended also stops the wait, so a failed start does not use up the 20
          // seconds; the running() test after the wait tells the two outcomes apart.
          return !m_process->running() ||
                 (m_process->output().find("Root context is") != std::string::npos && accepting());
        },
        std::chrono::seconds(20)) &&
      m_process->running();
    if (up)
      {
        m_dir.write("started", "1");
      }
    return up;
  }

  bool NameServer::accepting() const
  {
    if (!m_inside)
      {
        return portOpen(m_port);
      }
    // This object lives until the return, so the connection is tried while it is in effect.
    InsideHost inside(*m_inside);
    return portOpen(m_host, m_port);
  }

  void NameServer::stop()
  {
    if (m_process)
      {
        m_process->kill(std::chrono::seconds(5));
        m_process.reset();
      }
  }

  void NameServer::signal(int sig)
  {
    if (m_process)
      {
        m_process->signal(sig);
      }
  }

  std::string NameServer::address() const
  {
    return m_host + ":" + std::to_string(m_port);
  }

  std::string NameServer::corbaloc() const
  {
    return "corbaloc::" + address() + "/NameService";
  }

  std::string NameServer::log() const
  {
    return m_process ? m_process->output() : std::string();
  }
}
