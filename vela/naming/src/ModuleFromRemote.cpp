// Loading a module for a caller from outside the process. Opening a shared
// library runs its constructors, and any function of a library the process
// has mapped already (the C library's "abort", "exit", "pause") would pass
// as that library's own init function: so the file is checked before
// anything is opened, and only files on the load paths that are not mapped
// yet (or are loaded modules) pass. The init function is looked for in the
// file's own dynamic symbol table before it is opened too: a module opened
// for a name it does not define would run its constructors for nothing, and
// one with unique C++ symbols stays mapped after dlclose, so it could never
// be loaded again.

#include <vela/detail/ModuleManager.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RTC
{
  namespace
  {
    namespace fs = std::filesystem;

    // The path with every symbolic link, "." and ".." resolved; empty when
    // it does not resolve.
    fs::path resolved(const fs::path& path)
    {
      std::error_code error;
      fs::path real = fs::canonical(path, error);
      return error ? fs::path() : real;
    }

    // Whether the resolved path lies below the resolved directory.
    bool isWithin(const fs::path& path, const fs::path& dir)
    {
      const auto mismatch = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
      return mismatch.first == dir.end() && mismatch.second != path.end();
    }

    // Whether two paths name one file (device and inode, so that a hard
    // link or another mount of it is the same file).
    bool sameFile(const fs::path& a, const fs::path& b)
    {
      std::error_code error;
      return fs::equivalent(a, b, error) && !error;
    }

    // Every file the process has mapped (its program, the libraries the
    // loader brought in, the modules, any file mapped for its data), from
    // the kernel's list; false when that cannot be read.
    bool mappedFiles(std::set<std::string>& files)
    {
      std::ifstream maps("/proc/self/maps");
      if (!maps.is_open())
        {
          return false;
        }
      // Each line: address, permissions, offset, device, inode, then the
      // file's path (none for anonymous memory, "[...]" for the kernel's).
      // No field before the path holds a '/'.
      std::string line;
      while (std::getline(maps, line))
        {
          const std::string::size_type slash = line.find('/');
          if (slash != std::string::npos)
            {
              files.insert(line.substr(slash));
            }
        }
      return true;
    }

    // An open file, closed when it goes.
    struct FileHandle
    {
      int fd;
      explicit FileHandle(int fd_) : fd(fd_) {}
      ~FileHandle()
      {
        if (fd >= 0)
          {
            ::close(fd);
          }
      }
      FileHandle(const FileHandle&) = delete;
      FileHandle& operator=(const FileHandle&) = delete;
    };

    // The largest symbol or string table read from a module file: far more
    // than any module has, and a bound on what a malformed file costs.
    const std::uint64_t kMaxTableBytes = 32u << 20;

    // Reads size bytes at offset into buffer; false when the file holds
    // fewer.
    bool readAt(int fd, std::uint64_t offset, std::uint64_t size, void* buffer)
    {
      char* out = static_cast<char*>(buffer);
      while (size > 0)
        {
          const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
          if (got < 0 && errno == EINTR)
            {
              continue;
            }
          if (got <= 0)
            {
              return false;
            }
          out += got;
          offset += static_cast<std::uint64_t>(got);
          size -= static_cast<std::uint64_t>(got);
        }
      return true;
    }

    // Whether a table of size bytes at offset lies within a file of
    // fileSize bytes and the bound above.
    bool tableFits(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
    {
      return size <= kMaxTableBytes && offset <= fileSize && size <= fileSize - offset;
    }

    enum class SymbolLookup
    {
      defined,    // a function of that name the file defines and exports
      missing,    // none
      unreadable, // no shared object of this machine, or no symbol table
    };

    // Whether the shared object at path defines and exports a function of
    // that name, read from its dynamic symbol table (the table the loader
    // looks names up in) without loading it. Every offset and size the
    // file gives is checked against the file's size and a bound.
    SymbolLookup lookUpFunction(const std::string& path, const std::string& name)
    {
      // Non-blocking: a file swapped for a FIFO since it was checked does
      // not hold the caller up.
      const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      struct stat status;
      if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
        {
          return SymbolLookup::unreadable;
        }
      const std::uint64_t fileSize = static_cast<std::uint64_t>(status.st_size);
      ElfW(Ehdr) header;
      if (!readAt(file.fd, 0, sizeof header, &header) ||
          std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
          header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
          header.e_ident[EI_DATA] !=
            (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB) ||
          header.e_type != ET_DYN || header.e_shentsize != sizeof(ElfW(Shdr)) ||
          header.e_shnum == 0)
        {
          return SymbolLookup::unreadable;
        }
      const std::uint64_t sectionBytes =
        static_cast<std::uint64_t>(header.e_shnum) * sizeof(ElfW(Shdr));
      if (!tableFits(header.e_shoff, sectionBytes, fileSize))
        {
          return SymbolLookup::unreadable;
        }
      std::vector<ElfW(Shdr)> sections(header.e_shnum);
      if (!readAt(file.fd, header.e_shoff, sectionBytes, sections.data()))
        {
          return SymbolLookup::unreadable;
        }
      const auto table = std::find_if(sections.begin(), sections.end(),
                                      [](const ElfW(Shdr) & s) { return s.sh_type == SHT_DYNSYM; });
      if (table == sections.end() || table->sh_link >= sections.size() ||
          table->sh_entsize != sizeof(ElfW(Sym)) ||
          !tableFits(table->sh_offset, table->sh_size, fileSize))
        {
          return SymbolLookup::unreadable;
        }
      const ElfW(Shdr)& stringSection = sections[table->sh_link];
      if (stringSection.sh_type != SHT_STRTAB ||
          !tableFits(stringSection.sh_offset, stringSection.sh_size, fileSize))
        {
          return SymbolLookup::unreadable;
        }
      std::vector<ElfW(Sym)> symbols(table->sh_size / sizeof(ElfW(Sym)));
      std::string strings(stringSection.sh_size, '\0');
      if (!readAt(file.fd, table->sh_offset, symbols.size() * sizeof(ElfW(Sym)), symbols.data()) ||
          !readAt(file.fd, stringSection.sh_offset, strings.size(), &strings[0]))
        {
          return SymbolLookup::unreadable;
        }
      for (const ElfW(Sym) & symbol : symbols)
        {
          const unsigned char binding = ELF64_ST_BIND(symbol.st_info);
          const unsigned char visibility = ELF64_ST_VISIBILITY(symbol.st_other);
          if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
              (binding != STB_GLOBAL && binding != STB_WEAK) ||
              (visibility != STV_DEFAULT && visibility != STV_PROTECTED))
            {
              continue;
            }
          // The name and its terminating NUL lie within the table.
          if (symbol.st_name < strings.size() && strings.size() - symbol.st_name > name.size() &&
              strings.compare(symbol.st_name, name.size(), name) == 0 &&
              strings[symbol.st_name + name.size()] == '\0')
            {
              return SymbolLookup::defined;
            }
        }
      return SymbolLookup::missing;
    }
  }

  bool ModuleManager::canBeInitName(const std::string& name)
  {
    // A C identifier: a mangled C++ name (a template's destructor that a
    // module exports by accident) starts with "_Z", and would be called
    // with the manager as its "this".
    static const std::string tail = "Init";
    if (name.size() <= tail.size() || name.size() > 256 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0 || name[0] == '_' ||
        (name[0] >= '0' && name[0] <= '9'))
      {
        return false;
      }
    return std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
  }

  std::string ModuleManager::loadFromRemote(const std::string& file_name,
                                            const std::string& init_func)
  {
    // Held over the check and the load: the load paths and the table the
    // check read stay as they are until the file is opened.
    plinth::Guard<plinth::Mutex> guard(m_operationMutex);
    RTC_TRACE(m_logger, "loadFromRemote(fname = %s, init_func = %s)", file_name.c_str(),
              init_func.c_str());
    // Checked before the file is looked at: nothing is opened or called
    // for a name that cannot be an init function.
    if (!canBeInitName(init_func))
      {
        RTC_ERROR(m_logger,
                  "Init function %.256s refused for a remote caller: an init function is a C "
                  "name that ends in \"Init\" and does not begin with \"_\".",
                  init_func.c_str());
        throw NotAllowedOperation("Not an init function name: " + init_func.substr(0, 256));
      }
    const std::string real = checkRemoteFile(file_name);
    if (!real.empty())
      {
        switch (lookUpFunction(real, init_func))
          {
          case SymbolLookup::defined:
            break;
          case SymbolLookup::missing:
            RTC_ERROR(m_logger,
                      "Init function %s is not a function module %s defines: the module is "
                      "not opened.",
                      init_func.c_str(), file_name.c_str());
            throw SymbolNotFound(init_func);
          case SymbolLookup::unreadable:
            RTC_ERROR(m_logger,
                      "Module %s refused for a remote caller: its dynamic symbol table cannot "
                      "be read.",
                      file_name.c_str());
            throw NotAllowedOperation("The module's dynamic symbol table cannot be read");
          }
      }
    return load(file_name, init_func);
  }

  std::string ModuleManager::checkRemoteFile(const std::string& file_name)
  {
    // An empty name and a URL open nothing: load refuses them.
    if (file_name.empty() || plinth::isURL(file_name))
      {
        return "";
      }
    const auto refuse = [&](const std::string& reason) {
      RTC_ERROR(m_logger, "Module %s refused for a remote caller: %s", file_name.c_str(),
                reason.c_str());
      throw NotAllowedOperation(reason);
    };

    // The file load will open: the name itself when absolute, otherwise
    // the first load path that holds something of that name that findFile
    // would take. Found by its status alone: opening a FIFO to see whether
    // it can be read would wait for a writer.
    fs::path candidate;
    std::error_code error;
    if (plinth::isAbsolutePath(file_name))
      {
        candidate = file_name;
      }
    else
      {
        for (const std::string& dir : m_loadPath)
          {
            const std::string path = dir + "/" + file_name;
            const fs::file_status status = fs::status(path, error);
            if (fs::exists(status) &&
                (!fs::is_regular_file(status) || ::access(path.c_str(), R_OK) == 0))
              {
                candidate = path;
                break;
              }
          }
      }
    if (candidate.empty() || !fs::exists(fs::status(candidate, error)))
      {
        refuse("No such module on the load paths");
      }
    if (!fs::is_regular_file(fs::status(candidate, error)))
      {
        refuse("Not a regular file");
      }

    const fs::path real = resolved(candidate);
    const bool onLoadPath =
      !real.empty() &&
      std::any_of(m_loadPath.begin(), m_loadPath.end(), [&](const std::string& dir) {
        const fs::path realDir = resolved(dir + "/");
        return !realDir.empty() && isWithin(real, realDir);
      });
    if (!onLoadPath)
      {
        refuse("Path outside the load paths is not allowed");
      }

    // A library the process has mapped already (the C library, the
    // runtime library, the ORB) is no module, whatever path reaches it. A
    // loaded module may be loaded again.
    std::set<std::string> mapped;
    if (!mappedFiles(mapped))
      {
        refuse("The files mapped by the process cannot be listed");
      }
    const bool isMapped = std::any_of(mapped.begin(), mapped.end(), [&](const std::string& file) {
      return sameFile(real, file);
    });
    if (isMapped)
      {
        const std::vector<DLLEntity*> modules = m_modules.getObjects();
        const bool isModule = std::any_of(modules.begin(), modules.end(), [&](DLLEntity* module) {
          return sameFile(real, module->properties.getProperty("file_path"));
        });
        if (!isModule)
          {
            refuse("File mapped by the process already is not a module");
          }
      }
    return real.string();
  }
}
