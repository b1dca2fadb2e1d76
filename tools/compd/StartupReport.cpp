#include "StartupReport.h"

#include <vela/Manager.h>

#include <plinth/StringUtil.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace compd
{
  namespace
  {
    std::string fileText(const std::string& path)
    {
      std::ifstream in(path);
      std::ostringstream text;
      text << in.rdbuf();
      return text.str();
    }

    // The inodes of the sockets this process holds open.
    std::set<unsigned long> ownSocketInodes()
    {
      std::set<unsigned long> inodes;
      DIR* fds = ::opendir("/proc/self/fd");
      if (fds == nullptr)
        {
          return inodes;
        }
      while (dirent* entry = ::readdir(fds))
        {
          const std::string link = std::string("/proc/self/fd/") + entry->d_name;
          char target[64] = {};
          const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
          unsigned long inode = 0;
          if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1)
            {
              inodes.insert(inode);
            }
        }
      ::closedir(fds);
      return inodes;
    }

    // The kernel writes each 32-bit word of an address as the hexadecimal
    // of the word in host order; the bytes of the word are those of the
    // address in network order.
    bool decodeAddress(const std::string& hex, int family, std::string& text, bool& any)
    {
      const std::size_t words = family == AF_INET ? 1 : 4;
      if (hex.size() != words * 8)
        {
          return false;
        }
      unsigned char bytes[16] = {};
      for (std::size_t w = 0; w < words; ++w)
        {
          const std::uint32_t word =
            static_cast<std::uint32_t>(std::strtoul(hex.substr(w * 8, 8).c_str(), nullptr, 16));
          std::memcpy(bytes + w * 4, &word, 4);
        }
      any = true;
      for (std::size_t i = 0; i < words * 4; ++i)
        {
          any = any && bytes[i] == 0;
        }
      char buffer[INET6_ADDRSTRLEN] = {};
      if (::inet_ntop(family, bytes, buffer, sizeof buffer) == nullptr)
        {
          return false;
        }
      text = family == AF_INET ? buffer : "[" + std::string(buffer) + "]";
      return true;
    }

    // The first columns fields of each row of a /proc/net table that has
    // that many, the head line left out.
    std::vector<std::vector<std::string>> rows(const std::string& table, std::size_t columns)
    {
      std::vector<std::vector<std::string>> result;
      std::istringstream lines(table);
      std::string line;
      std::getline(lines, line); // the column heads
      while (std::getline(lines, line))
        {
          std::istringstream fields(line);
          std::vector<std::string> field;
          for (std::string f; field.size() < columns && fields >> f;)
            {
              field.push_back(f);
            }
          if (field.size() == columns)
            {
              result.push_back(field);
            }
        }
      return result;
    }

    // Adds the listening sockets of one table to what (one entry per text,
    // so a socket listed twice is named once).
    void collect(const std::string& table, int family, const std::set<unsigned long>& own,
                 std::vector<std::string>& what)
    {
      for (const std::vector<std::string>& field : rows(table, 10))
        {
          // sl, local address, remote address, state, queues, timer,
          // retransmits, uid, time-out, inode; state 0A is LISTEN.
          if (field[3] != "0A" || own.count(std::strtoul(field[9].c_str(), nullptr, 10)) == 0)
            {
              continue;
            }
          const std::string::size_type colon = field[1].find(':');
          if (colon == std::string::npos)
            {
              continue;
            }
          std::string address;
          bool any = false;
          if (!decodeAddress(field[1].substr(0, colon), family, address, any))
            {
              continue;
            }
          const std::string port =
            std::to_string(std::strtoul(field[1].substr(colon + 1).c_str(), nullptr, 16));
          const std::string text = any ? "every interface, port " + port : address + ":" + port;
          bool seen = false;
          for (const std::string& w : what)
            {
              seen = seen || w == text;
            }
          if (!seen)
            {
              what.push_back(text);
            }
        }
    }
  }

  std::string logLine(const plinth::Properties& config)
  {
    if (!plinth::toBool(config.getProperty("logger.enable"), "YES", "NO", true))
      {
        return "compd: no log (logger.enable is " + config.getProperty("logger.enable") + ")";
      }
    std::vector<std::string> targets;
    for (const std::string& item : plinth::split(config.getProperty("logger.file_name"), ","))
      {
        if (item == "STDOUT" || item == "stdout")
          {
            targets.push_back("standard output");
          }
        else if (!item.empty())
          {
            targets.push_back(item);
          }
      }
    if (targets.empty())
      {
        return "compd: no log (logger.file_name is empty)";
      }
    return "compd: log in " + plinth::flatten(targets);
  }

  std::string referenceLine(RTC::Manager& manager)
  {
    const plinth::Properties config = manager.configSnapshot();
    if (!plinth::toBool(config.getProperty("manager.corba_servant"), "YES", "NO", true))
      {
        return "compd: no reference file (no remote manager interface)";
      }
    const std::string path = config.getProperty("manager.refstring_path");
    if (path.empty())
      {
        return "compd: no reference file (manager.refstring_path is empty)";
      }
    bool written = false;
    try
      {
        // The remote interface is an object of the ORB's INS adapter under
        // the manager's name (what corbaloc::<address>/manager reaches).
        CORBA::ORB_ptr orb = manager.getORB();
        CORBA::Object_var obj = orb->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var ins = PortableServer::POA::_narrow(obj.in());
        PortableServer::ObjectId_var id =
          PortableServer::string_to_ObjectId(config.getProperty("manager.name").c_str());
        CORBA::Object_var ours = ins->id_to_reference(id.in());
        // Opening anything but a regular file could block (a FIFO) or
        // have effects (a device).
        struct stat info;
        const std::string text =
          ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? fileText(path) : "";
        if (text.rfind("IOR:", 0) == 0)
          {
            CORBA::Object_var inFile = orb->string_to_object(text.c_str());
            written = inFile->_is_equivalent(ours.in());
          }
      }
    catch (...)
      {
        // No remote interface, or a file that holds no reference.
      }
    return written ? "compd: reference in " + path
                   : "compd: reference not written to " + path + " (see the log)";
  }

  std::string describeListeners(const std::string& tcp4, const std::string& tcp6,
                                const std::set<unsigned long>& ownSockets)
  {
    std::vector<std::string> what;
    collect(tcp6, AF_INET6, ownSockets, what);
    collect(tcp4, AF_INET, ownSockets, what);
    return plinth::flatten(what);
  }

  std::string describeUnixListeners(const std::string& unixTable,
                                    const std::set<unsigned long>& ownSockets)
  {
    std::vector<std::string> what;
    for (const std::vector<std::string>& field : rows(unixTable, 8))
      {
        // Num, RefCount, Protocol, Flags, Type, St, Inode, Path (an unnamed
        // socket has none). Flags 00010000: it accepts connections.
        if (field[3] != "00010000" ||
            ownSockets.count(std::strtoul(field[6].c_str(), nullptr, 10)) == 0)
          {
            continue;
          }
        what.push_back("unix socket " + field[7]);
      }
    return plinth::flatten(what);
  }

  std::string listeningLine()
  {
    const std::set<unsigned long> own = ownSocketInodes();
    std::string where =
      describeListeners(fileText("/proc/net/tcp"), fileText("/proc/net/tcp6"), own);
    const std::string local = describeUnixListeners(fileText("/proc/net/unix"), own);
    if (!local.empty())
      {
        where += (where.empty() ? "" : ", ") + local;
      }
    return where.empty() ? "compd: not listening (see the log)" : "compd: listening on " + where;
  }
}
