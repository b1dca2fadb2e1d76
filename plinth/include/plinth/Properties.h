#ifndef PLINTH_PROPERTIES_H
#define PLINTH_PROPERTIES_H

// The configuration container of the framework: a tree of named nodes, each
// with a value and a default value, addressed by dotted keys such as
// "exec_cxt.periodic.rate". Reads give the effective value (the value, or
// the default value when the value is empty). Enumeration, copying and
// merging work on leaf keys.
//
// A tree has no lock: callers that share one between threads serialise
// every access themselves. References returned by the read operations stay
// valid while the node they refer to is neither changed nor deleted.

#include <plinth/Export.h>

#include <cstddef>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace plinth
{
  class PLINTH_API Properties
  {
  public:
    // An empty root.
    Properties();
    // A root node with that name and value. Null pointers read as empty.
    explicit Properties(const char* name, const char* value = "");

    // A root holding the defaults of a table of C strings: key, value, key,
    // value, ... ended by an empty key; num counts strings, not pairs.
    explicit Properties(const char* const defaults[], long num = 2147483647L);

    // A root holding every entry of the map as a default value.
    explicit Properties(const std::map<std::string, std::string>& defaults);

    // Deep copy of the leaf keys; the copy is a root.
    Properties(const Properties& prop);

    // Replaces this node's children, name, value and default value with a
    // deep copy of the other node's; the parent link stays.
    Properties& operator=(const Properties& prop);

    // Deletes the subtree and takes this node out of its parent's children.
    virtual ~Properties();

    // ---- reading ------------------------------------------------------
    // An empty key names this node.

    // The effective value of the key; the empty text when no node has it.
    const std::string& getProperty(const std::string& key) const;
    // The effective value, or def itself when that is empty (the reference
    // then refers to the caller's argument).
    const std::string& getProperty(const std::string& key, const std::string& def) const;
    // The default value alone.
    const std::string& getDefault(const std::string& key) const;
    const std::string& operator[](const std::string& key) const;

    // The node of the key, or null; an empty key names no node here.
    Properties* findNode(const std::string& key) const;
    // The first direct child of exactly that name; dots are not split.
    Properties* hasKey(const char* name) const;

    // The leaf keys below this node, depth first in creation order.
    std::vector<std::string> propertyNames() const;
    int size() const;

    const std::vector<Properties*>& getLeaf() const { return m_leaf; }
    const char* getName() const { return m_name.c_str(); }

    // ---- writing --------------------------------------------------------

    // Sets the value, creating the path; returns the value it replaced.
    std::string setProperty(const std::string& key, const std::string& value);
    // Sets the default value, creating the path; returns value.
    std::string setDefault(const std::string& key, const std::string& value);
    // Reads a specification table (see the table constructor); keys and
    // values are trimmed of blanks.
    void setDefaults(const char* const defaults[], long num = 2147483647L);

    // Creates the key's node when missing, makes its effective value its
    // value and returns a reference to that value.
    std::string& operator[](const std::string& key);

    // The key's node, created when missing; an empty key gives this node.
    Properties& getNode(const std::string& key);
    // False for an empty key or an existing node; otherwise creates it.
    bool createNode(const std::string& key);
    // Takes the first direct child of that name out of the tree and hands
    // it to the caller, who deletes it; null when there is none.
    Properties* removeNode(const char* name);
    // Deletes every node below this one; name and values stay.
    void clear();

    // Merges: every leaf key of prop gets prop's effective value here as
    // its value. Default values here are untouched.
    Properties& operator<<(const Properties& prop);

    // ---- text form --------------------------------------------------------

    // Reads "key: value" lines (also "key=value" and "key value"), with
    // comments, continuation lines and backslash escapes, and sets values.
    void load(std::istream& inStream);
    // Writes "# header", then one "key: value" line per node with a value.
    void store(std::ostream& out, const std::string& header) const;
    void save(std::ostream& out, const std::string& header) const;
    // Writes the "key: value" lines alone.
    void list(std::ostream& out) const;

  protected:
    static bool split(const std::string& str, char delim, std::vector<std::string>& value);
    static Properties* _getNode(std::vector<std::string>& keys, std::size_t index,
                                const Properties* curr);
    static void _propertiyNames(std::vector<std::string>& names, std::string curr_name,
                                const Properties* curr);

    static void splitKeyValue(const std::string& str, std::string& key, std::string& value);
    static void _store(std::ostream& out, std::string curr_name, const Properties* curr);
    static std::ostream& _dump(std::ostream& out, const Properties& curr, int index);
    static std::string indent(int index);

  private:
    struct Entry;
    const Properties* lookup(const std::string& key) const;
    Properties* makePath(const std::vector<std::string>& names);
    Properties* makePath(const std::string& key);
    // The first child of exactly that name, created when there is none.
    Properties* makeChild(const std::string& name);
    void unlinkChild(const Properties* child);
    void rebuildIndex();
    void setLoadedLine(const std::string& line);
    static void storeNode(std::ostream& out, const std::string& key, bool top,
                          const Properties* curr);
    // Appends the key of every leaf below start, in order. key holds
    // start's key; top leaves out the dot before the names of start's own
    // children.
    static void leafKeys(const Properties& start, std::string& key, bool top,
                         std::vector<std::string>& names);
    static void collectLeaves(const Properties& node, std::vector<std::string>& path,
                              std::vector<Entry>& out);

    friend PLINTH_API std::ostream& operator<<(std::ostream& lhs, const Properties& rhs);

    std::string m_name;
    std::string m_value;
    std::string m_default;
    Properties* m_parent{nullptr};
    // Owned children in creation order.
    std::vector<Properties*> m_leaf;
    // The first child of each name, once there are so many children that
    // searching them one by one would make building a wide tree cost the
    // square of its width. Changed only by writing operations, so that
    // readers sharing a tree never write to it.
    std::unordered_map<std::string, Properties*> m_index;
    // What a read returns by reference when no node has the key.
    std::string m_empty;
  };

  // Writes the tree as an indented outline of "- name" lines, leaves ending
  // in ": " and their effective value.
  PLINTH_API std::ostream& operator<<(std::ostream& lhs, const Properties& rhs);
} // namespace plinth

#endif
