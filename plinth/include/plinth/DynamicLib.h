#ifndef PLINTH_DYNAMICLIB_H
#define PLINTH_DYNAMICLIB_H

#include <string>

#include <plinth/Export.h>

namespace plinth
{
  // One shared library loaded at run time: loads a file by name, resolves
  // exported symbols, reports the last loader error of the calling thread
  // and releases the library.
  //
  // The load mode is taken in the numbering the framework uses for its
  // module loader (8 for a module, 0 for a plain load); every mode loads
  // with all symbols resolved at once and kept local to the library
  // (RTLD_NOW | RTLD_LOCAL), so a module cannot interpose on another.
  //
  // An object is used by one thread at a time.
  class PLINTH_API DynamicLib
  {
  public:
    // Holds no library. The flag is stored and has no effect.
    explicit DynamicLib(int close_handle_on_destruction = 1);
    // Loads the file; throws std::bad_alloc when the load fails.
    DynamicLib(const char* dynlib_name, int open_mode, int close_handle_on_destruction);
    // Loads the source's file once more (a handle of its own); throws
    // std::bad_alloc when the source never loaded a file or the load fails.
    DynamicLib(const DynamicLib& rhs);
    // Copy and swap: unchanged when the copy throws.
    DynamicLib& operator=(const DynamicLib& rhs);
    // Releases the library held, whatever the flag.
    virtual ~DynamicLib();

    // 0 when loaded, -1 when the load failed (what was held before stays
    // held). Loading while a library is held releases the old one.
    virtual int open(const char* dll_name, int open_mode, int close_handle_on_destruction);
    // 0 when a library was released, -1 when none was held.
    virtual int close();
    // Address of an exported symbol; null when nothing is loaded or the
    // library does not export the name.
    void* symbol(const char* symbol_name);
    // Text of the calling thread's last loader error, then forgets it; null
    // when none is pending. The text stays valid until the next call of
    // error() in the same thread.
    const char* error() const;

    // Prints "ForExternTest" on its own line to standard output and returns
    // 0xDEADBEEF as an int.
    static int ForExternTest();

  private:
    void swap(DynamicLib& other) noexcept;

    std::string m_name; // file name of the last successful load
    int m_mode{0};      // mode given to the loading constructor
    int m_closeflag{0}; // stored only
    void* m_handle{nullptr};
  };
}

// Fixed entry point of the library, resolvable by name.
extern "C" PLINTH_API int ForExternTest();

#endif
