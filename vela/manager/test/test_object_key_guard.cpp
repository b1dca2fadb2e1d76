// The object-key guard in an ORB of the test's own, with the adapters a
// manager never makes itself but a module may: a transient and a
// persistent child POA, a persistent one below the transient one, and INS
// objects whose keys start with a NUL or a separator. Keys the POA cannot
// take get one OBJECT_NOT_EXIST; every key of a live object still reaches
// it, and keys of no object get the ORB's own answer.

#include "ObjectKeyGuard.h"

#include <gtest/gtest.h>

#include <testkit/Network.h>
#include <testkit/RawGiop.h>

#include <omniORB4/internal/omniIdentity.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
  using testkit::Giop;

  // The two outcomes the cases expect, compared as text with what testkit::answerOf returns: the
  // repository id of the exception, or the words for a normal reply.
  const char* const kNotExist = "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0";
  const char* const kAnswered = "no exception";

  // Answers every operation with no result.
  class Echo : public PortableServer::DynamicImplementation
  {
  public:
    // The _var member releases its reference when the servant goes, so it needs one of its own;
    // _duplicate provides it.
    explicit Echo(CORBA::ORB_ptr orb) : m_orb(CORBA::ORB::_duplicate(orb)) {}

    void invoke(CORBA::ServerRequest_ptr request) override
    {
      // A dynamic servant has to declare its arguments even when an operation has none, hence the
      // empty list. Setting no result makes the reply a void one.
      CORBA::NVList_ptr arguments;
      m_orb->create_list(0, arguments);
      request->arguments(arguments);
    }

    char* _primary_interface(const PortableServer::ObjectId&, PortableServer::POA_ptr) override
    {
      // The caller frees the returned string, so it must be a CORBA copy and not the literal.
      return CORBA::string_dup("IDL:Echo:1.0");
    }

  private:
    CORBA::ORB_var m_orb;
  };

  // Returns the raw object key a client would send for this reference. The size is passed
  // explicitly because keys here contain NUL bytes, which would cut off a plain C string.
  std::string keyOf(CORBA::Object_ptr object)
  {
    omniIdentity* identity = object->_PR_getobj()->_identity();
    return std::string(reinterpret_cast<const char*>(identity->key()),
                       static_cast<std::size_t>(identity->keysize()));
  }

  PortableServer::ObjectId idOf(const std::string& bytes)
  {
    PortableServer::ObjectId id(static_cast<CORBA::ULong>(bytes.size()));
    // The constructor argument only reserves room; the length has to be set before the elements
    // may be indexed.
    id.length(static_cast<CORBA::ULong>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i)
      {
        id[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(bytes[i]);
      }
    return id;
  }

  // Shares one ORB, its port and the guard among all tests of the suite. The port is chosen first
  // because the endpoint needs it and the tests send raw requests to it.
  class ObjectKeyGuardTest : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite()
    {
      s_port = testkit::freePort();
      const std::string endpoint = "giop:tcp:127.0.0.1:" + std::to_string(s_port);
      const char* args[] = {"vela-test", "-ORBendPoint", endpoint.c_str()};
      int argc = sizeof args / sizeof args[0];
      s_orb = CORBA::ORB_init(argc, const_cast<char**>(args));
      CORBA::Object_var obj = s_orb->resolve_initial_references("RootPOA");
      s_root = PortableServer::POA::_narrow(obj.in());
      // The guard goes in before any adapter manager is activated, so no request is dispatched
      // without it.
      RTC::ObjectKeyGuard::install(s_root.in());
    }

    static void TearDownTestSuite()
    {
      // Shutdown with true waits for running requests to finish, so none is still being served
      // when the guard is removed. The root adapter's reference is dropped before the ORB is
      // destroyed.
      s_orb->shutdown(true);
      RTC::ObjectKeyGuard::remove();
      s_root = PortableServer::POA::_nil();
      s_orb->destroy();
      s_orb = CORBA::ORB::_nil();
    }

    static inline int s_port = 0;
    static inline CORBA::ORB_var s_orb;
    static inline PortableServer::POA_var s_root;
  };

  struct KeyCase
  {
    const char* what;
    // A std::string and not a C string, because the keys contain NUL bytes.
    std::string key;
    const char* answer; // see testkit::answerOf
  };

  TEST_F(ObjectKeyGuardTest, RefusesOnlyKeysThePoaCannotTake)
  {
    PortableServer::POAManager_var manager = s_root->the_POAManager();
    // USER_ID lets the test choose the object ids, which the activate helper relies on. The empty
    // list below keeps the default policies, transient with ids assigned by the system.
    CORBA::PolicyList persistent(2);
    persistent.length(2);
    persistent[0] = s_root->create_lifespan_policy(PortableServer::PERSISTENT);
    persistent[1] = s_root->create_id_assignment_policy(PortableServer::USER_ID);
    CORBA::PolicyList none;
    PortableServer::POA_var transientPoa = s_root->create_POA("tr", manager.in(), none);
    PortableServer::POA_var persistentPoa = s_root->create_POA("pers", manager.in(), persistent);
    PortableServer::POA_var below = transientPoa->create_POA("sub", manager.in(), persistent);
    // In this adapter of omniORB the object key is the bare object id, without any adapter name,
    // so the test can register keys of any shape. It has a manager of its own, activated
    // separately.
    CORBA::Object_var obj = s_orb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var ins = PortableServer::POA::_narrow(obj.in());
    PortableServer::POAManager_var insManager = ins->the_POAManager();

    std::vector<PortableServer::ServantBase_var> servants;
    // Activates a new servant under the given id and returns the resulting key. The vector keeps
    // the creator's reference to each servant until the test ends.
    auto activate = [&](PortableServer::POA_ptr poa, const std::string& id) {
      servants.emplace_back(new Echo(s_orb.in()));
      const PortableServer::ObjectId oid = idOf(id);
      poa->activate_object_with_id(oid, servants.back().in());
      CORBA::Object_var ref = poa->id_to_reference(oid);
      return keyOf(ref.in());
    };
    servants.emplace_back(new Echo(s_orb.in()));
    // The root adapter assigns its ids itself, so the helper with a chosen id cannot be used for
    // it or for the transient child.
    PortableServer::ObjectId_var rootId = s_root->activate_object(servants.back().in());
    CORBA::Object_var rootRef = s_root->id_to_reference(rootId.in());
    servants.emplace_back(new Echo(s_orb.in()));
    PortableServer::ObjectId_var transientId = transientPoa->activate_object(servants.back().in());
    CORBA::Object_var transientRef = transientPoa->id_to_reference(transientId.in());
    // Built by count, since a "\0" literal converted to std::string would come out empty.
    const std::string nul(1, '\0');
    const std::string persistentKey = activate(persistentPoa.in(), "a");
    const std::string belowKey = activate(below.in(), "a");
    const std::string insNulKey = activate(ins.in(), nul + "ab");
    // The same bytes as the name of the transient child "tr": a 0xff byte, the name and a NUL. The
    // hex escape ends at "t" only because that is no hex digit; a name starting with a to f would
    // need a split literal.
    const std::string insSeparatorKey = activate(ins.in(), "\xfftr" + nul);
    const std::string insNameKey = activate(ins.in(), "m");
    // Adapter managers start out holding requests, so nothing is served until both are activated,
    // after all objects are in place.
    manager->activate();
    insManager->activate();

    // The refused root key is a NUL plus eight bytes, and the child keys carry three, eight and
    // nine bytes after the name's NUL. The bare name of "tr" is not among the refused ones because
    // it is the key of a live INS object here.
    const std::vector<KeyCase> cases = {
      {"the root adapter's bare name", nul, kNotExist},
      {"the root adapter, the longest key it cannot take", nul + "abcdefgh", kNotExist},
      {"a transient child's name as a persistent key", "\xfftr" + nul + "abc", kNotExist},
      {"the same, the longest key it cannot take", "\xfftr" + nul + "abcdefgh", kNotExist},
      {"the same, long enough for the adapter", "\xfftr" + nul + "abcdefghi", kNotExist},
      {"a persistent child's name without an object", "\xffpers" + nul, kNotExist},
      {"an adapter that does not exist", "\xffnone" + nul, kNotExist},
      {"an empty child name", "\xff" + nul, kNotExist},
      {"a root adapter object", keyOf(rootRef.in()), kAnswered},
      {"a transient child's object", keyOf(transientRef.in()), kAnswered},
      {"a persistent child's object with a one-byte id", persistentKey, kAnswered},
      {"a persistent adapter below a transient one", belowKey, kAnswered},
      {"an INS key that starts with a NUL", insNulKey, kAnswered},
      {"an INS key shaped as a transient child's name", insSeparatorKey, kAnswered},
      {"a one-letter INS key", insNameKey, kAnswered},
    };
    // The INS cases mean something only if the keys really have these shapes, so the test stops
    // here if the adapter added anything.
    ASSERT_EQ(insNulKey, nul + "ab");
    ASSERT_EQ(insSeparatorKey, "\xfftr" + nul);

    // Each request gets its own id, so a reply can be matched to it: 15 cases in two rounds use 1
    // to 30.
    std::uint32_t id = 0;
    // GIOP 1.0 and 1.2 lay out the request header differently, and 1.2 wraps the key in a target
    // address, so every key is sent both ways.
    for (const std::uint8_t minor : {0, 2})
      {
        for (const KeyCase& c : cases)
          {
            ++id;
            EXPECT_EQ(testkit::answerOf(s_port, Giop::request(id, c.key, "ping", minor), id),
                      c.answer)
              << c.what << ", GIOP 1." << int(minor);
          }
      }
    // The child goes before its parent, whose destruction would take it along. The second argument
    // waits for running requests; the ORB outlives this test, so the adapters would otherwise
    // stay.
    below->destroy(false, true);
    persistentPoa->destroy(false, true);
    transientPoa->destroy(false, true);
  }
}
