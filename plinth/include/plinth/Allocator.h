#ifndef PLINTH_ALLOCATOR_H
#define PLINTH_ALLOCATOR_H

#include <cstddef>

#include <plinth/Export.h>

namespace plinth
{
  // An allocator interface over the global allocation operators. A block
  // from New goes back through Delete, one from NewArray through
  // DeleteArray.
  class PLINTH_API Allocator
  {
  public:
    virtual ~Allocator();
    virtual void* New(std::size_t size);
    virtual void Delete(void* block);
    virtual void* NewArray(std::size_t size);
    virtual void DeleteArray(void* block);
  };
}

#endif
