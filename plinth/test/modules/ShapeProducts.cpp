/*
 * Gives the shared library its single instantiation of the census singleton and reports the global
 * shape factory as seen from inside that library.
 */
#include "ShapeProducts.h"

#include <plinth/Factory.h>

Shape::~Shape() = default;

template class plinth::Singleton<Census>;

std::vector<std::string> shapeIdentifiersSeenByLibrary()
{
  return plinth::GlobalFactory<Shape>::instance().getIdentifiers();
}

const void* shapeRegistrySeenByLibrary()
{
  return &plinth::GlobalFactory<Shape>::instance();
}
