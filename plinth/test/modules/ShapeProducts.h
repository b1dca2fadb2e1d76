#ifndef PLINTH_TEST_SHAPEPRODUCTS_H
#define PLINTH_TEST_SHAPEPRODUCTS_H

// A product class and a singleton class shared by a test program and the
// modules it loads, living in a shared library of their own as the
// framework's product classes live in the runtime library.

#include <plinth/Singleton.h>

#include <string>
#include <vector>

#define SHAPES_API __attribute__((visibility("default")))

class SHAPES_API Shape
{
public:
  virtual ~Shape();
  virtual std::string kind() const = 0;
};

//! Who registered a shape, in the order of registration.
class SHAPES_API Census : public plinth::Singleton<Census>
{
public:
  std::vector<std::string> registrants;

private:
  friend class plinth::Singleton<Census>;
  Census() = default;
};

// The library that defines a singleton class holds its instantiation, so
// that the program, which links the library, shares it with the modules.
extern template class plinth::Singleton<Census>;

//! The library's own view: the identifiers of the global shape factory.
SHAPES_API std::vector<std::string> shapeIdentifiersSeenByLibrary();
//! The library's own view: the address of the global shape factory.
SHAPES_API const void* shapeRegistrySeenByLibrary();

#endif
