/*
 * Tests the factory that maps identifiers to pairs of creator and destructor functions, first on
 * local factories and then on the global one. The small class tree below supplies exact, derived
 * and unrelated products, and the tagged destructors record in a shared list which entry deleted
 * an object. A deletion is recognized by the caller's pointer turning null; an object that no
 * entry accepts keeps its pointer and has to be freed by the test.
 */
#include <plinth/Factory.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  // Tests hold and delete products through this base, which needs the virtual destructor for that.
  struct Product
  {
    virtual ~Product() = default;
    virtual std::string name() const = 0;
  };

  struct Alpha : Product
  {
    std::string name() const override { return "alpha"; }
  };

  // This class and the next form a chain below Alpha, so that one object can match several
  // registered classes.
  struct AlphaChild : Alpha
  {
    std::string name() const override { return "alpha child"; }
  };

  struct AlphaGrandChild : AlphaChild
  {
    std::string name() const override { return "alpha grandchild"; }
  };

  struct Beta : Product
  {
    std::string name() const override { return "beta"; }
  };

  struct Gamma : Product
  {
    std::string name() const override { return "gamma"; }
  };

  typedef plinth::Factory<Product> ProductFactory;

  // Fixes the base type, so that create<Alpha> can be registered directly as a plain function.
  template <class C>
  Product* create()
  {
    return plinth::Creator<Product, C>();
  }

  template <class C>
  void destroy(Product*& obj)
  {
    plinth::Destructor<Product, C>(obj);
  }

  // Tags of the destructor entries that deleted an object, in call order.
  std::vector<int> g_deletedBy;

  // The tag is a template argument because a plain function pointer cannot carry data of its own.
  // A tag is recorded only when the pointer goes from non-null to null, so a refused object and a
  // null pointer both leave the list unchanged.
  template <class C, int Tag>
  void taggedDestroy(Product*& obj)
  {
    Product* before = obj;
    plinth::Destructor<Product, C>(obj);
    if (before != nullptr && obj == nullptr)
      {
        g_deletedBy.push_back(Tag);
      }
  }

  Product* throwingCreator()
  {
    throw std::runtime_error("no product today");
  }
}

TEST(Factory, AddFactoryRefusesNullFunctionsFirstAndKeepsTheFirstPair)
{
  ProductFactory factory;
  ASSERT_EQ(ProductFactory::FACTORY_SUCCESS,
            factory.addFactory("alpha", create<Alpha>, destroy<Alpha>));

  struct Case
  {
    const char* what;
    const char* id;
    // The lambdas below capture nothing and therefore convert to this plain function pointer.
    ProductFactory::ReturnCode (*add)(ProductFactory&, const char*);
    ProductFactory::ReturnCode expected;
  };
  // The third case has two faults at once, a null creator and a taken identifier. It expects
  // FACTORY_NULL_FUNCTION, which fixes the order of the checks.
  const Case cases[] = {
    {"null creator", "beta",
     [](ProductFactory& f, const char* id) { return f.addFactory(id, nullptr, destroy<Beta>); },
     ProductFactory::FACTORY_NULL_FUNCTION},
    {"null destructor", "beta",
     [](ProductFactory& f, const char* id) { return f.addFactory(id, create<Beta>, nullptr); },
     ProductFactory::FACTORY_NULL_FUNCTION},
    {"null function on a registered id", "alpha",
     [](ProductFactory& f, const char* id) { return f.addFactory(id, nullptr, destroy<Beta>); },
     ProductFactory::FACTORY_NULL_FUNCTION},
    {"registered id", "alpha",
     [](ProductFactory& f, const char* id) {
       return f.addFactory(id, create<Beta>, destroy<Beta>);
     },
     ProductFactory::FACTORY_ID_EXISTS},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.expected, c.add(factory, c.id));
      // A refused call must leave no trace: alpha stays the only entry.
      EXPECT_EQ(std::vector<std::string>{"alpha"}, factory.getIdentifiers());
      EXPECT_FALSE(factory.hasFactory("beta"));
    }

  Product* obj = factory.createObject("alpha");
  ASSERT_NE(nullptr, obj);
  // The name shows that the refused pair for Beta did not replace the first one.
  EXPECT_EQ("alpha", obj->name());
  factory.deleteObject("alpha", obj);
  EXPECT_EQ(nullptr, obj);

  EXPECT_EQ(ProductFactory::FACTORY_SUCCESS,
            factory.addFactory("beta", create<Beta>, destroy<Beta>));
  EXPECT_TRUE(factory.hasFactory("beta"));
}

TEST(Factory, RemoveFactoryForgetsTheEntryButNotItsObjects)
{
  ProductFactory factory;
  EXPECT_EQ(ProductFactory::FACTORY_ID_UNKNOWN, factory.removeFactory("alpha"));
  EXPECT_EQ(nullptr, factory.createObject("alpha"));
  EXPECT_FALSE(factory.hasFactory("alpha"));

  ASSERT_EQ(ProductFactory::FACTORY_SUCCESS,
            factory.addFactory("alpha", create<Alpha>, destroy<Alpha>));
  Product* obj = factory.createObject("alpha");
  ASSERT_NE(nullptr, obj);

  EXPECT_EQ(ProductFactory::FACTORY_SUCCESS, factory.removeFactory("alpha"));
  EXPECT_EQ(ProductFactory::FACTORY_ID_UNKNOWN, factory.removeFactory("alpha"));
  EXPECT_FALSE(factory.hasFactory("alpha"));
  EXPECT_EQ(nullptr, factory.createObject("alpha"));

  // The object made through the removed entry lives on; no entry takes it.
  factory.deleteObject(obj);
  // Both forms of deletion must leave the object and the pointer alone, now that no entry exists
  // for it.
  factory.deleteObject("alpha", obj);
  ASSERT_NE(nullptr, obj);
  EXPECT_EQ("alpha", obj->name());
  // The test frees the object itself, since the factory no longer can.
  destroy<Alpha>(obj);
}

TEST(Factory, IdentifiersComeInByteOrder)
{
  ProductFactory factory;
  EXPECT_TRUE(factory.getIdentifiers().empty());
  // The identifiers are added out of order on purpose. The capital Z sorts before all lower-case
  // letters, and flush comes before flush2 because it is a prefix of it.
  for (const char* id : {"new", "flush", "periodic", "Zeta", "flush2"})
    {
      ASSERT_EQ(ProductFactory::FACTORY_SUCCESS,
                factory.addFactory(id, create<Alpha>, destroy<Alpha>));
    }
  EXPECT_EQ((std::vector<std::string>{"Zeta", "flush", "flush2", "new", "periodic"}),
            factory.getIdentifiers());
}

TEST(Factory, DeleteObjectOffersTheObjectToEveryEntryInIdentifierOrder)
{
  // Beta is registered twice; AlphaGrandChild is both an AlphaChild and an
  // Alpha; Gamma is not registered at all.
  ProductFactory factory;
  // The letter prefixes fix the order in which the entries are offered an object, and the tags 1
  // to 4 follow it.
  factory.addFactory("a_child", create<AlphaChild>, taggedDestroy<AlphaChild, 1>);
  factory.addFactory("b_alpha", create<Alpha>, taggedDestroy<Alpha, 2>);
  factory.addFactory("c_beta", create<Beta>, taggedDestroy<Beta, 3>);
  factory.addFactory("d_beta_again", create<Beta>, taggedDestroy<Beta, 4>);

  struct Case
  {
    const char* what;
    std::function<Product*()> make;
    std::vector<int> deletedBy; // empty: the object must survive
  };
  // An Alpha is not an AlphaChild, so entry 1 declines it and entry 2 deletes it. An
  // AlphaGrandChild is accepted by entry 1 already, and entry 2 must not delete it again. A Beta
  // goes to entry 3 and leaves nothing for entry 4.
  const Case cases[] = {
    {"exact class", [] { return new Alpha; }, {2}},
    {"class registered under two ids", [] { return new Beta; }, {3}},
    {"class deriving from two registered classes", [] { return new AlphaGrandChild; }, {1}},
    {"unregistered class", [] { return new Gamma; }, {}},
    {"null pointer", [] { return nullptr; }, {}},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      // The list is global and would otherwise still hold the tags of the previous case.
      g_deletedBy.clear();
      Product* obj = c.make();
      Product* const original = obj;
      factory.deleteObject(obj);
      EXPECT_EQ(c.deletedBy, g_deletedBy);
      if (c.deletedBy.empty())
        {
          EXPECT_EQ(original, obj);
          // Frees the survivor; in the null case this does nothing.
          delete obj;
        }
      else
        {
          EXPECT_EQ(nullptr, obj);
        }
    }
}

TEST(Factory, DeleteObjectByIdentifierUsesOnlyThatEntry)
{
  ProductFactory factory;
  factory.addFactory("alpha", create<Alpha>, taggedDestroy<Alpha, 1>);
  factory.addFactory("beta", create<Beta>, taggedDestroy<Beta, 2>);

  struct Case
  {
    const char* what;
    const char* id;
    std::function<Product*()> make;
    std::vector<int> deletedBy;
  };
  // The third case passes a Beta under the identifier alpha. The entry for beta could delete it
  // but must not be asked, so the object survives. A derived object is accepted, as the second
  // case shows.
  const Case cases[] = {
    {"matching class", "alpha", [] { return new Alpha; }, {1}},
    {"derived class", "alpha", [] { return new AlphaChild; }, {1}},
    {"another registered class", "alpha", [] { return new Beta; }, {}},
    {"unknown identifier", "gamma", [] { return new Alpha; }, {}},
    {"null pointer", "alpha", [] { return nullptr; }, {}},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      g_deletedBy.clear();
      Product* obj = c.make();
      Product* const original = obj;
      factory.deleteObject(c.id, obj);
      EXPECT_EQ(c.deletedBy, g_deletedBy);
      if (c.deletedBy.empty())
        {
          EXPECT_EQ(original, obj);
          delete obj;
        }
      else
        {
          EXPECT_EQ(nullptr, obj);
        }
    }
}

TEST(Factory, ExceptionFromACreatorReachesTheCallerAndLeavesTheFactoryUsable)
{
  ProductFactory factory;
  factory.addFactory("thrower", throwingCreator, destroy<Alpha>);
  // The exception must come through unchanged in type. The calls after it show that the factory
  // still accepts entries and has kept the one that threw.
  EXPECT_THROW(factory.createObject("thrower"), std::runtime_error);
  EXPECT_EQ(ProductFactory::FACTORY_SUCCESS,
            factory.addFactory("alpha", create<Alpha>, destroy<Alpha>));
  EXPECT_EQ((std::vector<std::string>{"alpha", "thrower"}), factory.getIdentifiers());
}

TEST(Factory, CopiesAndMovesCarryTheEntries)
{
  ProductFactory original;
  original.addFactory("alpha", create<Alpha>, destroy<Alpha>);

  ProductFactory copy(original);
  copy.addFactory("beta", create<Beta>, destroy<Beta>);
  // Adding to the copy must not show in the original, so the two cannot share one table.
  EXPECT_EQ(std::vector<std::string>{"alpha"}, original.getIdentifiers());
  EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), copy.getIdentifiers());

  ProductFactory assigned;
  assigned.addFactory("gamma", create<Gamma>, destroy<Gamma>);
  // Assignment replaces the old entries instead of merging them: gamma is gone afterwards.
  assigned = copy;
  EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), assigned.getIdentifiers());

  ProductFactory moved(std::move(copy));
  EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), moved.getIdentifiers());
  // Creating and deleting through the moved factory shows that the functions came along, not just
  // the identifiers.
  Product* obj = moved.createObject("beta");
  ASSERT_NE(nullptr, obj);
  moved.deleteObject(obj);
  EXPECT_EQ(nullptr, obj);
}

namespace
{
  // A product made of a part that its creator takes from the same global
  // factory, as composite plug-ins do.
  struct Part : Product
  {
    std::string name() const override { return "part"; }
  };

  struct Assembly : Product
  {
    // This runs while the global factory is still busy creating the assembly, so createObject is
    // entered a second time on the same thread. A non-recursive lock held around the creator call
    // would deadlock here.
    Assembly() : part(plinth::GlobalFactory<Product>::instance().createObject("part")) {}
    ~Assembly() override { plinth::GlobalFactory<Product>::instance().deleteObject(part); }
    std::string name() const override
    {
      // Without an entry for part the pointer is null, and the name says so instead of failing.
      return "assembly of " + (part != nullptr ? part->name() : std::string("nothing"));
    }
    Product* part;
  };
}

TEST(GlobalFactory, OneFactoryPerProductTypeWhoseFunctionsMayUseIt)
{
  auto& global = plinth::GlobalFactory<Product>::instance();
  EXPECT_EQ(&global, &plinth::GlobalFactory<Product>::instance());
  // The two factories have different types, so their addresses are compared as untyped pointers.
  // Part deriving from Product does not make them share a factory.
  EXPECT_NE(static_cast<const void*>(&global),
            static_cast<const void*>(&plinth::GlobalFactory<Part>::instance()));

  // The part has to be registered before an assembly is created, because the constructor asks for
  // it.
  ASSERT_EQ(ProductFactory::FACTORY_SUCCESS,
            global.addFactory("part", create<Part>, destroy<Part>));
  ASSERT_EQ(ProductFactory::FACTORY_SUCCESS,
            global.addFactory("assembly", create<Assembly>, destroy<Assembly>));
  EXPECT_TRUE(plinth::GlobalFactory<Part>::instance().getIdentifiers().empty());

  Product* obj = global.createObject("assembly");
  ASSERT_NE(nullptr, obj);
  EXPECT_EQ("assembly of part", obj->name());
  // The entry for assembly comes first and deletes the object. Its destructor then hands the part
  // to the same factory, where the assembly entry declines it and the part entry takes it.
  global.deleteObject(obj);
  EXPECT_EQ(nullptr, obj);
}
