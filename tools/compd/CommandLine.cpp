/*
 * Checks a command line before a manager gets it, and composes the help text. read() goes through
 * the arguments from left to right and returns at the first help request or the first fault. Each
 * option value passes through checkArgument(), which for a configuration file tests first that it
 * opens and then how its settings read. These helpers return "" for success and a reason
 * otherwise, and refuse() turns a reason into the result. The option values are not kept: a result
 * carries only the action and the error text.
 */
#include "CommandLine.h"

#include <vela/detail/DefaultConfiguration.h>

#include <plinth/StringUtil.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace compd
{
  namespace
  {
    CommandLine refuse(const std::string& reason)
    {
      CommandLine result;
      result.action = CommandLine::Action::Refuse;
      result.error = reason;
      return result;
    }

    // A TCP port: decimal digits only, 0 (the ORB chooses) to 65535.
    bool isPort(const std::string& text)
    {
      // The limit of five characters also keeps std::stoul from overflowing: "100000" stops here,
      // while "65536" gets through and fails the range test below. Leading zeros are accepted, as
      // in "00080".
      if (text.empty() || text.size() > 5 ||
          text.find_first_not_of("0123456789") != std::string::npos)
        {
          return false;
        }
      return std::stoul(text) <= 65535;
    }

    // The built-in default of a manager configuration key; "" when it has none.
    std::string defaultOf(const std::string& key)
    {
      // The table is a flat run of key, value, key, value, closed by an empty key, hence the step
      // of two. The first entry with the key wins.
      for (const char* const* entry = manager_defaults; **entry != '\0'; entry += 2)
        {
          if (key == entry[0])
            {
              return entry[1];
            }
        }
      return std::string();
    }

    // The port of the default "corba.master_manager" ("localhost:2810"),
    // at which a master manager listens.
    std::string defaultMasterPort()
    {
      const std::string master = defaultOf("corba.master_manager");
      // For "localhost:2810" the last colon is at 9, so the text from 10 on, "2810", is returned.
      // Without a colon, npos + 1 wraps to 0 and the whole value comes back.
      return master.substr(master.rfind(':') + 1);
    }

    // Empty when the file can be read as a configuration file, else why not.
    std::string unreadable(const std::string& path)
    {
      struct stat info;
      // On Linux fopen() opens a directory for reading without an error, so directories have to be
      // caught first. When stat() itself fails, the fopen() below fails or succeeds on its own and
      // supplies the reason.
      if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        {
          return std::strerror(EISDIR);
        }
      std::FILE* file = std::fopen(path.c_str(), "r");
      if (file == nullptr)
        {
          return std::strerror(errno);
        }
      std::fclose(file);
      return "";
    }

    // Empty when every setting of the configuration file reads as
    // "key: value" (or "key = value", "key value"), else which line does
    // not: the manager would drop it without a word. Comments ("#", "!"),
    // blank lines and lines continued by a final backslash read as the
    // manager reads them.
    std::string malformedLine(const std::string& path)
    {
      // Holds one logical setting, joined from its continued lines; it is empty between settings,
      // and the loop relies on that to know where a new one starts.
      std::string setting;
      int first = 0;
      auto check = [&]() -> std::string {
        for (std::string::size_type i = 0; i < setting.size(); ++i)
          {
            const char c = setting[i];
            // The first unescaped separator decides. In "key: value" it is at 3, so the key is not
            // empty and the setting passes; in ": value" it is at 0, so the setting fails. A
            // setting with no separator at all, such as "key", runs off the loop and fails too.
            if ((c == ':' || c == '=' || c == ' ') && !plinth::isEscaped(setting, i))
              {
                if (i > 0)
                  {
                    return "";
                  }
                break;
              }
          }
        return "line " + std::to_string(first) + " of the configuration file \"" + path +
               "\" is not \"key: value\": \"" + setting + "\"";
      };
      std::ifstream file(path.c_str());
      std::string line;
      int number = 0;
      while (std::getline(file, line))
        {
          ++number;
          // getline() removes only the "\n", so a file with CRLF line ends leaves a "\r". It must
          // go before the test for a final backslash, which would otherwise see "\r" as the last
          // character.
          if (!line.empty() && line.back() == '\r')
            {
              line.pop_back();
            }
          // Applied to continuation lines as well, and before the tests for blank lines and
          // comments, which look at the first character.
          plinth::eraseHeadBlank(line);
          if (line.empty() || line[0] == '#' || line[0] == '!')
            {
              // Skipping does not end a pending setting: "key: a\", then "# note", then "b" is
              // read as "key: ab".
              continue;
            }
          if (setting.empty())
            {
              first = number;
            }
          // A final backslash that is itself escaped belongs to the value and does not continue
          // the line. back() is valid here because empty lines were skipped above.
          const bool continued = line.back() == '\\' && !plinth::isEscaped(line, line.size() - 1);
          if (continued)
            {
              line.pop_back();
            }
          setting += line;
          if (!continued)
            {
              const std::string why = check();
              if (!why.empty())
                {
                  return why;
                }
              setting.clear();
            }
        }
      // When the file ends right after a continued line, the setting is still pending and has not
      // been checked in the loop.
      return setting.empty() ? "" : check();
    }

    // Empty when the argument of the option letter is usable, else why not.
    std::string checkArgument(char option, const std::string& value)
    {
      // Only the letters with a rule of their own have a case; the value of -l falls to the
      // default and is accepted whatever it is.
      switch (option)
        {
        case 'p':
          if (!isPort(value))
            {
              return "-p needs a port number (0 to 65535), not \"" + value + "\"";
            }
          break;
        case 'o':
          {
            const std::string::size_type colon = value.find(':');
            if (colon == std::string::npos || colon == 0)
              {
                return "-o needs key:value, not \"" + value + "\"";
              }
            break;
          }
        case 'f':
          {
            const std::string why = unreadable(value);
            if (!why.empty())
              {
                return "cannot read the configuration file \"" + value + "\": " + why;
              }
            // Needs the check above to have passed, since malformedLine() does not report a file
            // that fails to open: it would read no lines and return "".
            return malformedLine(value);
          }
        default:
          break;
        }
      return "";
    }
  }

  CommandLine CommandLine::read(int argc, char** argv)
  {
    // The two sets decide how an argument is split: a letter of the first leaves the rest of the
    // argument to be read as more letters, a letter of the second takes the rest as its value.
    const std::string flags = "ad";
    const std::string withArgument = "flop";
    for (int i = 1; i < argc; ++i)
      {
        const std::string arg = argv[i];
        // Tested only where an option may stand. In "-l -h" the "-h" is consumed as the value of
        // -l, and in "-x -h" the unknown -x is refused before the help request is reached.
        if (arg == "-h" || arg == "--help")
          {
            CommandLine help;
            help.action = Action::Help;
            return help;
          }
        if (arg == "--")
          {
            // The manager stops reading here: anything after it would be
            // silently dropped.
            if (i + 1 < argc)
              {
                return refuse("unexpected argument \"" + std::string(argv[i + 1]) + "\"");
              }
            break;
          }
        // "--" alone and "--help" were handled above, so any other long option ends here, before
        // its second dash could be read as a letter.
        if (arg.rfind("--", 0) == 0)
          {
            return refuse("unknown option \"" + arg + "\"");
          }
        // Catches a bare word, an empty argument and a lone "-"; after this the argument has at
        // least one letter to read.
        if (arg.size() < 2 || arg[0] != '-')
          {
            return refuse("unexpected argument \"" + arg + "\"");
          }
        // Example: in "-adp2810" the letters a and d are passed over, then p takes "2810" and ends
        // the loop. In "-pad" the value of p is "ad", which is refused as a port.
        for (std::string::size_type at = 1; at < arg.size(); ++at)
          {
            const char option = arg[at];
            if (flags.find(option) != std::string::npos)
              {
                continue;
              }
            if (option == 'h')
              {
                CommandLine help;
                help.action = Action::Help;
                return help;
              }
            if (withArgument.find(option) == std::string::npos)
              {
                return refuse("unknown option \"-" + std::string(1, option) + "\"");
              }
            std::string value;
            if (at + 1 < arg.size())
              {
                value = arg.substr(at + 1);
              }
            else if (i + 1 < argc)
              {
                // Advancing i keeps the outer loop from reading the value as an option. The next
                // argument is taken even when it starts with a dash, so "-p -a" is refused because
                // "-a" is no port number.
                value = argv[++i];
              }
            else
              {
                return refuse("-" + std::string(1, option) + " needs an argument");
              }
            const std::string why = checkArgument(option, value);
            if (!why.empty())
              {
                return refuse(why);
              }
            // The value used up the rest of this argument or the next one, so no letters are left
            // to read.
            break;
          }
      }
    // The default action is Run, so an empty command line is accepted as well.
    return CommandLine();
  }

  std::string usage(const std::string& program, const std::string& summary,
                    const std::string& example)
  {
    // The port and the reference file are taken from the table of built-in defaults, so the text
    // follows a change there. The example is set off by a blank line, and without one the text
    // ends after the list of keys.
    return "Usage: " + program +
           " [-a] [-d] [-f file] [-o key:value]... [-p port]\n"
           "\n" +
           summary +
           "\n"
           "  -a            no remote manager interface: no reference file, no manager name\n"
           "  -d            master manager: bound in the name servers as\n"
           "                <host>.host_cxt/manager.mgr. A master also listens at the\n"
           "                port of \"corba.master_manager\" (" +
           defaultMasterPort() +
           ") on every interface, even\n"
           "                when corba.endpoints names only 127.0.0.1, unless one of\n"
           "                its endpoints has that port already\n"
           "                (-o corba.endpoints:127.0.0.1:" +
           defaultMasterPort() +
           " keeps it on the loopback)\n"
           "  -f file       the configuration file; without it the file named by\n"
           "                RTC_MANAGER_CONFIG, or the first of ./rtc.conf, /etc/rtc.conf,\n"
           "                /etc/rtc/rtc.conf, /usr/local/etc/rtc.conf,\n"
           "                /usr/local/etc/rtc/rtc.conf\n"
           "  -o key:value  sets a configuration key over the file; later options win\n"
           "  -p port       listens at this port on every interface (\"corba.endpoints\"\n"
           "                :port); -o corba.endpoints:127.0.0.1:port listens on one\n"
           "  -l arg        accepted and ignored\n"
           "  -h, --help    prints this text\n"
           "\n"
           "On start it prints where its log goes, where its reference is written and\n"
           "where it listens; the manager's error records are printed on standard\n"
           "error as well as logged, and each start-up request that fails in one line.\n"
           "Exit status: 0 after a shutdown; 1 when the ORB or the manager could not\n"
           "start; 2 for a command line it refuses; 3 when a start-up request failed\n"
           "and the manager then ended because no component was left. Keys used most:\n"
           "  manager.modules.load_path        directories searched for modules\n"
           "  manager.modules.preload          modules loaded at start (Hello.so)\n"
           "  manager.components.precreate     components created at start (Hello)\n"
           "  manager.components.preconnect    ports connected at start\n"
           "                                   (Hello0.out:World0.in)\n"
           "  manager.components.preactivation components activated at start (Hello0)\n"
           "  logger.file_name                 the log (./rtc<pid>.log; stdout for the terminal)\n"
           "  manager.refstring_path           the reference file (" +
           defaultOf("manager.refstring_path") +
           ")\n"
           "  naming.enable, corba.nameservers the name servers that get the names\n"
           "  corba.local_socket               YES: a unix socket beside TCP, which\n"
           "                                   peers on this host use\n" +
           (example.empty() ? std::string() : "\n" + example);
  }

  const char* usage()
  {
    // Static, because the function returns a pointer into this string, which must outlive the
    // call. It is built at the first call and shared by later ones.
    static const std::string text =
      usage("compd",
            "Runs one manager of the component framework until it is shut down: by\n"
            "Ctrl-C, SIGTERM or SIGHUP, by the shutdown operation of its remote\n"
            "manager interface, or by itself when it is not a master and finds no\n"
            "component at its periodic check (\"manager.auto_shutdown_duration\",\n"
            "10 s).\n",
            "Example, on the loopback only and without a name server:\n"
            "  compd -o corba.endpoints:127.0.0.1: -o naming.enable:NO \\\n"
            "    -o manager.modules.load_path:. -o manager.modules.preload:Hello.so \\\n"
            "    -o manager.components.precreate:Hello \\\n"
            "    -o manager.components.preactivation:Hello0\n");
    return text.c_str();
  }
}
