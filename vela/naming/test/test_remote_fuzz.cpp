// A live manager (compd) under a stream of malformed input from outside:
// raw GIOP frames, valid ones mutated and plain noise, on its port, and bad
// strings through every operation of its remote manager that takes text.
// It must answer every well-formed request afterwards and shut down
// cleanly. The cases come from a fixed seed, so a failure repeats.

#include "CompdRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
  using naming_test::CompdRun;

  // A GIOP 1.0 message in little-endian CDR: alignment counts from the
  // start of the message.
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
    // body, as a whole message.
    template <class Body>
    static std::vector<std::uint8_t> request(std::uint32_t id, const std::string& key,
                                             const std::string& operation, Body body)
    {
      Giop message;
      for (char c : std::string("GIOP"))
        {
          message.octet(static_cast<std::uint8_t>(c));
        }
      message.octet(1);  // version 1.0
      message.octet(0);
      message.octet(1);  // little endian
      message.octet(0);  // Request
      message.ulong(0);  // size, filled below
      message.ulong(0);  // no service contexts
      message.ulong(id);
      message.octet(1);  // response expected
      message.octets(key);
      message.text(operation);
      message.octets("");  // principal
      body(message);
      const std::uint32_t size = static_cast<std::uint32_t>(message.m_bytes.size() - 12);
      for (int i = 0; i < 4; ++i)
        {
          message.m_bytes[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
        }
      return message.m_bytes;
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

  // Sends the bytes on a new connection and reads what comes back until
  // the manager closes it, for a short while at most.
  void sendRaw(int port, const std::vector<std::uint8_t>& bytes)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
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
        // The end of the input: the manager answers what it could read,
        // and closes. Reading stops after a short while or a few replies
        // whatever it does (omniORB 4.2.5 answers some malformed object
        // keys again and again for as long as the peer reads).
        ::shutdown(fd, SHUT_WR);
        pollfd readable{fd, POLLIN, 0};
        char reply[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        std::size_t received = 0;
        ssize_t n = 0;
        while (received < 65536 && std::chrono::steady_clock::now() < deadline &&
               ::poll(&readable, 1, 200) > 0 && (n = ::recv(fd, reply, sizeof reply, 0)) > 0)
          {
            received += static_cast<std::size_t>(n);
          }
      }
    ::close(fd);
  }

  class Fuzzer
  {
  public:
    explicit Fuzzer(std::uint32_t seed) : m_random(seed) {}

    std::size_t below(std::size_t n)
    {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random);
    }

    // A GIOP frame: a well-formed request of one of the manager's
    // operations, mutated in a few bytes, cut, lengthened, or noise.
    std::vector<std::uint8_t> frame()
    {
      const std::vector<std::string> operations = {
        "is_master", "get_profile", "get_configuration", "create_component",
        "load_module", "set_configuration", "delete_component", "_is_a", "_non_existent",
        "no_such_operation"};
      const std::string operation = operations[below(operations.size())];
      std::vector<std::uint8_t> bytes = Giop::request(
        static_cast<std::uint32_t>(below(1000)), below(4) == 0 ? "nobody" : "manager", operation,
        [&](Giop& body) {
          for (std::size_t i = below(3); i > 0; --i)
            {
              body.text(text());
            }
        });
      switch (below(5))
        {
        case 0:  // sent as built
          break;
        case 1:  // a few bytes changed
          for (std::size_t i = 1 + below(4); i > 0; --i)
            {
              bytes[below(bytes.size())] = static_cast<std::uint8_t>(below(256));
            }
          break;
        case 2:  // cut short
          bytes.resize(below(bytes.size()));
          break;
        case 3:  // a message size that does not match
          bytes[8 + below(4)] = static_cast<std::uint8_t>(below(256));
          break;
        default:  // noise, with or without the magic
          bytes.assign(below(256), 0);
          for (std::uint8_t& byte : bytes)
            {
              byte = static_cast<std::uint8_t>(below(256));
            }
          if (below(2) == 0 && bytes.size() >= 4)
            {
              bytes[0] = 'G';
              bytes[1] = 'I';
              bytes[2] = 'O';
              bytes[3] = 'P';
            }
          break;
        }
      return bytes;
    }

    // A text for an operation: a seed that means something to the manager,
    // mutated, or noise; now and then far over any bound.
    std::string text()
    {
      static const std::vector<std::string> seeds = {
        "TestComp", "RTC:::TestComp:", "RTC:v:c:TestComp:1.0", "TestComp?instance_name=x",
        "TestComp?naming.formats=%h.host_cxt/%n.rtc", "TestComp?exec_cxt.periodic.rate=1",
        "TestComp?a=b&c=d&&e", "TestComp?manager=127.0.0.1:1", "?", "??", ":", "::::",
        "TestComp.so", "mm_alpha.so", "../x.so", "/", "%n%N%%%", "${HOME}$(PATH)${",
        "a.b.c.config_file", "naming.formats", "manager.name", "x\\.y", ""};
      std::string value = seeds[below(seeds.size())];
      const std::string specials = "?&=:%$/{}().\\,\t\n \x01\xff";
      for (std::size_t i = below(4); i > 0; --i)
        {
          const std::size_t at = value.empty() ? 0 : below(value.size() + 1);
          switch (below(4))
            {
            case 0:
              value.insert(at, 1, specials[below(specials.size())]);
              break;
            case 1:
              value.insert(at, 1, static_cast<char>(1 + below(255)));
              break;
            case 2:
              value = value.substr(0, at);
              break;
            default:
              value += value;
              break;
            }
        }
      if (below(100) == 0)
        {
          value.append(70000 + below(1000), 'x');
        }
      // A CORBA string holds no NUL.
      for (char& c : value)
        {
          c = c == '\0' ? '0' : c;
        }
      return value;
    }

  private:
    std::mt19937 m_random;
  };

  TEST(RemoteFuzz, MalformedFramesAndBadStringsLeaveTheManagerWhole)
  {
    CompdRun compd(true, {"-o", "naming.enable:NO",
                          "-o", "manager.modules.load_path:" TEST_COMP_DIR,
                          "-o", "manager.modules.abs_path_allowed:NO",
                          "-o", "manager.modules.preload:TestComp.so"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    const std::uint32_t seed = 20261217;
    Fuzzer fuzz(seed);
    const auto start = std::chrono::steady_clock::now();

    for (int i = 0; i < 600; ++i)
      {
        sendRaw(compd.port(), fuzz.frame());
        ASSERT_TRUE(compd.child().running()) << "seed " << seed << ", frame " << i;
      }

    for (int i = 0; i < 600; ++i)
      {
        const std::string a = fuzz.text();
        const std::string b = fuzz.text();
        try
          {
            switch (fuzz.below(6))
              {
              case 0:
                {
                  RTC::RTObject_var comp = manager->create_component(a.c_str());
                  if (!CORBA::is_nil(comp))
                    {
                      RTC::ComponentProfile_var profile = comp->get_component_profile();
                      manager->delete_component(profile->instance_name.in());
                    }
                  break;
                }
              case 1:
                manager->load_module(a.c_str(), b.c_str());
                break;
              case 2:
                manager->unload_module(a.c_str());
                break;
              case 3:
                manager->delete_component(a.c_str());
                break;
              case 4:
                manager->set_configuration(a.c_str(), b.c_str());
                break;
              default:
                {
                  CORBA::Object_var service = manager->get_service(a.c_str());
                  break;
                }
              }
          }
        catch (const CORBA::SystemException& e)
          {
            ADD_FAILURE() << "seed " << seed << ", call " << i << ": " << e._name() << " for "
                          << a.substr(0, 100);
          }
        ASSERT_TRUE(compd.child().running()) << "seed " << seed << ", call " << i;
      }

    // Every case is handled at once: seconds, not the time-out of a call
    // that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));

    EXPECT_TRUE(manager->is_master());
    SDOPackage::NVList_var config = manager->get_configuration();
    EXPECT_GT(config->length(), 0u);
    RTC::RTObject_var comp = manager->create_component("TestComp");
    EXPECT_FALSE(CORBA::is_nil(comp));
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }
}
