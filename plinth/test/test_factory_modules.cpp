// One global factory and one singleton per process: the program, the
// library that holds the product class and two modules loaded with local
// symbol scope all reach the same objects.

#include "ShapeProducts.h"

#include <plinth/DynamicLib.h>
#include <plinth/Factory.h>
#include <plinth/Logstream.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A product class of the program itself.
class SHAPES_API Square : public Shape
{
public:
  std::string kind() const override { return "square"; }
};

namespace
{
  typedef plinth::GlobalFactory<Shape> ShapeFactory;

  // Loads a module as the framework's module loader does, and reaches its
  // entry points.
  class ShapeModule
  {
  public:
    explicit ShapeModule(const char* path)
    {
      loaded = m_lib.open(path, 8, 1) == 0;
      if (!loaded)
        {
          const char* why = m_lib.error();
          error = why != nullptr ? why : "unknown error";
        }
    }

    const void* registry() { return entry<const void* (*)()>("shapeModuleRegistry")(); }
    const void* census() { return entry<const void* (*)()>("shapeModuleCensus")(); }
    Shape* create(const char* id)
    {
      return entry<Shape* (*)(const char*)>("shapeModuleCreate")(id);
    }
    void destroy(Shape*& shape) { entry<void (*)(Shape**)>("shapeModuleDelete")(&shape); }
    void setLogLock(bool on) { entry<void (*)(bool)>("shapeModuleSetLogLock")(on); }

    bool loaded = false;
    std::string error;

    // An entry point of the module; a missing one fails the test.
    template <class Fn>
    Fn entry(const char* name)
    {
      auto fn = reinterpret_cast<Fn>(m_lib.symbol(name));
      if (fn == nullptr)
        {
          throw std::runtime_error(std::string("module does not export ") + name);
        }
      return fn;
    }

  private:
    plinth::DynamicLib m_lib;
  };

  // Reads the process-wide switch of the log record lock.
  struct LockProbe : plinth::log_stream<char>
  {
    static bool enabled() { return m_lockEnable.load(); }
  };
}

TEST(GlobalFactoryAcrossModules, ModulesRegisterInTheProgramsFactoryAndSingleton)
{
  ShapeFactory& registry = ShapeFactory::instance();
  ASSERT_EQ(ShapeFactory::FACTORY_SUCCESS,
            registry.addFactory("square", plinth::Creator<Shape, Square>,
                                plinth::Destructor<Shape, Square>));

  ShapeModule circle(CIRCLE_MODULE_PATH);
  ASSERT_TRUE(circle.loaded) << circle.error;
  ShapeModule ring(RING_MODULE_PATH);
  ASSERT_TRUE(ring.loaded) << ring.error;

  // One factory and one census, whoever asks.
  EXPECT_EQ(&registry, shapeRegistrySeenByLibrary());
  EXPECT_EQ(&registry, circle.registry());
  EXPECT_EQ(&registry, ring.registry());
  EXPECT_EQ(&Census::instance(), circle.census());
  EXPECT_EQ(&Census::instance(), ring.census());

  // What the modules' init code registered is visible everywhere.
  const std::vector<std::string> all{"circle", "ring", "square"};
  EXPECT_EQ(all, registry.getIdentifiers());
  EXPECT_EQ(all, shapeIdentifiersSeenByLibrary());
  EXPECT_EQ((std::vector<std::string>{"circle", "ring"}), Census::instance().registrants);

  // Products travel between libraries: each deleteObject walk finds the
  // destructor of the object's dynamic class, wherever it was registered.
  Shape* fromModule = registry.createObject("circle");
  ASSERT_NE(nullptr, fromModule);
  EXPECT_EQ("circle", fromModule->kind());
  ring.destroy(fromModule);
  EXPECT_EQ(nullptr, fromModule);

  Shape* fromProgram = circle.create("square");
  ASSERT_NE(nullptr, fromProgram);
  EXPECT_EQ("square", fromProgram->kind());
  Shape* fromOtherModule = circle.create("ring");
  ASSERT_NE(nullptr, fromOtherModule);
  EXPECT_EQ("ring", fromOtherModule->kind());

  registry.deleteObject(fromOtherModule);
  EXPECT_EQ(nullptr, fromOtherModule);
  ring.destroy(fromProgram);
  EXPECT_EQ(nullptr, fromProgram);
}

TEST(GlobalFactoryAcrossModules, ModulesShareTheLogLockSwitch)
{
  ShapeModule circle(CIRCLE_MODULE_PATH);
  ASSERT_TRUE(circle.loaded) << circle.error;

  ASSERT_TRUE(LockProbe::enabled());
  circle.setLogLock(false);
  EXPECT_FALSE(LockProbe::enabled());
  plinth::log_stream<char>::enableLock();
  EXPECT_TRUE(LockProbe::enabled());
}
