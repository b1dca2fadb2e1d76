#ifndef TESTKIT_RAWGIOP_H
#define TESTKIT_RAWGIOP_H

// GIOP spoken by hand, for requests no ORB would send: building a request
// in little-endian CDR, sending bytes on a connection of their own with a
// bounded read of what comes back, and reading the replies' headers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit
{
  // A GIOP message in little-endian CDR: alignment counts from the start
  // of the message.
  class Giop
  {
  public:
    void octet(std::uint8_t value) { m_bytes.push_back(value); }
    void ulong(std::uint32_t value)
    {
      align(4);
      for (int i = 0; i < 4; ++i)
        {
          octet(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    void text(const std::string& value)
    {
      ulong(static_cast<std::uint32_t>(value.size() + 1));
      m_bytes.insert(m_bytes.end(), value.begin(), value.end());
      octet(0);
    }
    void octets(const std::string& value)
    {
      ulong(static_cast<std::uint32_t>(value.size()));
      m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    }

    // A request of operation on the object key, with the body written by
    // body, as a whole GIOP 1.<minor> message (minor 0 or 2).
    template <class Body>
    static std::vector<std::uint8_t> request(std::uint32_t id, const std::string& key,
                                             const std::string& operation, Body body,
                                             std::uint8_t minor = 0)
    {
      Giop message;
      for (char c : std::string("GIOP"))
        {
          message.octet(static_cast<std::uint8_t>(c));
        }
      message.octet(1);
      message.octet(minor);
      message.octet(1); // little endian
      message.octet(0); // Request
      message.ulong(0); // size, filled below
      if (minor < 2)
        {
          message.ulong(0); // no service contexts
          message.ulong(id);
          message.octet(1); // response expected
          message.octets(key);
          message.text(operation);
          message.octets(""); // principal
        }
      else
        {
          message.ulong(id);
          message.octet(3); // response expected, with a result
          message.octet(0); // reserved
          message.octet(0);
          message.octet(0);
          message.octet(0); // target addressed by its object key
          message.octet(0);
          message.octets(key);
          message.text(operation);
          message.ulong(0); // no service contexts
        }
      // A GIOP 1.2 body starts on 8, when there is one.
      const std::size_t header = message.m_bytes.size();
      if (minor >= 2)
        {
          message.align(8);
        }
      const std::size_t start = message.m_bytes.size();
      body(message);
      if (message.m_bytes.size() == start)
        {
          message.m_bytes.resize(header);
        }
      const std::uint32_t size = static_cast<std::uint32_t>(message.m_bytes.size() - 12);
      for (int i = 0; i < 4; ++i)
        {
          message.m_bytes[8 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(size >> (8 * i));
        }
      return message.m_bytes;
    }

    static std::vector<std::uint8_t> request(std::uint32_t id, const std::string& key,
                                             const std::string& operation, std::uint8_t minor = 0)
    {
      return request(
        id, key, operation, [](Giop&) {}, minor);
    }

  private:
    void align(std::size_t n)
    {
      while (m_bytes.size() % n != 0)
        {
          octet(0);
        }
    }
    std::vector<std::uint8_t> m_bytes;
  };

  // What came back on a connection: the bytes, and whether the peer
  // closed it before the read stopped.
  struct RawExchange
  {
    std::vector<std::uint8_t> received;
    bool closed = false;
  };

  // Sends the bytes on a new connection to the loopback port, ends its
  // input there, and reads until the peer closes, limit bytes have come
  // or within has passed, whichever is first (a peer that never stops
  // answering cannot hold the caller).
  inline RawExchange exchangeRaw(int port, const std::vector<std::uint8_t>& bytes,
                                 std::size_t limit, std::chrono::milliseconds within)
  {
    RawExchange result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
      {
        return result;
      }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      {
        std::size_t sent = 0;
        while (sent < bytes.size())
          {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
              {
                break;
              }
            sent += static_cast<std::size_t>(n);
          }
        ::shutdown(fd, SHUT_WR);
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::uint8_t buffer[4096];
        while (result.received.size() < limit)
          {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              deadline - std::chrono::steady_clock::now());
            pollfd readable{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
              {
                break;
              }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
              {
                result.closed = n == 0;
                break;
              }
            result.received.insert(result.received.end(), buffer, buffer + n);
          }
      }
    ::close(fd);
    return result;
  }

  // The header of a GIOP 1.0 or 1.2 reply: its status and, for a system
  // exception, the exception's repository id.
  struct GiopReply
  {
    std::uint32_t requestId = 0;
    std::uint32_t status = 0; // 0 no exception, 1 user, 2 system, ...
    std::string exception;
  };

  // The whole GIOP messages in bytes, in order; a part message at the end
  // is left out.
  inline std::vector<std::vector<std::uint8_t>> giopMessages(const std::vector<std::uint8_t>& bytes)
  {
    std::vector<std::vector<std::uint8_t>> messages;
    std::size_t at = 0;
    while (bytes.size() - at >= 12)
      {
        const bool little = (bytes[at + 6] & 1) != 0;
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
          {
            const std::uint32_t byte = bytes[at + 8 + static_cast<std::size_t>(little ? i : 3 - i)];
            size |= byte << (8 * i);
          }
        if (bytes.size() - at - 12 < size)
          {
            break;
          }
        messages.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 12 + size));
        at += 12 + size;
      }
    return messages;
  }

  // Reads the reply header of one message; false when it is no reply or
  // ends early.
  inline bool parseReply(const std::vector<std::uint8_t>& message, GiopReply& reply)
  {
    if (message.size() < 12 || message[7] != 1)
      {
        return false;
      }
    const bool little = (message[6] & 1) != 0;
    std::size_t at = 12;
    bool ok = true;
    auto ulong = [&]() -> std::uint32_t {
      at = (at + 3) & ~std::size_t(3);
      if (message.size() < at + 4)
        {
          ok = false;
          return 0;
        }
      std::uint32_t value = 0;
      for (int i = 0; i < 4; ++i)
        {
          const std::uint32_t byte = message[at + static_cast<std::size_t>(little ? i : 3 - i)];
          value |= byte << (8 * i);
        }
      at += 4;
      return value;
    };
    auto contexts = [&]() {
      for (std::uint32_t n = ulong(); ok && n > 0; --n)
        {
          ulong();
          const std::uint32_t length = ulong();
          ok = ok && message.size() - at >= length;
          at += ok ? length : 0;
        }
    };
    if (message[5] < 2)
      {
        contexts();
        reply.requestId = ulong();
        reply.status = ulong();
      }
    else
      {
        reply.requestId = ulong();
        reply.status = ulong();
        contexts();
        at = (at + 7) & ~std::size_t(7);
      }
    if (ok && reply.status == 2)
      {
        const std::uint32_t length = ulong();
        ok = ok && length > 0 && message.size() - at >= length;
        if (ok)
          {
            reply.exception.assign(message.begin() + static_cast<std::ptrdiff_t>(at),
                                   message.begin() + static_cast<std::ptrdiff_t>(at + length - 1));
          }
      }
    return ok;
  }

  // Sends a request on a connection of its own, expecting one reply to
  // request id and then the connection closed (input ends after the
  // request). The answer: "no exception", the system exception's
  // repository id, or what came instead.
  inline std::string answerOf(int port, const std::vector<std::uint8_t>& request, std::uint32_t id)
  {
    const RawExchange exchange = exchangeRaw(port, request, 65536, std::chrono::seconds(5));
    const std::vector<std::vector<std::uint8_t>> messages = giopMessages(exchange.received);
    GiopReply reply;
    if (messages.size() != 1 || !parseReply(messages[0], reply) || !exchange.closed)
      {
        return std::to_string(messages.size()) + " messages, " +
               std::to_string(exchange.received.size()) + " bytes, connection " +
               (exchange.closed ? "closed" : "open");
      }
    if (reply.requestId != id)
      {
        return "a reply to request " + std::to_string(reply.requestId);
      }
    switch (reply.status)
      {
      case 0:
        return "no exception";
      case 2:
        return reply.exception;
      default:
        return "reply status " + std::to_string(reply.status);
      }
  }
}

#endif
