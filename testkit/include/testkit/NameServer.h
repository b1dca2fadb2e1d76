#ifndef TESTKIT_NAMESERVER_H
#define TESTKIT_NAMESERVER_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <testkit/ChildProcess.h>
#include <testkit/Hosts.h>
#include <testkit/TempDir.h>

namespace testkit
{
  // A private omniNames listening on 127.0.0.1 only (or on the address of
  // a test host only), with its log directory in a temporary directory.
  // start() waits until it accepts connections.
  class NameServer
  {
  public:
    // port 0 picks a free port.
    explicit NameServer(int port = 0);
    // Runs inside host, at its address.
    NameServer(const Hosts& hosts, const Host& host, int port = 2809);
    ~NameServer();
    // Starts (or starts again after stop(), on the same port and log).
    // Returns false when the server did not come up within the deadline.
    bool start();
    void stop();
    bool running() const { return static_cast<bool>(m_process); }
    // Sends a signal to the running server (SIGSTOP freezes it, SIGCONT
    // lets it go on).
    void signal(int sig);
    int port() const { return m_port; }
    // "127.0.0.1:<port>" (or the host's address)
    std::string address() const;
    // "corbaloc::<address>/NameService"
    std::string corbaloc() const;
    // Output of omniNames so far (for failure messages).
    std::string log() const;
  private:
    bool accepting() const;

    int m_port;
    std::string m_host{"127.0.0.1"};
    // The arguments that run a program inside a test host, and that host.
    std::vector<std::string> m_launcher;
    std::optional<Host> m_inside;
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
  };
}

#endif
