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

#include <cstdio>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
      defined,      // a function of that name the loader finds in the file
      missing,      // none
      unreadable,   // no shared object of this build's kind, or no usable tables
      wrongMachine, // a shared object for another machine
    };

    // The machine the running program was built for, read from its own
    // ELF header once (no table of architectures to keep up).
    int ownMachine()
    {
      static const int machine = [] {
        ElfW(Ehdr) header;
        const FileHandle self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
        return self.fd >= 0 && readAt(self.fd, 0, sizeof header, &header)
                 ? static_cast<int>(header.e_machine)
                 : -1;
      }();
      return machine;
    }

    // The parts of a shared object the loader reads to find a name: its
    // loadable segments (to turn addresses into file offsets) and the
    // tables its dynamic segment points at. The section headers are left
    // alone, as the loader leaves them: a module may have none.
    class DynamicImage
    {
    public:
      DynamicImage(int fd, std::uint64_t fileSize) : m_fd(fd), m_fileSize(fileSize) {}

      SymbolLookup open()
      {
        ElfW(Ehdr) header;
        if (!readAt(m_fd, 0, sizeof header, &header) ||
            std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
            header.e_ident[EI_DATA] !=
              (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB) ||
            header.e_type != ET_DYN || header.e_phentsize != sizeof(ElfW(Phdr)) ||
            header.e_phnum == 0)
          {
            return SymbolLookup::unreadable;
          }
        if (header.e_machine != ownMachine())
          {
            return SymbolLookup::wrongMachine;
          }
        const std::uint64_t bytes = std::uint64_t(header.e_phnum) * sizeof(ElfW(Phdr));
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        if (!tableFits(header.e_phoff, bytes, m_fileSize) ||
            !readAt(m_fd, header.e_phoff, bytes, segments.data()))
          {
            return SymbolLookup::unreadable;
          }
        const ElfW(Phdr)* dynamic = nullptr;
        for (const ElfW(Phdr) & segment : segments)
          {
            if (segment.p_type == PT_LOAD)
              {
                m_loads.push_back(segment);
              }
            else if (segment.p_type == PT_DYNAMIC)
              {
                dynamic = &segment; // the loader takes the last one
              }
          }
        if (dynamic == nullptr || dynamic->p_filesz > kMaxTableBytes)
          {
            return SymbolLookup::unreadable;
          }
        std::vector<ElfW(Dyn)> entries(dynamic->p_filesz / sizeof(ElfW(Dyn)));
        if (!read(dynamic->p_vaddr, entries.size() * sizeof(ElfW(Dyn)), entries.data()))
          {
            return SymbolLookup::unreadable;
          }
        for (const ElfW(Dyn) & entry : entries)
          {
            if (entry.d_tag == DT_NULL)
              {
                break;
              }
            switch (entry.d_tag)
              {
              case DT_SYMTAB:
                m_symbols = entry.d_un.d_ptr;
                break;
              case DT_STRTAB:
                m_strings = entry.d_un.d_ptr;
                break;
              case DT_STRSZ:
                m_stringBytes = entry.d_un.d_val;
                break;
              case DT_SYMENT:
                m_symbolBytes = entry.d_un.d_val;
                break;
              case DT_HASH:
                m_hash = entry.d_un.d_ptr;
                break;
              case DT_GNU_HASH:
                m_gnuHash = entry.d_un.d_ptr;
                break;
              case DT_VERSYM:
                m_versions = entry.d_un.d_ptr;
                break;
              default:
                break;
              }
          }
        if (m_symbols == 0 || m_strings == 0 || m_symbolBytes != sizeof(ElfW(Sym)) ||
            m_stringBytes > kMaxTableBytes || (m_hash == 0 && m_gnuHash == 0))
          {
            return SymbolLookup::unreadable;
          }
        return SymbolLookup::defined;
      }

      // Looks the name up through the hash table the loader uses (the GNU
      // one when there is one), accepting what dlsym accepts: a defined,
      // exported function, and with symbol versions only one that is not
      // hidden (a name defined only as "name@VERSION" is not found).
      SymbolLookup find(const std::string& name)
      {
        return m_gnuHash != 0 ? findGnu(name) : findSysv(name);
      }

    private:
      // Bytes at a virtual address, from the file part of the loadable
      // segment that holds them.
      bool read(std::uint64_t address, std::uint64_t size, void* out) const
      {
        for (const ElfW(Phdr) & load : m_loads)
          {
            if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz)
              {
                const std::uint64_t within = address - load.p_vaddr;
                return size <= load.p_filesz - within && size <= kMaxTableBytes &&
                       load.p_offset <= m_fileSize &&
                       tableFits(load.p_offset + within, size, m_fileSize) &&
                       readAt(m_fd, load.p_offset + within, size, out);
              }
          }
        return false;
      }

      template <typename T>
      bool readItem(std::uint64_t address, std::uint64_t index, T& out) const
      {
        return index < kMaxTableBytes && read(address + index * sizeof(T), sizeof(T), &out);
      }

      // Whether symbol index is the function dlsym would answer for name.
      // False with ok cleared when the tables cannot be read.
      bool matches(std::uint64_t index, const std::string& name, bool& ok) const
      {
        ElfW(Sym) symbol;
        if (!readItem(m_symbols, index, symbol))
          {
            ok = false;
            return false;
          }
        const unsigned char binding = ELF64_ST_BIND(symbol.st_info);
        const unsigned char visibility = ELF64_ST_VISIBILITY(symbol.st_other);
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
            symbol.st_value == 0 || (binding != STB_GLOBAL && binding != STB_WEAK) ||
            (visibility != STV_DEFAULT && visibility != STV_PROTECTED) ||
            symbol.st_name >= m_stringBytes || m_stringBytes - symbol.st_name <= name.size())
          {
            return false;
          }
        std::string text(name.size() + 1, '\0');
        if (!read(m_strings + symbol.st_name, text.size(), &text[0]))
          {
            ok = false;
            return false;
          }
        if (text.compare(0, name.size(), name) != 0 || text.back() != '\0')
          {
            return false;
          }
        if (m_versions != 0)
          {
            // dlsym skips a hidden version ("name@VERSION", not the default
            // "name@@VERSION"); indexes 0 and 1 are the unversioned ones.
            ElfW(Half) version = 0;
            if (!readItem(m_versions, index, version))
              {
                ok = false;
                return false;
              }
            if ((version & 0x8000) != 0 && (version & 0x7fff) >= 2)
              {
                return false;
              }
          }
        return true;
      }

      SymbolLookup findSysv(const std::string& name) const
      {
        std::uint32_t h = 0;
        for (unsigned char c : name)
          {
            h = (h << 4) + c;
            h ^= (h >> 24) & 0xf0;
          }
        h &= 0x0fffffff;
        std::uint32_t counts[2];
        if (!read(m_hash, sizeof counts, counts) || counts[0] == 0)
          {
            return SymbolLookup::unreadable;
          }
        const std::uint32_t buckets = counts[0];
        const std::uint32_t chains = counts[1];
        const std::uint64_t table = m_hash + sizeof counts;
        std::uint32_t index = 0;
        if (!readItem(table, h % buckets, index))
          {
            return SymbolLookup::unreadable;
          }
        bool ok = true;
        // At most one step per chain entry: a looping chain ends.
        for (std::uint32_t steps = 0; index != STN_UNDEF && steps < chains; ++steps)
          {
            if (index >= chains)
              {
                return SymbolLookup::unreadable;
              }
            if (matches(index, name, ok))
              {
                return SymbolLookup::defined;
              }
            if (!ok || !readItem(table + std::uint64_t(buckets) * 4, index, index))
              {
                return SymbolLookup::unreadable;
              }
          }
        return SymbolLookup::missing;
      }

      SymbolLookup findGnu(const std::string& name) const
      {
        std::uint32_t h = 5381;
        for (unsigned char c : name)
          {
            h = h * 33 + c;
          }
        std::uint32_t head[4]; // buckets, first hashed symbol, bloom words, bloom shift
        if (!read(m_gnuHash, sizeof head, head) || head[0] == 0 || head[2] == 0)
          {
            return SymbolLookup::unreadable;
          }
        const std::uint32_t bits = sizeof(ElfW(Addr)) * 8;
        const std::uint64_t bloom = m_gnuHash + sizeof head;
        ElfW(Addr) word = 0;
        if (!readItem(bloom, (h / bits) % head[2], word))
          {
            return SymbolLookup::unreadable;
          }
        const ElfW(Addr) mask =
          (ElfW(Addr)(1) << (h % bits)) | (ElfW(Addr)(1) << ((h >> head[3]) % bits));
        if ((word & mask) != mask)
          {
            return SymbolLookup::missing;
          }
        const std::uint64_t buckets = bloom + std::uint64_t(head[2]) * sizeof(ElfW(Addr));
        std::uint32_t index = 0;
        if (!readItem(buckets, h % head[0], index))
          {
            return SymbolLookup::unreadable;
          }
        if (index == 0)
          {
            return SymbolLookup::missing;
          }
        if (index < head[1])
          {
            return SymbolLookup::unreadable;
          }
        const std::uint64_t chain = buckets + std::uint64_t(head[0]) * 4;
        bool ok = true;
        // The chain ends with an entry whose lowest bit is set, and every
        // step reads one more entry of a bounded table.
        for (std::uint64_t i = index; i - index < kMaxTableBytes / sizeof(ElfW(Sym)); ++i)
          {
            std::uint32_t entry = 0;
            if (!readItem(chain, i - head[1], entry))
              {
                return SymbolLookup::unreadable;
              }
            if (((entry ^ h) >> 1) == 0 && matches(i, name, ok))
              {
                return SymbolLookup::defined;
              }
            if (!ok)
              {
                return SymbolLookup::unreadable;
              }
            if ((entry & 1) != 0)
              {
                return SymbolLookup::missing;
              }
          }
        return SymbolLookup::unreadable;
      }

      int m_fd;
      std::uint64_t m_fileSize;
      std::vector<ElfW(Phdr)> m_loads;
      std::uint64_t m_symbols = 0;
      std::uint64_t m_strings = 0;
      std::uint64_t m_stringBytes = 0;
      std::uint64_t m_symbolBytes = sizeof(ElfW(Sym));
      std::uint64_t m_hash = 0;
      std::uint64_t m_gnuHash = 0;
      std::uint64_t m_versions = 0;
    };

    // Whether the open shared object defines and exports a function of
    // that name where the loader will look for it, read without loading
    // it. Every address, offset and size the file gives is checked against
    // its segments, its size and a bound.
    SymbolLookup lookUpFunction(int fd, const std::string& name)
    {
      struct stat status;
      if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        {
          return SymbolLookup::unreadable;
        }
      DynamicImage image(fd, static_cast<std::uint64_t>(status.st_size));
      const SymbolLookup opened = image.open();
      return opened == SymbolLookup::defined ? image.find(name) : opened;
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

  bool ModuleManager::addressInFile(const void* address, const std::string& file_path)
  {
    struct stat file;
    return ::stat(file_path.c_str(), &file) == 0 &&
           addressInFile(address, file.st_dev, file.st_ino);
  }

  bool ModuleManager::addressInFile(const void* address, dev_t device, ino_t inode)
  {
    // Each line: start-end, permissions, offset, major:minor, inode, path.
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line))
      {
        unsigned long long start = 0, end = 0, offset = 0, node = 0;
        unsigned int major = 0, minor = 0;
        char permissions[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu", &start, &end, permissions,
                        &offset, &major, &minor, &node) == 7 &&
            at >= start && at < end)
          {
            return node != 0 && node == inode && makedev(major, minor) == device;
          }
      }
    return false;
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
    // An empty name and a URL open nothing: load refuses them.
    if (file_name.empty() || plinth::isURL(file_name))
      {
        return load(file_name, init_func);
      }
    // Every check reads this one open file, and the loader opens it again
    // through its descriptor: a file renamed or replaced meanwhile is not
    // what loads.
    int fd = -1;
    const std::string file_path = checkRemoteFile(file_name, fd);
    const FileHandle file(fd);
    switch (lookUpFunction(file.fd, init_func))
      {
      case SymbolLookup::defined:
        break;
      case SymbolLookup::missing:
        RTC_ERROR(m_logger,
                  "Init function %s is not a function module %s defines: the module is "
                  "not opened.",
                  init_func.c_str(), file_name.c_str());
        throw SymbolNotFound(init_func);
      case SymbolLookup::wrongMachine:
        RTC_ERROR(m_logger,
                  "Module %s refused for a remote caller: it is built for another machine.",
                  file_name.c_str());
        throw NotAllowedOperation("The module is built for another machine");
      case SymbolLookup::unreadable:
        RTC_ERROR(m_logger,
                  "Module %s refused for a remote caller: its dynamic symbol table cannot "
                  "be read.",
                  file_name.c_str());
        throw NotAllowedOperation("The module's dynamic symbol table cannot be read");
      }
    // load's own rules for the name (absolute paths, climbing out), and the
    // path it records the module under.
    if (modulePath(file_name) != file_path)
      {
        RTC_ERROR(m_logger,
                  "Module %s refused for a remote caller: it changed while it was "
                  "checked.",
                  file_name.c_str());
        throw NotAllowedOperation("The module changed while it was checked");
      }

    // The loader knows a file by the name it was opened by as well as by
    // its device and inode: a descriptor's name that an object still loaded
    // answers to (a module loaded earlier through a descriptor of that
    // number) is left for another number.
    struct stat status;
    ::fstat(file.fd, &status);
    std::vector<std::unique_ptr<FileHandle>> copies;
    std::string alias = "/proc/self/fd/" + std::to_string(file.fd);
    for (int tries = 0; tries < 64; ++tries)
      {
        void* known = ::dlopen(alias.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (known == nullptr)
          {
            break;
          }
        link_map* object = nullptr;
        const bool same = ::dlinfo(known, RTLD_DI_LINKMAP, &object) == 0 && object != nullptr &&
                          addressInFile(object->l_ld, status.st_dev, status.st_ino);
        ::dlclose(known);
        if (same)
          {
            break; // this very file, loaded already
          }
        const int from = copies.empty() ? file.fd : copies.back()->fd;
        copies.push_back(std::make_unique<FileHandle>(::fcntl(from, F_DUPFD_CLOEXEC, from + 1)));
        if (copies.back()->fd < 0)
          {
            break;
          }
        alias = "/proc/self/fd/" + std::to_string(copies.back()->fd);
      }

    const std::size_t recorded = m_modules.getObjects().size();
    openModule(file_path, alias);
    runInit(file_path, init_func, m_modules.getObjects().size() > recorded);
    return file_path;
  }

  std::string ModuleManager::checkRemoteFile(const std::string& file_name, int& fd)
  {
    const auto refuse = [&](const std::string& reason) {
      RTC_ERROR(m_logger, "Module %s refused for a remote caller: %s", file_name.c_str(),
                reason.c_str());
      throw NotAllowedOperation(reason);
    };

    // The file load will open: the name itself when absolute, otherwise
    // the first load path that holds something of that name that findFile
    // would take. Found by its status alone: opening a FIFO to see whether
    // it can be read would wait for a writer.
    std::string candidate;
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
    // Non-blocking: a FIFO does not hold the caller up. From here on the
    // checks read the open file, whatever its name comes to name.
    fd = ::open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FileHandle file(fd);
    struct stat status;
    if (file.fd < 0)
      {
        refuse("No such module on the load paths");
      }
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
      {
        refuse("Not a regular file");
      }

    // Where the open file lies, every link resolved (the kernel's name of
    // it).
    const fs::path real = resolved("/proc/self/fd/" + std::to_string(file.fd));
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
    const auto isThisFile = [&](const std::string& path) {
      struct stat other;
      return ::stat(path.c_str(), &other) == 0 && other.st_dev == status.st_dev &&
             other.st_ino == status.st_ino;
    };
    std::set<std::string> mapped;
    if (!mappedFiles(mapped))
      {
        refuse("The files mapped by the process cannot be listed");
      }
    if (std::any_of(mapped.begin(), mapped.end(), isThisFile))
      {
        const std::vector<DLLEntity*> modules = m_modules.getObjects();
        const bool isModule = std::any_of(modules.begin(), modules.end(), [&](DLLEntity* module) {
          return isThisFile(module->properties.getProperty("file_path"));
        });
        if (!isModule)
          {
            refuse("File mapped by the process already is not a module");
          }
      }
    file.fd = -1; // the caller's now
    return candidate;
  }
}
