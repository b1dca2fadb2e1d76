// The text form of a property tree: reading "key: value" lines, writing
// them back, and the indented outline for logs.

#include <plinth/Properties.h>
#include <plinth/StringUtil.h>

#include "PropertiesWalk.h"

namespace plinth
{
  namespace
  {
    bool isBlank(char c)
    {
      return c == ' ' || c == '\t';
    }

    // After unescaping, a backslash is an ordinary character, so blanks at
    // the ends go whatever stands before them.
    void trimPlain(std::string& str)
    {
      eraseHeadBlank(str);
      while (!str.empty() && isBlank(str.back()))
        {
          str.pop_back();
        }
    }
  } // namespace

  void Properties::load(std::istream& inStream)
  {
    std::string pending;
    bool continuing = false;
    std::string line;
    // Stops at the end of input and on any read failure, so a stream that
    // never opened returns at once.
    while (inStream.good())
      {
        getlinePortable(inStream, line);
        eraseHeadBlank(line);
        if (line.empty() || line[0] == '#' || line[0] == '!')
          {
            continue;
          }
        if (line.back() == '\\' && !isEscaped(line, line.size() - 1))
          {
            line.pop_back();
            pending += line;
            continuing = true;
            continue;
          }
        pending += line;
        setLoadedLine(pending);
        pending.clear();
        continuing = false;
      }
    // A last line that asked for a continuation still holds its setting.
    if (continuing && !pending.empty())
      {
        setLoadedLine(pending);
      }
  }

  void Properties::setLoadedLine(const std::string& line)
  {
    std::string key;
    std::string value;
    splitKeyValue(line, key, value);
    key = unescape(key);
    value = unescape(value);
    trimPlain(key);
    trimPlain(value);
    // An escaped NUL ends the key or the value there.
    setProperty(std::string(key.c_str()), std::string(value.c_str()));
  }

  void Properties::splitKeyValue(const std::string& str, std::string& key, std::string& value)
  {
    std::size_t pos = std::string::npos;
    for (std::size_t i = 0; i < str.size(); ++i)
      {
        if ((str[i] == ':' || str[i] == '=') && !isEscaped(str, i))
          {
            pos = i;
            break;
          }
      }
    if (pos == std::string::npos)
      {
        for (std::size_t i = 0; i < str.size(); ++i)
          {
            if (str[i] == ' ' && !isEscaped(str, i))
              {
                pos = i;
                break;
              }
          }
      }
    if (pos == std::string::npos)
      {
        key = str;
        value.clear();
      }
    else
      {
        key = str.substr(0, pos);
        value = str.substr(pos + 1);
      }
    eraseHeadBlank(key);
    eraseTailBlank(key);
    eraseHeadBlank(value);
    eraseTailBlank(value);
  }

  void Properties::store(std::ostream& out, const std::string& header) const
  {
    out << "# " << header << std::endl;
    _store(out, "", this);
  }

  void Properties::save(std::ostream& out, const std::string& header) const
  {
    store(out, header);
  }

  void Properties::list(std::ostream& out) const
  {
    _store(out, "", this);
  }

  void Properties::_store(std::ostream& out, std::string curr_name, const Properties* curr)
  {
    storeNode(out, curr_name, curr_name.empty(), curr);
  }

  void Properties::storeNode(std::ostream& out, const std::string& key, bool top,
                             const Properties* curr)
  {
    // Children before their parent. Below the starting node a name joins
    // with a dot even when the key so far is empty, so that a key like
    // ".a" is written as it reads.
    auto line = [&out](const Properties& node, const std::string& nodeKey) {
      if (node.m_parent != nullptr && !node.m_value.empty())
        {
          out << nodeKey << ": " << escape(node.m_value) << std::endl;
        }
    };
    std::string path(key);
    detail::KeyTrail trail(path, top);
    detail::walkTree(
      *curr,
      [&](const Properties& child, std::size_t depth) {
        const std::string& childKey = trail.enter(child, depth);
        if (child.m_leaf.empty())
          {
            line(child, childKey);
          }
        return true;
      },
      [&](const Properties& node, std::size_t depth) { line(node, trail.at(depth)); });
  }

  std::ostream& Properties::_dump(std::ostream& out, const Properties& curr, int index)
  {
    // Each node's line when it is reached, then its children one level
    // deeper.
    auto head = [&out](const Properties& node, int depth) {
      if (depth != 0)
        {
          out << indent(depth) << "- " << node.m_name;
        }
      if (node.m_leaf.empty())
        {
          out << ": " << (node.m_value.empty() ? node.m_default : node.m_value) << std::endl;
        }
      else if (depth != 0)
        {
          out << std::endl;
        }
    };
    head(curr, index);
    detail::walkTree(curr, [&](const Properties& child, std::size_t depth) {
      head(child, index + static_cast<int>(depth));
      return true;
    });
    return out;
  }

  std::string Properties::indent(int index)
  {
    return ::plinth::indent(index);
  }

  std::ostream& operator<<(std::ostream& lhs, const Properties& rhs)
  {
    return Properties::_dump(lhs, rhs, 0);
  }
} // namespace plinth
