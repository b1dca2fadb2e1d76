// A live manager (compd) under a stream of malformed input from outside:
// raw GIOP frames, valid ones mutated and plain noise, on its port, and bad
// strings through every operation of its remote manager that takes text.
// It must answer every well-formed request afterwards and shut down
// cleanly. The cases come from a fixed seed, so a failure repeats. Object
// keys the ORB's object adapter cannot take are sent on purpose too.

#include "CompdRun.h"

#include <gtest/gtest.h>

#include <testkit/RawGiop.h>
#include <testkit/WaitFor.h>

#include <omniORB4/internal/omniIdentity.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
  using naming_test::CompdRun;
  using testkit::Giop;

  // Sends the bytes on a new connection and reads what comes back until
  // the manager closes it, for a short while or a few replies at most
  // (omniORB 4.2.5 answered some malformed object keys again and again for
  // as long as the peer read).
  void sendRaw(int port, const std::vector<std::uint8_t>& bytes)
  {
    testkit::exchangeRaw(port, bytes, 65536, std::chrono::milliseconds(200));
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
      const std::vector<std::string> operations = {"is_master",         "get_profile",
                                                   "get_configuration", "create_component",
                                                   "load_module",       "set_configuration",
                                                   "delete_component",  "_is_a",
                                                   "_non_existent",     "no_such_operation"};
      const std::string operation = operations[below(operations.size())];
      std::vector<std::uint8_t> bytes =
        Giop::request(static_cast<std::uint32_t>(below(1000)), below(4) == 0 ? "nobody" : "manager",
                      operation, [&](Giop& body) {
                        for (std::size_t i = below(3); i > 0; --i)
                          {
                            body.text(text());
                          }
                      });
      switch (below(5))
        {
        case 0: // sent as built
          break;
        case 1: // a few bytes changed
          for (std::size_t i = 1 + below(4); i > 0; --i)
            {
              bytes[below(bytes.size())] = static_cast<std::uint8_t>(below(256));
            }
          break;
        case 2: // cut short
          bytes.resize(below(bytes.size()));
          break;
        case 3: // a message size that does not match
          bytes[8 + below(4)] = static_cast<std::uint8_t>(below(256));
          break;
        default: // noise, with or without the magic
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
      static const std::vector<std::string> seeds = {"TestComp",
                                                     "RTC:::TestComp:",
                                                     "RTC:v:c:TestComp:1.0",
                                                     "TestComp?instance_name=x",
                                                     "TestComp?naming.formats=%h.host_cxt/%n.rtc",
                                                     "TestComp?exec_cxt.periodic.rate=1",
                                                     "TestComp?a=b&c=d&&e",
                                                     "TestComp?manager=127.0.0.1:1",
                                                     "?",
                                                     "??",
                                                     ":",
                                                     "::::",
                                                     "TestComp.so",
                                                     "mm_alpha.so",
                                                     "../x.so",
                                                     "/",
                                                     "%n%N%%%",
                                                     "${HOME}$(PATH)${",
                                                     "a.b.c.config_file",
                                                     "naming.formats",
                                                     "manager.name",
                                                     "x\\.y",
                                                     ""};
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

  // A master manager without naming, with TestComp loaded.
  class RemoteFuzz : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
      manager = compd.manager();
      ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();
    }

    CompdRun compd{true,
                   {"-o", "naming.enable:NO", "-o", "manager.modules.load_path:" TEST_COMP_DIR,
                    "-o", "manager.modules.abs_path_allowed:NO", "-o",
                    "manager.modules.preload:TestComp.so"}};
    Vela::Manager_var manager;
  };

  TEST_F(RemoteFuzz, MalformedFramesAndBadStringsLeaveTheManagerWhole)
  {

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
    EXPECT_LT(std::chrono::steady_clock::now() - start, testkit::scaled(std::chrono::seconds(120)));

    EXPECT_TRUE(manager->is_master());
    SDOPackage::NVList_var config = manager->get_configuration();
    EXPECT_GT(config->length(), 0u);
    RTC::RTObject_var comp = manager->create_component("TestComp");
    EXPECT_FALSE(CORBA::is_nil(comp));
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // The key of a reference, as its holder sends it.
  std::string objectKey(CORBA::Object_ptr object)
  {
    omniIdentity* identity = object->_PR_getobj()->_identity();
    return std::string(reinterpret_cast<const char*>(identity->key()),
                       static_cast<std::size_t>(identity->keysize()));
  }

  struct KeyCase
  {
    const char* what;
    std::string key;    // empty: the key of a component of the manager
    std::uint8_t minor; // GIOP 1.<minor>
    std::string operation;
    std::vector<std::string> arguments;
    const char* answer; // see testkit::answerOf
  };

  // A key that starts with a NUL and is shorter than ten bytes names the
  // root POA the way a persistent adapter's key would; omniORB 4.2.5 then
  // fails an assertion and answers the request again and again for as long
  // as the peer reads. Each such request must get one answer and the
  // connection closed, and the manager's own keys must keep working.
  TEST_F(RemoteFuzz, KeysTheAdapterCannotTakeGetOneAnswer)
  {
    RTC::RTObject_var comp = manager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(comp)) << compd.log();
    const std::string componentKey = objectKey(comp.in());
    ASSERT_EQ(static_cast<unsigned char>(componentKey[0]), 0xfe) << "not a root adapter key";

    const char* const notExist = "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0";
    const char* const answered = "no exception";
    const std::string nul(1, '\0');
    const std::vector<KeyCase> cases = {
      {"a creation request to the root adapter's bare name",
       nul + "\x01",
       0,
       "create_component",
       {"TestComp?instance_name=x&exec_cxt.periodic.rate=1"},
       notExist},
      {"a one-byte key", nul, 0, "_non_existent", {}, notExist},
      {"the longest key the adapter cannot take",
       nul + "abcdefgh",
       0,
       "get_configuration",
       {},
       notExist},
      {"the same over GIOP 1.2", nul, 2, "is_master", {}, notExist},
      {"one byte longer: the ORB's own answer", nul + "abcdefghi", 0, "is_master", {}, notExist},
      {"the manager by its INS key", "manager", 0, "is_master", {}, answered},
      {"the manager over GIOP 1.2", "manager", 2, "_non_existent", {}, answered},
      {"a component of the root adapter", "", 0, "_non_existent", {}, answered},
      {"a component over GIOP 1.2", "", 2, "_non_existent", {}, answered},
    };
    std::uint32_t id = 0;
    for (const KeyCase& c : cases)
      {
        ++id;
        const std::vector<std::uint8_t> request = Giop::request(
          id, c.key.empty() ? componentKey : c.key, c.operation,
          [&](Giop& body) {
            for (const std::string& argument : c.arguments)
              {
                body.text(argument);
              }
          },
          c.minor);
        EXPECT_EQ(testkit::answerOf(compd.port(), request, id), c.answer) << c.what;
      }

    // The manager goes on answering, and its ORB reported nothing.
    EXPECT_TRUE(manager->is_master());
    RTC::ComponentProfile_var profile = comp->get_component_profile();
    EXPECT_EQ(manager->delete_component(profile->instance_name.in()), RTC::RTC_OK);
    EXPECT_EQ(compd.child().output().find("Assertion failed"), std::string::npos)
      << compd.child().output().substr(0, 2000);
    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output().substr(0, 2000);
  }
}
