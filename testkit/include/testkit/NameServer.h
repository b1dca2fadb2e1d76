#ifndef TESTKIT_NAMESERVER_H
#define TESTKIT_NAMESERVER_H

#include <memory>
#include <string>

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

namespace testkit
{
  // A private omniNames listening on 127.0.0.1 only, with its log directory
  // in a temporary directory. start() waits until it accepts connections.
  class NameServer
  {
  public:
    // port 0 picks a free port.
    explicit NameServer(int port = 0);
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
    // "127.0.0.1:<port>"
    std::string address() const;
    // "corbaloc::127.0.0.1:<port>/NameService"
    std::string corbaloc() const;
    // Output of omniNames so far (for failure messages).
    std::string log() const;
  private:
    int m_port;
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
  };
}

#endif
