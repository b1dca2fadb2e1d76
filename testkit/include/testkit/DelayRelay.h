#ifndef TESTKIT_DELAYRELAY_H
#define TESTKIT_DELAYRELAY_H

#include <testkit/Hosts.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testkit
{
  // A TCP relay inside a test host that adds a fixed delay to each
  // direction of every connection: link delay for kernels without netem.
  // It listens at the host's address and listenPort and connects each
  // client it accepts to the host's address and targetPort; every chunk of
  // bytes it reads leaves delay later, in the order it came. A half-close
  // is passed on once what came before it has left; an error on either end
  // ends the whole connection.
  //
  // Only connections through the relay are delayed: the program behind it
  // must publish the relay's address (omniORB's "-ORBendPointPublish
  // giop:tcp:<address>:<listenPort>") while it listens at targetPort.
  //
  // Threads: one accepts (and runs inside the host, so that its outgoing
  // connections start there); each connection has a reader and a sender per
  // direction. Each direction holds at most 4 MiB; its reader waits while
  // that is full. The destructor ends every connection and joins every
  // thread.
  class DelayRelay
  {
  public:
    // Throws std::runtime_error when the host cannot be entered or the
    // port cannot be listened at.
    DelayRelay(const Host& host, int listenPort, int targetPort, std::chrono::milliseconds delay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // "<host address>:<listenPort>"
    std::string address() const;

  private:
    class Connection;
    void acceptLoop();

    const Host m_host;
    const int m_listenPort;
    const int m_targetPort;
    const std::chrono::milliseconds m_delay;
    int m_listen = -1;
    std::atomic<bool> m_stopping{false};
    // Touched by the accepting thread alone while it runs, then by the
    // destructor once it is joined: no lock.
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::thread m_acceptor;
  };
}

#endif
