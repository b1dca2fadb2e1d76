/*
 * Keeps a tree of named nodes, each with a value and a default, addressed by dotted keys such as
 * a.b.c. A key is split into names, which are followed child by child: reading stops at a missing
 * name, while writing creates the missing nodes. A node owns the children in m_leaf, and each
 * child points back to its parent, so a child deleted directly takes itself out. From 16 children
 * on, m_index serves the search by name and must change together with m_leaf. Copying, merging,
 * counting and listing go through detail::walkTree.
 */
#include <plinth/Properties.h>
#include <plinth/StringUtil.h>

#include "PropertiesWalk.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace plinth
{
  namespace
  {
    // From this many children on a node keeps an index of their names.
    constexpr std::size_t kIndexedFrom = 16;
  }

  // One leaf of a tree: its path of names below the node it was collected
  // from, and its strings. Copying and merging collect these first so that
  // a tree may be copied or merged into itself or into its own subtree.
  struct Properties::Entry
  {
    std::vector<std::string> path;
    std::string value;
    std::string def;
  };

  Properties::Properties() = default;

  Properties::Properties(const char* name, const char* value)
    : m_name(name != nullptr ? name : ""),
      m_value(value != nullptr ? value : "")
  {
  }

  Properties::Properties(const char* const defaults[], long num)
  {
    setDefaults(defaults, num);
  }

  Properties::Properties(const std::map<std::string, std::string>& defaults)
  {
    for (const auto& entry : defaults)
      {
        setDefault(entry.first, entry.second);
      }
  }

  Properties::Properties(const Properties& prop)
    : m_name(prop.m_name),
      m_value(prop.m_value),
      m_default(prop.m_default)
  {
    // A new tree cannot lie inside the source, so the source is copied in
    // one walk; copies[d] is the copy of the node last entered at depth d.
    std::vector<Properties*> copies{this};
    detail::walkTree(prop, [&copies](const Properties& child, std::size_t depth) {
      // Depth 1 is a child of prop and copies[0] is this, so copies[depth - 1] is the copy of the
      // child's parent.
      Properties* copy = copies[depth - 1]->makeChild(child.m_name);
      if (child.m_leaf.empty())
        {
          copy->m_default = child.m_default;
          copy->m_value = child.m_value;
        }
      else
        {
          // Drops the copies left from the branch before: coming from depth 3 to a node at depth
          // 1, only this stays, and the new copy goes to index 1.
          copies.resize(depth);
          copies.push_back(copy);
        }
      return true;
    });
  }

  Properties& Properties::operator=(const Properties& prop)
  {
    if (this == &prop)
      {
        return *this;
      }
    // Copy first: prop may live inside this tree, or this inside prop's.
    Properties copy(prop);
    clear();
    m_name = std::move(copy.m_name);
    m_value = std::move(copy.m_value);
    m_default = std::move(copy.m_default);
    m_leaf.swap(copy.m_leaf);
    m_index.swap(copy.m_index);
    for (Properties* child : m_leaf)
      {
        // Until now they point to copy, which ends with this function.
        child->m_parent = this;
      }
    if (m_parent != nullptr)
      {
        // This node's name changed under its parent's index.
        m_parent->rebuildIndex();
      }
    return *this;
  }

  Properties::~Properties()
  {
    clear();
    // A node deleted on its own must not stay in its parent's list. clear and removeNode set
    // m_parent to null first, which skips this step.
    if (m_parent != nullptr)
      {
        m_parent->unlinkChild(this);
      }
  }

  // ---- reading ----------------------------------------------------------

  const Properties* Properties::lookup(const std::string& key) const
  {
    // An empty key means this node itself here; findNode returns null for it.
    if (key.empty())
      {
        return this;
      }
    std::vector<std::string> keys;
    split(key, '.', keys);
    return _getNode(keys, 0, this);
  }

  const std::string& Properties::getProperty(const std::string& key) const
  {
    const Properties* node = lookup(key);
    if (node == nullptr)
      {
        return m_empty;
      }
    return node->m_value.empty() ? node->m_default : node->m_value;
  }

  // The result may be a reference to def, so def must live as long as the result is used.
  const std::string& Properties::getProperty(const std::string& key, const std::string& def) const
  {
    const std::string& value = getProperty(key);
    return value.empty() ? def : value;
  }

  const std::string& Properties::getDefault(const std::string& key) const
  {
    const Properties* node = lookup(key);
    return node == nullptr ? m_empty : node->m_default;
  }

  const std::string& Properties::operator[](const std::string& key) const
  {
    return getProperty(key);
  }

  Properties* Properties::findNode(const std::string& key) const
  {
    if (key.empty())
      {
        return nullptr;
      }
    std::vector<std::string> keys;
    split(key, '.', keys);
    return _getNode(keys, 0, this);
  }

  // Looks among the direct children only; name is a single name, not a dotted key.
  Properties* Properties::hasKey(const char* name) const
  {
    if (name == nullptr)
      {
        return nullptr;
      }
    // A non-empty index holds every child name, so a miss in it is final.
    if (!m_index.empty())
      {
        const auto it = m_index.find(name);
        return it != m_index.end() ? it->second : nullptr;
      }
    for (Properties* child : m_leaf)
      {
        if (child->m_name == name)
          {
            return child;
          }
      }
    return nullptr;
  }

  std::vector<std::string> Properties::propertyNames() const
  {
    std::vector<std::string> names;
    std::string key;
    leafKeys(*this, key, true, names);
    return names;
  }

  // Counts leaves, not nodes: a.b and a.c make 2. A node without children gives 0.
  int Properties::size() const
  {
    int count = 0;
    detail::walkTree(*this, [&count](const Properties& child, std::size_t) {
      count += child.m_leaf.empty() ? 1 : 0;
      return true;
    });
    return count;
  }

  // ---- writing ----------------------------------------------------------

  Properties* Properties::makeChild(const std::string& name)
  {
    if (Properties* child = hasKey(name.c_str()))
      {
        return child;
      }
    // Held by unique_ptr until it is stored, so that a throwing push_back or index insertion does
    // not leak it.
    auto child = std::make_unique<Properties>(name.c_str());
    child->m_parent = this;
    m_leaf.push_back(child.get());
    if (!m_index.empty())
      {
        m_index.emplace(name.c_str(), child.get());
      }
    else if (m_leaf.size() >= kIndexedFrom)
      {
        // The 16th child brings the index into being for all 16; later ones are added one by one
        // above.
        rebuildIndex();
      }
    return child.release();
  }

  Properties* Properties::makePath(const std::vector<std::string>& names)
  {
    Properties* curr = this;
    for (const std::string& name : names)
      {
        curr = curr->makeChild(name);
      }
    return curr;
  }

  Properties* Properties::makePath(const std::string& key)
  {
    std::vector<std::string> keys;
    // An empty key yields no names, and the path then ends at this node; setProperty with an empty
    // key thus sets this node's own value.
    split(key, '.', keys);
    return makePath(keys);
  }

  std::string Properties::setProperty(const std::string& key, const std::string& value)
  {
    Properties* node = makePath(key);
    // Copied before the assignment, because the caller gets the previous value, empty for a new
    // node.
    std::string old(node->m_value);
    node->m_value = value;
    return old;
  }

  std::string Properties::setDefault(const std::string& key, const std::string& value)
  {
    Properties* node = makePath(key);
    node->m_default = value;
    return node->m_default;
  }

  void Properties::setDefaults(const char* const defaults[], long num)
  {
    if (defaults == nullptr)
      {
        return;
      }
    // num counts strings, not pairs. The string at i + 1 is read whenever the key is not empty, so
    // an odd num needs the ending empty key, as in "a", "1", "" with num 3.
    for (long i = 0; i < num; i += 2)
      {
        // A null key ends the table as the empty key does.
        if (defaults[i] == nullptr || defaults[i][0] == '\0')
          {
            break;
          }
        std::string key(defaults[i]);
        std::string value(defaults[i + 1] != nullptr ? defaults[i + 1] : "");
        eraseHeadBlank(key);
        eraseTailBlank(key);
        eraseHeadBlank(value);
        eraseTailBlank(value);
        setDefault(key, value);
      }
  }

  std::string& Properties::operator[](const std::string& key)
  {
    Properties* node = makePath(key);
    // The caller may write through the reference, so the default is copied into the value first;
    // once copied, a non-empty value hides later changes of the default.
    if (node->m_value.empty())
      {
        node->m_value = node->m_default;
      }
    return node->m_value;
  }

  Properties& Properties::getNode(const std::string& key)
  {
    return *makePath(key);
  }

  bool Properties::createNode(const std::string& key)
  {
    if (key.empty() || findNode(key) != nullptr)
      {
        return false;
      }
    makePath(key);
    return true;
  }

  Properties* Properties::removeNode(const char* name)
  {
    if (name == nullptr)
      {
        return nullptr;
      }
    auto it = std::find_if(m_leaf.begin(), m_leaf.end(),
                           [name](const Properties* child) { return child->m_name == name; });
    if (it == m_leaf.end())
      {
        return nullptr;
      }
    Properties* node = *it;
    m_leaf.erase(it);
    rebuildIndex();
    // The caller owns it now; deleting it must not touch this node again.
    node->m_parent = nullptr;
    return node;
  }

  void Properties::unlinkChild(const Properties* child)
  {
    auto it = std::find(m_leaf.begin(), m_leaf.end(), child);
    if (it != m_leaf.end())
      {
        m_leaf.erase(it);
        rebuildIndex();
      }
  }

  void Properties::rebuildIndex()
  {
    m_index.clear();
    // Below 16 children the index stays empty, which tells hasKey to scan m_leaf.
    if (m_leaf.size() < kIndexedFrom)
      {
        return;
      }
    m_index.reserve(m_leaf.size());
    for (Properties* child : m_leaf)
      {
        // emplace keeps an earlier child of the same name: lookups take
        // the first.
        m_index.emplace(child->m_name, child);
      }
  }

  void Properties::clear()
  {
    // Every node below is detached from its parent before it is deleted,
    // so no destructor walks further down: deleting a deep tree takes no
    // more stack than deleting one node.
    std::vector<Properties*> doomed;
    doomed.swap(m_leaf);
    m_index.clear();
    while (!doomed.empty())
      {
        Properties* node = doomed.back();
        doomed.pop_back();
        for (Properties* child : node->m_leaf)
          {
            doomed.push_back(child);
          }
        // Emptied because the children are already in doomed; otherwise the destructor of node
        // would delete them as well.
        node->m_leaf.clear();
        node->m_parent = nullptr;
        delete node;
      }
  }

  // Merges the leaves of prop into this tree; what prop lacks stays. The strings go to the value:
  // a leaf with an empty value and the default 5 sets the value 5 here and leaves the default as
  // it was.
  Properties& Properties::operator<<(const Properties& prop)
  {
    std::vector<std::string> path;
    std::vector<Entry> leaves;
    collectLeaves(prop, path, leaves);
    for (const Entry& leaf : leaves)
      {
        makePath(leaf.path)->m_value = leaf.value.empty() ? leaf.def : leaf.value;
      }
    return *this;
  }

  // ---- helpers ----------------------------------------------------------

  bool Properties::split(const std::string& str, char delim, std::vector<std::string>& value)
  {
    if (str.empty())
      {
        return false;
      }
    std::size_t begin = 0;
    for (std::size_t i = 0; i < str.size(); ++i)
      {
        // An escaped delimiter stays in its name, backslash included: a.b\.c gives a and b\.c. Two
        // delimiters in a row give an empty name between them: a..b gives three names.
        if (str[i] == delim && !isEscaped(str, i))
          {
            value.push_back(str.substr(begin, i - begin));
            begin = i + 1;
          }
      }
    value.push_back(str.substr(begin));
    return true;
  }

  Properties* Properties::_getNode(std::vector<std::string>& keys, std::size_t index,
                                   const Properties* curr)
  {
    // Without this test an empty list of names would return curr itself as found.
    if (index >= keys.size())
      {
        return nullptr;
      }
    for (std::size_t i = index; i < keys.size() && curr != nullptr; ++i)
      {
        curr = curr->hasKey(keys[i].c_str());
      }
    return const_cast<Properties*>(curr);
  }

  void Properties::_propertiyNames(std::vector<std::string>& names, std::string curr_name,
                                   const Properties* curr)
  {
    // The walk reports only nodes below curr, so a leaf must be listed here under the name passed
    // in.
    if (curr->m_leaf.empty())
      {
        names.push_back(curr_name);
        return;
      }
    leafKeys(*curr, curr_name, false, names);
  }

  void Properties::leafKeys(const Properties& start, std::string& key, bool top,
                            std::vector<std::string>& names)
  {
    detail::KeyTrail trail(key, top);
    detail::walkTree(start, [&](const Properties& child, std::size_t depth) {
      const std::string& name = trail.enter(child, depth);
      if (child.m_leaf.empty())
        {
          names.push_back(name);
        }
      return true;
    });
  }

  void Properties::collectLeaves(const Properties& node, std::vector<std::string>& path,
                                 std::vector<Entry>& out)
  {
    const std::size_t base = path.size();
    detail::walkTree(node, [&](const Properties& child, std::size_t depth) {
      // Cuts path back to the parent of child: after a, b, c at depth 3, a node d at depth 2 keeps
      // a and gives a, d.
      path.resize(base + depth - 1);
      path.push_back(child.m_name);
      if (child.m_leaf.empty())
        {
          out.push_back(Entry{path, child.m_value, child.m_default});
        }
      return true;
    });
    path.resize(base);
  }
} // namespace plinth
