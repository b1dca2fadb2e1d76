#include <plinth/DynamicLib.h>

#include <dlfcn.h>

#include <iostream>
#include <new>
#include <utility>

namespace plinth
{
  namespace
  {
    // The loader's error state is per thread; so is ours. A failure is
    // kept here until error() hands it out, so that another loader call in
    // between cannot lose it.
    thread_local bool t_pending = false;
    thread_local std::string t_pendingText;
    // What error() returned last in this thread.
    thread_local std::string t_returned;

    void recordError(const char* fallback)
    {
      const char* text = ::dlerror();
      t_pendingText = text != nullptr ? text : fallback;
      t_pending = true;
    }

    // Every mode of the framework's numbering (8: a module with its own
    // directory searched for its dependencies, 0: a plain load) has one
    // meaning here. The raw number never reaches dlopen: 8 would read as
    // RTLD_DEEPBIND without a binding mode, which the loader refuses.
    int toLoaderMode(int /*mode*/)
    {
      return RTLD_NOW | RTLD_LOCAL;
    }
  }

  DynamicLib::DynamicLib(int close_handle_on_destruction) : m_closeflag(close_handle_on_destruction)
  {
  }

  DynamicLib::DynamicLib(const char* dynlib_name, int open_mode, int close_handle_on_destruction)
    : m_mode(open_mode),
      m_closeflag(close_handle_on_destruction)
  {
    if (open(dynlib_name, open_mode, close_handle_on_destruction) != 0)
      {
        throw std::bad_alloc();
      }
  }

  DynamicLib::DynamicLib(const DynamicLib& rhs)
  {
    if (rhs.m_name.empty() || open(rhs.m_name.c_str(), rhs.m_mode, rhs.m_closeflag) != 0)
      {
        throw std::bad_alloc();
      }
    m_mode = rhs.m_mode;
    m_closeflag = rhs.m_closeflag;
  }

  DynamicLib& DynamicLib::operator=(const DynamicLib& rhs)
  {
    DynamicLib copy(rhs);
    swap(copy);
    return *this;
  }

  DynamicLib::~DynamicLib()
  {
    close();
  }

  int DynamicLib::open(const char* dll_name, int open_mode, int /*close_handle_on_destruction*/)
  {
    if (dll_name == nullptr || *dll_name == '\0')
      {
        // dlopen would hand out the main program for a null name.
        t_pendingText = "no library file name given";
        t_pending = true;
        return -1;
      }
    void* handle = ::dlopen(dll_name, toLoaderMode(open_mode));
    if (handle == nullptr)
      {
        recordError("cannot load library");
        return -1;
      }
    // A library held before is released, not leaked.
    void* previous = m_handle;
    m_handle = handle;
    m_name = dll_name;
    if (previous != nullptr)
      {
        ::dlclose(previous);
      }
    return 0;
  }

  int DynamicLib::close()
  {
    if (m_handle == nullptr)
      {
        return -1;
      }
    void* handle = m_handle;
    m_handle = nullptr;
    if (::dlclose(handle) != 0)
      {
        recordError("cannot release library");
      }
    return 0;
  }

  void* DynamicLib::symbol(const char* symbol_name)
  {
    if (m_handle == nullptr || symbol_name == nullptr)
      {
        return nullptr;
      }
    ::dlerror(); // a null result is a failure only when dlerror says so
    void* address = ::dlsym(m_handle, symbol_name);
    if (address == nullptr)
      {
        const char* text = ::dlerror();
        if (text != nullptr)
          {
            t_pendingText = text;
            t_pending = true;
          }
      }
    return address;
  }

  const char* DynamicLib::error() const
  {
    if (!t_pending)
      {
        // A loader failure of this thread outside this class.
        const char* text = ::dlerror();
        if (text == nullptr)
          {
            return nullptr;
          }
        t_pendingText = text;
      }
    t_returned = std::move(t_pendingText);
    t_pendingText.clear();
    t_pending = false;
    return t_returned.c_str();
  }

  int DynamicLib::ForExternTest()
  {
    std::cout << "ForExternTest" << std::endl;
    return static_cast<int>(0xDEADBEEF);
  }

  void DynamicLib::swap(DynamicLib& other) noexcept
  {
    std::swap(m_name, other.m_name);
    std::swap(m_mode, other.m_mode);
    std::swap(m_closeflag, other.m_closeflag);
    std::swap(m_handle, other.m_handle);
  }
}

extern "C" int ForExternTest()
{
  return plinth::DynamicLib::ForExternTest();
}
