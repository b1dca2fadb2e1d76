// Object keys from outside that the ORB's object adapter cannot take, sent
// by hand to a live manager (compd), among the keys of its own objects.
// A key that starts with a NUL and is shorter than ten bytes names the
// root POA the way a persistent adapter's key would; omniORB 4.2.5 then
// fails an assertion and answers the request again and again for as long
// as the peer reads. Each such request must get one answer and the
// connection closed; the manager's own keys must keep working.

#include "CompdRun.h"

#include <gtest/gtest.h>

#include <testkit/RawGiop.h>

#include <omniORB4/internal/omniIdentity.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
  using naming_test::CompdRun;
  using testkit::Giop;

  const char* const kNotExist = "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0";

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
    std::string key;  // empty: the key of a component of the manager
    std::uint8_t minor;  // GIOP 1.<minor>
    std::string operation;
    std::vector<std::string> arguments;
    const char* answer;  // the system exception's id, or "" for none
  };

  TEST(RemoteObjectKeys, KeysTheAdapterCannotTakeGetOneAnswer)
  {
    CompdRun compd(true, {"-o", "naming.enable:NO",
                          "-o", "manager.modules.load_path:" TEST_COMP_DIR,
                          "-o", "manager.modules.abs_path_allowed:NO",
                          "-o", "manager.modules.preload:TestComp.so"});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();
    RTC::RTObject_var comp = manager->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(comp)) << compd.log();

    const std::string nul(1, '\0');
    const std::vector<KeyCase> cases = {
      {"a creation request to the root adapter's bare name", nul + "\x01", 0,
       "create_component", {"TestComp?instance_name=x&exec_cxt.periodic.rate=1"}, kNotExist},
      {"a one-byte key", nul, 0, "_non_existent", {}, kNotExist},
      {"the longest key the adapter cannot take", nul + "abcdefgh", 0, "get_configuration", {},
       kNotExist},
      {"the same over GIOP 1.2", nul, 2, "is_master", {}, kNotExist},
      {"one byte longer: the ORB's own answer", nul + "abcdefghi", 0, "is_master", {}, kNotExist},
      {"the manager by its INS key", "manager", 0, "is_master", {}, ""},
      {"the manager over GIOP 1.2", "manager", 2, "_non_existent", {}, ""},
      {"a component of the root adapter", "", 0, "_non_existent", {}, ""},
      {"a component over GIOP 1.2", "", 2, "_non_existent", {}, ""},
    };
    const std::string componentKey = objectKey(comp.in());
    ASSERT_EQ(static_cast<unsigned char>(componentKey[0]), 0xfe) << "not a root adapter key";

    std::uint32_t id = 0;
    for (const KeyCase& c : cases)
      {
        SCOPED_TRACE(c.what);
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
        // One answer is under a hundred bytes; the endless one fills the
        // limit at once.
        const testkit::RawExchange exchange =
          testkit::exchangeRaw(compd.port(), request, 65536, std::chrono::seconds(5));
        const std::vector<std::vector<std::uint8_t>> messages =
          testkit::giopMessages(exchange.received);
        EXPECT_TRUE(exchange.closed);
        testkit::GiopReply reply;
        if (messages.size() != 1 || !testkit::parseReply(messages[0], reply))
          {
            ADD_FAILURE() << messages.size() << " messages, " << exchange.received.size()
                          << " bytes back";
            continue;
          }
        EXPECT_EQ(reply.requestId, id);
        EXPECT_EQ(reply.status, std::string(c.answer).empty() ? 0u : 2u);
        EXPECT_EQ(reply.exception, c.answer);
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
