#include <testkit/DelayRelay.h>
#include <testkit/Network.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

namespace testkit
{
  namespace
  {
    using Clock = std::chrono::steady_clock;

    // What one direction holds at most before its reader waits.
    const std::size_t kHeldBytesLimit = 4u << 20;
    const std::size_t kReadSize = 64u << 10;

    // No coalescing of small writes: the relay's delay is the only one.
    void noDelay(int fd)
    {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    bool sendAll(int fd, const std::vector<char>& data)
    {
      std::size_t sent = 0;
      while (sent < data.size())
        {
          const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR)
            {
              continue;
            }
          if (n <= 0)
            {
              return false;
            }
          sent += static_cast<std::size_t>(n);
        }
      return true;
    }
  }

  // One relayed connection: the client's socket and the one to the
  // target, and a reader and a sender per direction.
  class DelayRelay::Connection
  {
  public:
    Connection(int client, int target, std::chrono::milliseconds delay)
      : m_delay(delay),
        m_toTarget{client, target},
        m_toClient{target, client}
    {
      try
        {
          for (Direction* d : {&m_toTarget, &m_toClient})
            {
              m_threads.emplace_back([this, d] { read(*d); });
              m_threads.emplace_back([this, d] { send(*d); });
            }
        }
      catch (...)
        {
          end();
          for (std::thread& t : m_threads)
            {
              t.join();
            }
          throw;
        }
    }

    ~Connection()
    {
      end();
      for (std::thread& t : m_threads)
        {
          t.join();
        }
      ::close(m_toTarget.from);
      ::close(m_toTarget.to);
    }

    bool finished() const { return m_threadsDone == static_cast<int>(m_threads.size()); }

  private:
    struct Chunk
    {
      Clock::time_point due;
      std::vector<char> bytes;
    };

    struct Direction
    {
      Direction(int f, int t) : from(f), to(t) {}
      const int from;
      const int to;
      // Guards what follows: the reader adds chunks, the sender takes them.
      std::mutex mutex;
      std::condition_variable changed;
      std::deque<Chunk> held;
      std::size_t heldBytes = 0;
      // The reader met the end of its stream.
      bool ended = false;
    };

    // Ends the connection at once: both sockets shut, every thread woken.
    void end()
    {
      m_ending = true;
      ::shutdown(m_toTarget.from, SHUT_RDWR);
      ::shutdown(m_toTarget.to, SHUT_RDWR);
      for (Direction* d : {&m_toTarget, &m_toClient})
        {
          std::lock_guard<std::mutex> lock(d->mutex);
          d->changed.notify_all();
        }
    }

    void read(Direction& d)
    {
      std::vector<char> buffer(kReadSize);
      for (;;)
        {
          const ssize_t n = ::read(d.from, buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR)
            {
              continue;
            }
          std::unique_lock<std::mutex> lock(d.mutex);
          if (n <= 0)
            {
              d.ended = true;
              d.changed.notify_all();
              break;
            }
          d.changed.wait(lock, [&] { return d.heldBytes < kHeldBytesLimit || m_ending; });
          if (m_ending)
            {
              break;
            }
          d.held.push_back(
            {Clock::now() + m_delay, std::vector<char>(buffer.begin(), buffer.begin() + n)});
          d.heldBytes += static_cast<std::size_t>(n);
          d.changed.notify_all();
        }
      ++m_threadsDone;
    }

    void send(Direction& d)
    {
      for (;;)
        {
          std::unique_lock<std::mutex> lock(d.mutex);
          d.changed.wait(lock, [&] { return m_ending || d.ended || !d.held.empty(); });
          if (m_ending)
            {
              break;
            }
          if (d.held.empty())
            {
              // Everything before the end has left: pass the half-close on.
              ::shutdown(d.to, SHUT_WR);
              break;
            }
          const Clock::time_point due = d.held.front().due;
          if (d.changed.wait_until(lock, due, [&] { return m_ending.load(); }))
            {
              break;
            }
          Chunk chunk = std::move(d.held.front());
          d.held.pop_front();
          d.heldBytes -= chunk.bytes.size();
          d.changed.notify_all();
          lock.unlock();
          if (!sendAll(d.to, chunk.bytes))
            {
              end();
              break;
            }
        }
      ++m_threadsDone;
    }

    const std::chrono::milliseconds m_delay;
    std::atomic<bool> m_ending{false};
    std::atomic<int> m_threadsDone{0};
    Direction m_toTarget;
    Direction m_toClient;
    std::vector<std::thread> m_threads;
  };

  DelayRelay::DelayRelay(const Host& host, int listenPort, int targetPort,
                         std::chrono::milliseconds delay)
    : m_host(host),
      m_listenPort(listenPort),
      m_targetPort(targetPort),
      m_delay(delay)
  {
    std::promise<void> listening;
    std::future<void> started = listening.get_future();
    m_acceptor = std::thread([this, &listening] {
      bool announced = false;
      try
        {
          // The accepting thread stays in the host: the connections it
          // makes to the target start there.
          InsideHost inside(m_host);
          m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const int on = 1;
          ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
          const sockaddr_in addr = socketAddress(m_host.address, m_listenPort);
          if (m_listen < 0 ||
              ::bind(m_listen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
              ::listen(m_listen, 16) != 0)
            {
              throw std::runtime_error("DelayRelay: cannot listen at " + address() + ": " +
                                       std::strerror(errno));
            }
          listening.set_value();
          // The constructor's promise is gone from here on.
          announced = true;
          acceptLoop();
        }
      catch (...)
        {
          // Later failures (no thread for a connection) end the
          // accepting: clients then wait, as for a host that is down.
          if (!announced)
            {
              listening.set_exception(std::current_exception());
            }
        }
    });
    try
      {
        started.get();
      }
    catch (...)
      {
        m_acceptor.join();
        if (m_listen >= 0)
          {
            ::close(m_listen);
          }
        throw;
      }
  }

  DelayRelay::~DelayRelay()
  {
    m_stopping = true;
    // Wakes the accepting thread out of accept().
    ::shutdown(m_listen, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listen);
    m_connections.clear();
  }

  std::string DelayRelay::address() const
  {
    return m_host.address + ":" + std::to_string(m_listenPort);
  }

  void DelayRelay::acceptLoop()
  {
    while (!m_stopping)
      {
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
          {
            if (errno == EINTR || errno == ECONNABORTED)
              {
                continue;
              }
            break;
          }
        const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = socketAddress(m_host.address, m_targetPort);
        if (m_stopping || target < 0 ||
            ::connect(target, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
          {
            // The client sees its connection closed, as with no relay it
            // would see it refused.
            ::close(client);
            if (target >= 0)
              {
                ::close(target);
              }
            continue;
          }
        noDelay(client);
        noDelay(target);
        // Connections that have ended are joined here, not on their own
        // threads.
        for (auto it = m_connections.begin(); it != m_connections.end();)
          {
            it = (*it)->finished() ? m_connections.erase(it) : it + 1;
          }
        std::unique_ptr<Connection> connection;
        try
          {
            connection = std::make_unique<Connection>(client, target, m_delay);
          }
        catch (...)
          {
            ::close(client);
            ::close(target);
            throw;
          }
        m_connections.push_back(std::move(connection));
      }
  }
}
