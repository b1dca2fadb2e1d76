/*
 * Forwards to the global allocation operators: blocks from New must go back through Delete, those
 * from NewArray through DeleteArray; a failed allocation throws std::bad_alloc.
 */
#include <plinth/Allocator.h>

#include <new>

namespace plinth
{
  Allocator::~Allocator() = default;

  void* Allocator::New(std::size_t size)
  {
    return ::operator new(size);
  }

  void Allocator::Delete(void* block)
  {
    ::operator delete(block);
  }

  void* Allocator::NewArray(std::size_t size)
  {
    return ::operator new[](size);
  }

  void Allocator::DeleteArray(void* block)
  {
    ::operator delete[](block);
  }
}
