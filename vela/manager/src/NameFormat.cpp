/*
 * Builds a name from a format in one left-to-right pass, replacing % codes with component or
 * manager properties and, on request, $ references with environment variables. Substituted text
 * goes straight to the result and is not scanned again, so a % inside a value stays as it is. A
 * null format gives an empty name.
 */
#include <vela/detail/NameFormat.h>

#include <plinth/Process.h>

#include <cstring>

namespace RTC
{
  namespace
  {
    // The text a format character stands for; the character itself when it
    // is not a format character.
    std::string expandCharacter(char c, plinth::Properties& prop, plinth::Properties& managerConfig)
    {
      switch (c)
        {
        case 'n':
          return prop["instance_name"];
        case 't':
        case 'm':
          return prop["type_name"];
        case 'v':
          return prop["version"];
        case 'V':
          return prop["vendor"];
        case 'c':
          return prop["category"];
        case 'i':
          return prop["implementation_id"];
        case 'N':
          {
            // Only lengths are compared: the result is the instance name minus as many characters
            // as the implementation id has. With id "Motor", "Motor12" gives "12"; an instance
            // name no longer than the id gives nothing.
            const std::string::size_type n = prop["implementation_id"].size();
            const std::string& instance = prop["instance_name"];
            return instance.size() > n ? instance.substr(n) : std::string();
          }
        case 'h':
          return managerConfig["os.hostname"];
        case 'M':
          return managerConfig["manager.name"];
        case 'p':
          return managerConfig["manager.pid"];
        default:
          return std::string(1, c);
        }
    }
  }

  std::string formatName(const char* naming_format, plinth::Properties& prop,
                         plinth::Properties& managerConfig, bool expandEnvironment)
  {
    std::string name;
    if (naming_format == nullptr)
      {
        return name;
      }
    const std::string format(naming_format);
    const std::string::size_type length = format.size();
    int percents = 0;
    for (std::string::size_type i = 0; i < length; ++i)
      {
        const char c = format[i];
        if (c == '%')
          {
            // The parity of a run of % decides: each second one writes a literal %, and an odd run
            // expands the character after it. "%%n" gives "%n", while "%%%n" gives "%" and the
            // instance name. A single % at the end writes nothing.
            ++percents;
            if (percents % 2 == 0)
              {
                name += '%';
              }
          }
        else if (c == '$' && expandEnvironment)
          {
            // Drops a pending %, so the character after the reference is not taken as a format
            // code.
            percents = 0;
            if (i + 1 >= length)
              {
                name += '$';
              }
            else if (format[i + 1] == '{' || format[i + 1] == '(')
              {
                const std::string::size_type start = i + 2;
                std::string::size_type end = format.find_first_of("})", start);
                if (end == std::string::npos)
                  {
                    // Unclosed: the rest of the format is the variable's name.
                    end = length;
                  }
                const std::string variable = format.substr(start, end - start);
                const char* value = plinth::getenv(variable.c_str());
                if (value != nullptr)
                  {
                    // An unset variable adds nothing.
                    name += value;
                  }
                // Past the closing character, or at the end of the format.
                i = end < length ? end : length;
              }
            else
              {
                // The next character is processed on the next turn.
                name += '$';
              }
          }
        else
          {
            if (percents % 2 == 1)
              {
                name += expandCharacter(c, prop, managerConfig);
              }
            else
              {
                name += c;
              }
            percents = 0;
          }
      }
    return name;
  }
}
