// A loadable module that registers one shape in the global shape factory
// from its init code and records itself in the census singleton. Built
// once per shape (SHAPE_KIND, SHAPE_CLASS), so that a test can load two.

#include "ShapeProducts.h"

#include <plinth/Factory.h>
#include <plinth/Logstream.h>

#define SHAPE_MODULE_API extern "C" __attribute__((visibility("default")))

class SHAPES_API SHAPE_CLASS : public Shape
{
public:
  std::string kind() const override { return SHAPE_KIND; }
};

namespace
{
  struct Registration
  {
    Registration()
    {
      plinth::GlobalFactory<Shape>::instance().addFactory(SHAPE_KIND,
                                                          plinth::Creator<Shape, SHAPE_CLASS>,
                                                          plinth::Destructor<Shape, SHAPE_CLASS>);
      Census::instance().registrants.push_back(SHAPE_KIND);
    }
  };

  const Registration registration;
}

SHAPE_MODULE_API const void* shapeModuleRegistry()
{
  return &plinth::GlobalFactory<Shape>::instance();
}

SHAPE_MODULE_API const void* shapeModuleCensus()
{
  return &Census::instance();
}

SHAPE_MODULE_API Shape* shapeModuleCreate(const char* id)
{
  return plinth::GlobalFactory<Shape>::instance().createObject(id);
}

SHAPE_MODULE_API void shapeModuleDelete(Shape** shape)
{
  plinth::GlobalFactory<Shape>::instance().deleteObject(*shape);
}

SHAPE_MODULE_API void shapeModuleSetLogLock(bool on)
{
  if (on)
    {
      plinth::log_stream<char>::enableLock();
    }
  else
    {
      plinth::log_stream<char>::disableLock();
    }
}
