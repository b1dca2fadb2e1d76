// The naming-service client against private name servers.
#include "NameHelpers.h"
#include <testkit/TestOrb.h>

#include <vela/detail/CorbaNaming.h>

#include <testkit/ChildProcess.h>
#include <testkit/NameServer.h>
#include <testkit/Network.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace
{
  using NotFound = CosNaming::NamingContext::NotFound;
  using CannotProceed = CosNaming::NamingContext::CannotProceed;
  using AlreadyBound = CosNaming::NamingContext::AlreadyBound;
  using Listing = std::map<std::string, CosNaming::BindingType>;

  // Something to bind that is not a naming context: an object of this
  // program that answers calls.
  class Thing : public POA_CosNaming::BindingIterator
  {
  public:
    // The out structure is allocated even though there is no binding to hand over, because the ORB
    // marshals it after the call whatever the return value is.
    CORBA::Boolean next_one(CosNaming::Binding_out b) override
    {
      b = new CosNaming::Binding;
      return false;
    }
    CORBA::Boolean next_n(CORBA::ULong, CosNaming::BindingList_out bl) override
    {
      bl = new CosNaming::BindingList;
      return false;
    }
    void destroy() override {}
  };

  // A naming context that sends every binding elsewhere: it raises
  // CannotProceed with another context and the name it was given, as a
  // federated name server may.
  class Redirect : public POA_CosNaming::NamingContext
  {
  public:
    // The argument is only borrowed from the caller, so it is duplicated here; m_target releases
    // that reference when the servant goes.
    explicit Redirect(CosNaming::NamingContext_ptr target)
      : m_target(CosNaming::NamingContext::_duplicate(target))
    {
    }

    void bind(const CosNaming::Name& n, CORBA::Object_ptr) override { redirect(n); }
    void rebind(const CosNaming::Name& n, CORBA::Object_ptr) override { redirect(n); }
    void bind_context(const CosNaming::Name& n, CosNaming::NamingContext_ptr) override
    {
      redirect(n);
    }
    void rebind_context(const CosNaming::Name& n, CosNaming::NamingContext_ptr) override
    {
      redirect(n);
    }
    // redirect() throws on each call, so the nil return is never reached and just completes the
    // function.
    CosNaming::NamingContext_ptr bind_new_context(const CosNaming::Name& n) override
    {
      redirect(n);
      return CosNaming::NamingContext::_nil();
    }
    // The operations from here on do not bind, so they are not redirected. A test that needs to
    // look something up has to go through the target context instead of this one.
    CORBA::Object_ptr resolve(const CosNaming::Name&) override { throw CORBA::NO_IMPLEMENT(); }
    void unbind(const CosNaming::Name&) override { throw CORBA::NO_IMPLEMENT(); }
    CosNaming::NamingContext_ptr new_context() override { throw CORBA::NO_IMPLEMENT(); }
    void destroy() override { throw CORBA::NO_IMPLEMENT(); }
    void list(CORBA::ULong, CosNaming::BindingList_out, CosNaming::BindingIterator_out) override
    {
      throw CORBA::NO_IMPLEMENT();
    }

  private:
    // The whole name goes back as the rest, since this context has used up none of it. When it is
    // bound as far.k and a caller binds far.k/mid.k/leaf.x, it is given mid.k/leaf.x and raises
    // CannotProceed with m_target and mid.k/leaf.x.
    void redirect(const CosNaming::Name& n)
    {
      throw CosNaming::NamingContext::CannotProceed(m_target.in(), n);
    }
    CosNaming::NamingContext_var m_target;
  };

  // Takes over a servant fresh from new, whose count is one. Activation adds the POA's own count,
  // so dropping the first leaves the POA as the holder. The caller has to release the returned
  // reference, which is why the results are kept in _var types.
  CORBA::Object_ptr activate(PortableServer::ServantBase* servant)
  {
    PortableServer::POA_ptr poa = testkit::poa();
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    servant->_remove_ref(); // the POA owns it now
    return poa->id_to_reference(id.in());
  }

  // Each call activates another servant, so two things are different objects and same() can tell
  // them apart.
  CORBA::Object_ptr makeThing()
  {
    return activate(new Thing);
  }

  // Nil equals nothing here, not even another nil, so a lookup that came back empty cannot pass
  // for a match.
  bool same(CORBA::Object_ptr a, CORBA::Object_ptr b)
  {
    return !CORBA::is_nil(a) && !CORBA::is_nil(b) && a->_is_equivalent(b);
  }

  class CorbaNamingTest : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      // A fatal failure in SetUp keeps the test body from running, so the tests can use the server
      // and the client without checking them again.
      ASSERT_TRUE(server.start()) << server.log();
      // The port opens before the server has made its root context; until
      // then the client cannot be made.
      ASSERT_TRUE(testkit::waitFor([&] {
        // The constructor reports a server it cannot use as std::bad_alloc, and the false returned
        // for it makes waitFor try again. The client is assigned only when construction succeeded;
        // another kind of exception is not caught and fails the test.
        try
          {
            naming = std::make_unique<RTC::CorbaNaming>(testkit::orb(), server.address().c_str());
            return true;
          }
        catch (const std::bad_alloc&)
          {
            return false;
          }
      }))
        << server.log();
      thing = makeThing();
      other = makeThing();
    }

    // Every binding of a context, by the string form of its name.
    Listing listing(CosNaming::NamingContext_ptr cxt)
    {
      // Reads the first batch alone, so a context checked this way must hold no more than 1000
      // bindings. The fullest one listed here comes from the recursive test, whose root gets 153
      // before it is emptied.
      CosNaming::BindingList_var bl;
      CosNaming::BindingIterator_var bi;
      naming->list(cxt, 1000, bl, bi);
      Listing out;
      for (CORBA::ULong i = 0; i < bl->length(); ++i)
        {
          CORBA::String_var text = naming->toString(bl[i].binding_name);
          out[text.in()] = bl[i].binding_type;
        }
      if (!CORBA::is_nil(bi))
        {
          // The iterator is an object in the server. Releasing the reference would leave it there,
          // so it is destroyed explicitly.
          bi->destroy();
        }
      return out;
    }

    // The text has to name a naming context: _narrow gives nil for an object of another type, and
    // there would be nothing to list.
    Listing listing(const char* text)
    {
      CORBA::Object_var obj = naming->resolve(text);
      CosNaming::NamingContext_var cxt = CosNaming::NamingContext::_narrow(obj.in());
      return listing(cxt.in());
    }

    // Declared before the client because members are destroyed in reverse order: the client and
    // the references go first, the server they belong to last.
    testkit::NameServer server;
    std::unique_ptr<RTC::CorbaNaming> naming;
    CORBA::Object_var thing;
    CORBA::Object_var other;
  };

  TEST_F(CorbaNamingTest, ConnectsAndFollowsTheServersLife)
  {
    EXPECT_EQ(server.corbaloc(), naming->getNameServer());
    EXPECT_FALSE(CORBA::is_nil(naming->getRootContext()));
    EXPECT_TRUE(naming->isAlive());

    // The same client is used across the stop and the restart, without another init. Its liveness
    // is polled after the restart because the port may be open before the server can answer for
    // its root context.
    server.stop();
    EXPECT_FALSE(naming->isAlive());

    ASSERT_TRUE(server.start()) << server.log();
    EXPECT_TRUE(testkit::waitFor([&] { return naming->isAlive(); }));
  }

  TEST_F(CorbaNamingTest, InitMovesAClientToAServer)
  {
    // A client made from the ORB alone has no server yet; isAlive has to answer false for it
    // rather than throw.
    RTC::CorbaNaming late(CORBA::ORB::_duplicate(testkit::orb()));
    EXPECT_FALSE(late.isAlive());
    late.init(server.address().c_str());
    EXPECT_EQ(server.corbaloc(), late.getNameServer());
    EXPECT_TRUE(late.isAlive());
  }

  TEST_F(CorbaNamingTest, NoServerAtTheAddress)
  {
    const std::string nobody = "127.0.0.1:" + std::to_string(testkit::freePort());
    // Two ways to fail: a well-formed address where nobody listens, and a text that is no host and
    // port at all. The constructor and init report them with different exception types.
    for (const std::string& address : {nobody, std::string("no such host:x:y")})
      {
        SCOPED_TRACE("address: " + address);
        EXPECT_THROW(RTC::CorbaNaming(testkit::orb(), address.c_str()), std::bad_alloc);

        // init lets the ORB's failure through and keeps the server it had.
        EXPECT_THROW(naming->init(address.c_str()), CORBA::SystemException);
        EXPECT_EQ(server.corbaloc(), naming->getNameServer());
        EXPECT_TRUE(naming->isAlive());
      }
  }

  // Every binding operation on a name whose parents are missing: with
  // force the parents are created as naming contexts, without it nothing
  // is created.
  TEST_F(CorbaNamingTest, ForceCreatesMissingParentsAsContexts)
  {
    // Brings the five binding calls to one signature, so that the same checks run on each. The
    // caller owns the reference that run returns.
    struct Op
    {
      const char* label;
      // Binds under the text and returns what it bound.
      std::function<CORBA::Object_ptr(const char*, bool)> run;
      CosNaming::BindingType leafType;
      bool replaces; // binding again replaces instead of raising AlreadyBound
    };
    // Turns a pointer to a member function into a run function. The fixture keeps its own
    // reference to thing, so the result is a duplicate that the caller can release.
    auto bindObject = [&](auto member) {
      return [this, member](const char* text, bool force) {
        ((*naming).*member)(text, thing.in(), force);
        return CORBA::Object::_duplicate(thing.in());
      };
    };
    // Makes a new context on each run, so a second run binds a different object. _retn gives the
    // reference up to the caller; without it cxt would release it on return.
    auto bindContext = [&](auto member) {
      return [this, member](const char* text, bool force) {
        CosNaming::NamingContext_var cxt = naming->newContext();
        ((*naming).*member)(text, cxt.in(), force);
        return static_cast<CORBA::Object_ptr>(cxt._retn());
      };
    };
    using ByText = void (RTC::CorbaNaming::*)(const char*, CosNaming::NamingContext_ptr, bool);
    // The casts to ByText choose the overload that takes the name as text, which a bare member
    // name would leave ambiguous. bindNewContext makes its own context and so needs no helper.
    const Op ops[] = {
      {"bindByString", bindObject(&RTC::CorbaNaming::bindByString), CosNaming::nobject, false},
      {"rebindByString", bindObject(&RTC::CorbaNaming::rebindByString), CosNaming::nobject, true},
      {"bindContext", bindContext(static_cast<ByText>(&RTC::CorbaNaming::bindContext)),
       CosNaming::ncontext, false},
      {"rebindContext", bindContext(static_cast<ByText>(&RTC::CorbaNaming::rebindContext)),
       CosNaming::ncontext, true},
      {"bindNewContext",
       [this](const char* text, bool force) -> CORBA::Object_ptr {
         return naming->bindNewContext(text, force);
       },
       CosNaming::ncontext, false},
    };
    for (const Op& op : ops)
      {
        SCOPED_TRACE(op.label);
        // Each operation works below a top name of its own, such as bindByString.k/mid.k/leaf.x,
        // so none finds parents that an earlier one created. Two parents are missing, which shows
        // that creation goes on past the first.
        const std::string top = std::string(op.label) + ".k";
        const std::string mid = top + "/mid.k";
        const std::string leaf = mid + "/leaf.x";

        // The temporary Object_var releases the result should the call return one after all. The
        // listing that follows shows that the failed call left no first parent behind.
        EXPECT_THROW(CORBA::Object_var(op.run(leaf.c_str(), false)), NotFound);
        EXPECT_EQ(0u, listing(naming->getRootContext()).count(top));

        CORBA::Object_var bound = op.run(leaf.c_str(), true);
        CORBA::Object_var found = naming->resolve(leaf.c_str());
        EXPECT_TRUE(same(bound.in(), found.in()));
        EXPECT_EQ(CosNaming::ncontext, listing(naming->getRootContext()).at(top));
        // Comparing the whole listing, not just one entry, also shows that no stray binding was
        // made at this level.
        EXPECT_EQ((Listing{{"mid.k", CosNaming::ncontext}}), listing(top.c_str()));
        EXPECT_EQ((Listing{{"leaf.x", op.leafType}}), listing(mid.c_str()));

        // The server walks compound names through the created contexts.
        EXPECT_TRUE(naming->isNamingContext(mid.c_str()));

        if (op.replaces)
          {
            // For rebindContext this binds a new context, so same() proves the replacement.
            // rebindByString binds thing a second time here; its change to another object is
            // checked in RebindReplacesTheObjectAndCreatesNothing.
            CORBA::Object_var again = op.run(leaf.c_str(), true);
            CORBA::Object_var now = naming->resolve(leaf.c_str());
            EXPECT_TRUE(same(again.in(), now.in()));
            EXPECT_EQ((Listing{{"leaf.x", op.leafType}}), listing(mid.c_str()));
          }
        else
          {
            // force creates parents but does not overwrite: a leaf that is already bound still
            // raises AlreadyBound.
            EXPECT_THROW(CORBA::Object_var(op.run(leaf.c_str(), true)), AlreadyBound);
          }
      }
  }

  TEST_F(CorbaNamingTest, RebindReplacesTheObjectAndCreatesNothing)
  {
    // The first call finds nothing to replace and acts as a bind. The second is forced as well,
    // although its parents exist by then, and has to reuse them.
    naming->rebindByString("x.k/y.k/obj.rtc", thing.in(), true);
    naming->rebindByString("x.k/y.k/obj.rtc", other.in(), true);

    CORBA::Object_var found = naming->resolve("x.k/y.k/obj.rtc");
    EXPECT_TRUE(same(other.in(), found.in()));
    EXPECT_EQ((Listing{{"x.k", CosNaming::ncontext}}), listing(naming->getRootContext()));
    EXPECT_EQ((Listing{{"y.k", CosNaming::ncontext}}), listing("x.k"));
    EXPECT_EQ((Listing{{"obj.rtc", CosNaming::nobject}}), listing("x.k/y.k"));
  }

  TEST_F(CorbaNamingTest, ForcedBindingStopsAtAnObjectOnThePath)
  {
    naming->bindByString("obj.x", thing.in(), false);
    using Bind = void (RTC::CorbaNaming::*)(const char*, CORBA::Object_ptr, bool);
    const std::pair<const char*, Bind> ops[] = {
      {"bind", &RTC::CorbaNaming::bindByString},
      {"rebind", &RTC::CorbaNaming::rebindByString},
    };
    // The path to bind and the rest of the name that the exception must carry. The rest begins
    // after obj.x, the component that could not be entered, both when a further parent would be
    // needed and when the leaf follows at once.
    const std::pair<const char*, const char*> paths[] = {
      {"obj.x/deep.k/leaf.x", "deep.k/leaf.x"},
      {"obj.x/leaf.x", "leaf.x"},
    };
    for (const auto& [label, op] : ops)
      {
        for (const auto& [path, rest] : paths)
          {
            SCOPED_TRACE(std::string(label) + " " + path);
            try
              {
                ((*naming).*op)(path, other.in(), true);
                ADD_FAILURE() << "bound through an object";
              }
            catch (const CannotProceed& e)
              {
                CORBA::String_var text = naming->toString(e.rest_of_name);
                EXPECT_STREQ(rest, text.in());
              }
          }
        // The object in the way must survive: force may not replace it with a context to get
        // further, nor with the object that was to be bound.
        CORBA::Object_var found = naming->resolve("obj.x");
        EXPECT_TRUE(same(thing.in(), found.in()));
      }
  }

  // A server that cannot go on hands over a context and the rest of the
  // name: with force the binding is made there, without force the caller
  // gets CannotProceed.
  TEST_F(CorbaNamingTest, ForceGoesOnWhereTheServerStopped)
  {
    // Sets up the detour: target.k is an ordinary context, and far.k leads to a Redirect that
    // points at it. A forced bind of far.k/mid.k/bind.x therefore has to end up as
    // target.k/mid.k/bind.x.
    CosNaming::NamingContext_var target = naming->bindNewContext("target.k", false);
    CORBA::Object_var redirectRef = activate(new Redirect(target.in()));
    CosNaming::NamingContext_var redirect = CosNaming::NamingContext::_narrow(redirectRef.in());
    // Bound as a context, not as an object, so that the server passes names below far.k on to the
    // Redirect instead of stopping at it.
    naming->bindContext("far.k", redirect.in(), false);

    using Bind = void (RTC::CorbaNaming::*)(const char*, CORBA::Object_ptr, bool);
    const std::pair<const char*, Bind> ops[] = {
      {"bind", &RTC::CorbaNaming::bindByString},
      {"rebind", &RTC::CorbaNaming::rebindByString},
    };
    for (const auto& [label, op] : ops)
      {
        SCOPED_TRACE(label);
        const std::string kind = label;
        // The label is part of the leaf, giving bind.x and rebind.x, so the second operation does
        // not meet the first one's binding. mid.k is missing in the target for the first and
        // already there for the second.
        const std::string leaf = "mid.k/" + kind + ".x";
        EXPECT_THROW(((*naming).*op)(("far.k/" + leaf).c_str(), thing.in(), false), CannotProceed);
        ((*naming).*op)(("far.k/" + leaf).c_str(), thing.in(), true);
        // Looked up through target.k because the Redirect does not implement resolve; it also
        // shows where the binding was really made.
        CORBA::Object_var found = naming->resolve(("target.k/" + leaf).c_str());
        EXPECT_TRUE(same(thing.in(), found.in()));
      }

    EXPECT_THROW(CosNaming::NamingContext_var(naming->bindNewContext("far.k/new.k", false)),
                 CannotProceed);
    CosNaming::NamingContext_var made = naming->bindNewContext("far.k/new.k", true);
    CORBA::Object_var found = naming->resolve("target.k/new.k");
    EXPECT_TRUE(same(made.in(), found.in()));
    EXPECT_EQ(CosNaming::ncontext, listing("target.k").at("new.k"));
  }

  TEST_F(CorbaNamingTest, ResolveUnbindAndTheirErrors)
  {
    naming->bindByString("a.k/b.x", thing.in(), true);
    // The same name in its structured form, so that the overloads taking a Name and those taking
    // text are checked against one binding.
    CosNaming::Name name = naming->toName("a.k/b.x");

    CORBA::Object_var byName = naming->resolve(name);
    CORBA::Object_var byText = naming->resolveStr("a.k/b.x");
    EXPECT_TRUE(same(thing.in(), byName.in()));
    EXPECT_TRUE(same(thing.in(), byText.in()));
    EXPECT_TRUE(naming->isNamingContext("a.k"));
    // A bound object that is no context gives false, by name or by reference. A name that is not
    // bound is an error instead, as the NotFound at the end of this test shows.
    EXPECT_FALSE(naming->isNamingContext(name));
    EXPECT_FALSE(naming->isNamingContext(thing.in()));
    EXPECT_THROW(naming->bindByString("a.k/b.x", other.in(), false), AlreadyBound);

    naming->unbind("a.k/b.x");
    EXPECT_THROW(CORBA::Object_var(naming->resolve(name)), NotFound);
    // Unbinding is not idempotent: the second attempt on the same name raises NotFound.
    EXPECT_THROW(naming->unbind(name), NotFound);
    EXPECT_THROW(naming->isNamingContext("a.k/b.x"), NotFound);
  }

  TEST_F(CorbaNamingTest, NewContextsAndDestroy)
  {
    // newContext creates a context in the server without binding it, so the root stays empty and
    // the reference is the only way to reach it.
    CosNaming::NamingContext_var loose = naming->newContext();
    EXPECT_TRUE(listing(naming->getRootContext()).empty());
    naming->destroy(loose.in());
    // Asks for the object itself, which tells a destroyed context from one that has merely lost
    // its name.
    EXPECT_TRUE(loose->_non_existent());

    CosNaming::NamingContext_var bound = naming->bindNewContext("n.k", false);
    CORBA::Object_var found = naming->resolve("n.k");
    EXPECT_TRUE(same(bound.in(), found.in()));
    EXPECT_THROW(CosNaming::NamingContext_var(naming->bindNewContext("n.k", true)), AlreadyBound);
  }

  TEST_F(CorbaNamingTest, ListFillsBothHolders)
  {
    for (const char* text : {"l1.x", "l2.x", "l3.x"})
      {
        naming->bindByString(text, thing.in(), false);
      }
    CosNaming::BindingList_var bl;
    CosNaming::BindingIterator_var bi;
    // Asks for two of three bindings, so two arrive in the list and the third stays with the
    // iterator. Asking that for ten then yields the one that is left.
    naming->list(naming->getRootContext(), 2, bl, bi);
    EXPECT_EQ(2u, bl->length());
    // Fatal, since the calls below go through the iterator.
    ASSERT_FALSE(CORBA::is_nil(bi));
    CosNaming::BindingList_var rest;
    bi->next_n(10, rest.out());
    EXPECT_EQ(1u, rest->length());
    bi->destroy();
  }

  TEST_F(CorbaNamingTest, DestroyRecursiveEmptiesTreesOfManyBindings)
  {
    // More bindings than one batch fetches, at the root and below.
    for (int i = 0; i < 150; ++i)
      {
        naming->bindByString(("o" + std::to_string(i) + ".x").c_str(), thing.in(), false);
      }
    // References to the contexts are kept because their names will be gone afterwards; without
    // them a destroyed context could not be told from one that was only unbound. With s.k, this
    // one comes to 121 bindings.
    CosNaming::NamingContext_var sub = naming->bindNewContext("c.k", false);
    for (int i = 0; i < 120; ++i)
      {
        naming->bindByString(("c.k/p" + std::to_string(i) + ".x").c_str(), thing.in(), false);
      }
    CosNaming::NamingContext_var subsub = naming->bindNewContext("c.k/s.k", false);
    naming->bindByString("c.k/s.k/deep.x", thing.in(), false);
    // A context bound as a plain object is only unbound.
    CosNaming::NamingContext_var asObject = naming->newContext();
    // bindByString records the context as nobject, and the recursion goes by that binding type.
    // Its reference must still answer after clearAll.
    naming->bindByString("cobj.x", asObject.in(), false);

    // Emptying keeps the context itself.
    CosNaming::NamingContext_var keep = naming->bindNewContext("keep.k", false);
    naming->bindByString("keep.k/in.x", thing.in(), false);
    CosNaming::NamingContext_var inner = naming->bindNewContext("keep.k/inner.k", false);
    naming->bindByString("keep.k/inner.k/x.x", thing.in(), false);
    // The context passed in is emptied but stays alive and bound as keep.k, while inner, a context
    // below it, is destroyed. clearAll later meets keep as a child of the root and destroys it
    // too.
    naming->destroyRecursive(keep.in());
    EXPECT_TRUE(listing(keep.in()).empty());
    EXPECT_FALSE(keep->_non_existent());
    EXPECT_TRUE(inner->_non_existent());

    naming->clearAll();
    EXPECT_TRUE(listing(naming->getRootContext()).empty());
    // The root itself has to outlast clearAll, or the client would have lost its server.
    EXPECT_TRUE(naming->isAlive());
    EXPECT_TRUE(sub->_non_existent());
    EXPECT_TRUE(subsub->_non_existent());
    EXPECT_TRUE(keep->_non_existent());
    EXPECT_FALSE(asObject->_non_existent());
  }

  TEST_F(CorbaNamingTest, BindOrResolve)
  {
    CosNaming::NamingContext_ptr root = naming->getRootContext();
    const CosNaming::Name obj = naming->toName("bo.x");
    // The first call finds the name free and binds thing. The second finds it taken and returns
    // thing, leaving other unbound.
    CORBA::Object_var first = naming->bindOrResolve(root, obj, thing.in());
    CORBA::Object_var second = naming->bindOrResolve(root, obj, other.in());
    EXPECT_TRUE(same(thing.in(), first.in()));
    EXPECT_TRUE(same(thing.in(), second.in()));

    // A name bound to something else than a context gives nil.
    CosNaming::NamingContext_var none = naming->bindOrResolveContext(root, obj);
    EXPECT_TRUE(CORBA::is_nil(none));

    const CosNaming::Name cxtName = naming->toName("bc.k");
    CosNaming::NamingContext_var given = naming->newContext();
    CosNaming::NamingContext_var another = naming->newContext();
    CosNaming::NamingContext_var bound = naming->bindOrResolveContext(root, cxtName, given.in());
    // The name already leads to given, so another is ignored. The next call passes no context and
    // still gets given, not a new one.
    CosNaming::NamingContext_var again = naming->bindOrResolveContext(root, cxtName, another.in());
    CosNaming::NamingContext_var fresh = naming->bindOrResolveContext(root, cxtName);
    EXPECT_TRUE(same(given.in(), bound.in()));
    EXPECT_TRUE(same(given.in(), again.in()));
    EXPECT_TRUE(same(given.in(), fresh.in()));

    // On a free name, the call without a context makes a new one and binds it.
    CosNaming::NamingContext_var made = naming->bindOrResolveContext(root, naming->toName("bn.k"));
    EXPECT_FALSE(CORBA::is_nil(made));
    // Three bindings in all: the calls that found an existing binding have added nothing.
    EXPECT_EQ((Listing{{"bo.x", CosNaming::nobject},
                       {"bc.k", CosNaming::ncontext},
                       {"bn.k", CosNaming::ncontext}}),
              listing(root));
  }

  TEST_F(CorbaNamingTest, ToUrlAsksTheServer)
  {
    // The address begins with a colon because its protocol part is left empty. The result is
    // "corbaname:", the address, "#" and the name put together. The name need not be bound; here
    // nothing is.
    CORBA::String_var url = naming->toUrl(":127.0.0.1:2809", "a/b.c");
    EXPECT_STREQ("corbaname::127.0.0.1:2809#a/b.c", url.in());
    EXPECT_THROW(CORBA::String_var(naming->toUrl("no protocol", "a")),
                 CosNaming::NamingContextExt::InvalidAddress);
  }

  // Another client of the same server sees what this one bound, with the
  // escaped dots of a host name read the same way.
  TEST_F(CorbaNamingTest, NameCltSeesTheBinding)
  {
    // The last dot divides id from kind, so the first component has the id pc1.lab and the kind
    // host_cxt. nameclt reads an unescaped dot as that divider, so the dot inside the id is
    // escaped for it.
    naming->rebindByString("pc1.lab.host_cxt/comp0.rtc", thing.in(), true);
    testkit::ChildProcess nameclt(
      {"nameclt", "-ORBInitRef", "NameService=" + server.corbaloc(), "list", "pc1\\.lab.host_cxt"});
    auto status = nameclt.wait();
    // Fatal, because the status is read next and is empty if the program did not end in time.
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(0, *status) << nameclt.output();
    EXPECT_NE(std::string::npos, nameclt.output().find("comp0.rtc")) << nameclt.output();
  }
}
