/*
 * Pins down a tree of named nodes addressed by dotted keys, in which a node holds both a value and
 * a default. Setters create the path they need, while lookups through const access leave the tree
 * as it was. Copying and merging carry over leaves, so text stored on inner nodes below the source
 * is dropped. A parent owns its children until removeNode hands one to the caller or a delete
 * unlinks it. The last tests repeat these operations on a chain 100,000 levels deep and on a node
 * with 40 children, where recursion or a stale index would show.
 */
#include <plinth/Properties.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
  using plinth::Properties;
  using Strings = std::vector<std::string>;

  // Lists direct children only, in stored order; propertyNames, in contrast, gives full keys of
  // leaves.
  std::vector<std::string> childNames(const Properties& node)
  {
    std::vector<std::string> names;
    for (const Properties* child : node.getLeaf())
      {
        names.emplace_back(child->getName());
      }
    return names;
  }

  TEST(Properties, EffectiveValueIsTheValueElseTheDefault)
  {
    Properties p;
    p.setDefault("both", "def");
    p.setProperty("both", "val");
    p.setDefault("default_only", "def");
    p.setProperty("value_only", "val");
    p.createNode("neither");

    struct Case
    {
      std::string key, effective, def;
    };
    // The key "both.below" lies under an existing leaf and reads as empty: a node does not pass
    // its value or default down.
    const Case cases[] = {
      {"both", "val", "def"},    {"default_only", "def", "def"},
      {"value_only", "val", ""}, {"neither", "", ""},
      {"missing", "", ""},       {"both.below", "", ""},
    };
    const std::string fallback = "fallback";
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.effective, p.getProperty(c.key));
        // The cast selects the const subscript. The other one creates missing nodes and would
        // spoil the check after the loop.
        EXPECT_EQ(c.effective, static_cast<const Properties&>(p)[c.key]);
        EXPECT_EQ(c.def, p.getDefault(c.key));
        const std::string& read = p.getProperty(c.key, fallback);
        if (c.effective.empty())
          {
            // The addresses are compared because the fallback itself comes back by reference, not
            // a copy. A caller must keep it alive as long as the result is used.
            EXPECT_EQ(&fallback, &read);
          }
        else
          {
            EXPECT_EQ(c.effective, read);
          }
      }
    // Reading never creates a node.
    EXPECT_EQ(nullptr, p.findNode("missing"));
  }

  // The two setters differ: setProperty returns the value it replaced, so "" and then "1", while
  // setDefault returns the default just stored.
  TEST(Properties, SettersReturnWhatTheyShould)
  {
    Properties p;
    EXPECT_EQ("", p.setProperty("k", "1"));
    EXPECT_EQ("1", p.setProperty("k", "2"));
    EXPECT_EQ("2", p.getProperty("k"));
    EXPECT_EQ("d", p.setDefault("k", "d"));
    EXPECT_EQ("d", p.setDefault("k", "d"));
    EXPECT_EQ("2", p.getProperty("k"));
    EXPECT_EQ("d", p.getDefault("k"));
  }

  TEST(Properties, DottedKeyCreatesThePath)
  {
    Properties p;
    p.setProperty("exec_cxt.periodic.rate", "1000");
    EXPECT_EQ((Strings{"exec_cxt.periodic.rate"}), p.propertyNames());
    // Only leaves count: the path made three nodes, yet the size is 1.
    EXPECT_EQ(1, p.size());
    for (const char* inner : {"exec_cxt", "exec_cxt.periodic"})
      {
        Properties* node = p.findNode(inner);
        ASSERT_NE(nullptr, node) << inner;
        EXPECT_EQ("", p.getProperty(inner));
        EXPECT_EQ("", p.getDefault(inner));
      }
    Properties* periodic = p.findNode("exec_cxt.periodic");
    EXPECT_STREQ("periodic", periodic->getName());
    EXPECT_EQ("1000", periodic->getProperty("rate"));
    EXPECT_EQ(periodic, p.findNode("exec_cxt")->hasKey("periodic"));
  }

  TEST(Properties, KeySplitting)
  {
    struct Case
    {
      std::string key;
      Strings path; // names from the root down
    };
    // A dot separates unless an odd number of backslashes stands before it. In the last key three
    // stand before the first dot, which stays in the name, and none before the second, which
    // splits. Backslashes are kept in the names, so joining the parts gives the original key
    // again.
    const Case cases[] = {
      {"x..y", {"x", "", "y"}}, {".a", {"", "a"}},           {"a.", {"a", ""}},
      {"a\\.b", {"a\\.b"}},     {"a\\\\.b", {"a\\\\", "b"}}, {"a\\\\\\.b.c", {"a\\\\\\.b", "c"}},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.key);
        Properties p;
        p.setProperty(c.key, "v");
        EXPECT_EQ((Strings{c.key}), p.propertyNames());
        EXPECT_EQ("v", p.getProperty(c.key));
        const Properties* node = &p;
        for (const std::string& name : c.path)
          {
            // One child per level is expected, so a part split too often or dropped shows at the
            // level where it happens.
            ASSERT_EQ((Strings{name}), childNames(*node));
            node = node->getLeaf().front();
          }
        EXPECT_TRUE(node->getLeaf().empty());
      }
  }

  TEST(Properties, EmptyKeyAndSingleLevelLookups)
  {
    Properties p("root", "own");
    // The empty key means the node itself for getNode and for the value and default calls, but
    // findNode finds nothing and createNode refuses.
    EXPECT_EQ(nullptr, p.findNode(""));
    EXPECT_EQ(&p, &p.getNode(""));
    EXPECT_FALSE(p.createNode(""));
    EXPECT_EQ("own", p.getProperty(""));

    EXPECT_EQ("own", p.setProperty("", "mine"));
    p.setDefault("", "fallback");
    EXPECT_EQ("mine", p.getProperty(""));
    EXPECT_EQ("fallback", p.getDefault(""));
    EXPECT_EQ(0, p.size());

    p.setProperty("a.b", "1");
    // hasKey compares its argument with the names of direct children and does not split it. That
    // is why the escaped name, which is a single part, is found below.
    EXPECT_EQ(nullptr, p.hasKey("a.b"));
    EXPECT_NE(nullptr, p.hasKey("a"));
    p.setProperty("a\\.b", "2");
    EXPECT_EQ("2", p.hasKey("a\\.b")->getProperty(""));
  }

  TEST(Properties, CreateAndGetNode)
  {
    Properties p;
    p.setProperty("a.b", "keep");
    // The result tells whether something new was made. An existing leaf or inner node gives false
    // and keeps its content.
    EXPECT_FALSE(p.createNode("a.b"));
    EXPECT_EQ("keep", p.getProperty("a.b"));
    EXPECT_FALSE(p.createNode("a"));

    EXPECT_TRUE(p.createNode("x.y.z"));
    EXPECT_NE(nullptr, p.findNode("x.y.z"));
    EXPECT_EQ("", p.getProperty("x.y"));
    EXPECT_EQ((Strings{"a.b", "x.y.z"}), p.propertyNames());

    // getNode makes a missing path and returns the node in the tree, so a second call gives the
    // same address.
    Properties& made = p.getNode("m.n");
    EXPECT_EQ(&made, p.findNode("m.n"));
    EXPECT_EQ(&made, &p.getNode("m.n"));
  }

  TEST(Properties, SubscriptStoresTheEffectiveValue)
  {
    Properties p;
    p.setDefault("rate", "1000");
    // The subscript has to return something writable, so it first stores the effective value, here
    // the default "1000", as the value. Writing through the reference then changes the value and
    // leaves the default alone.
    std::string& rate = p["rate"];
    EXPECT_EQ("1000", rate);
    rate = "500";
    EXPECT_EQ("500", p.getProperty("rate"));
    EXPECT_EQ("1000", p.getDefault("rate"));

    p["new.key"] = "v";
    EXPECT_EQ("v", p.getProperty("new.key"));
    // Even a plain read through this subscript creates the node, as the next check shows.
    EXPECT_EQ("", p["another"]);
    EXPECT_NE(nullptr, p.findNode("another"));
  }

  TEST(Properties, LeafKeysInCreationOrder)
  {
    Properties p;
    p.setProperty("b.y", "1");
    p.setProperty("a", "2");
    p.setProperty("b.x.deep", "3");
    p.setProperty("b", "inner value");
    p.createNode("c");
    // The walk goes depth first with children in creation order. Since b was made first, b.x.deep
    // comes before a although it was set later. The value given to b itself neither moves it nor
    // makes it a leaf.
    EXPECT_EQ((Strings{"b.y", "b.x.deep", "a", "c"}), p.propertyNames());
    EXPECT_EQ(4, p.size());
    // Keys are relative to the node asked, and a leaf does not list itself.
    EXPECT_EQ((Strings{"y", "x.deep"}), p.findNode("b")->propertyNames());
    EXPECT_TRUE(p.findNode("c")->propertyNames().empty());
  }

  TEST(Properties, CopyTakesLeavesOnly)
  {
    Properties src("name", "rootval");
    src.setDefault("", "rootdef");
    src.setProperty("a", "inner");
    src.setDefault("a", "innerdef");
    src.setProperty("a.b", "1");
    src.setDefault("a.b", "d1");
    src.setDefault("c", "d2");
    src.createNode("e");

    // The copied node keeps its own name, value and default. Below it only leaves carry text, so
    // "a" exists in the copy merely as the path to a.b and reads as empty, while the empty leaf e
    // is still listed.
    Properties copy(src);
    EXPECT_STREQ("name", copy.getName());
    EXPECT_EQ("rootval", copy.getProperty(""));
    EXPECT_EQ("rootdef", copy.getDefault(""));
    EXPECT_EQ(src.propertyNames(), copy.propertyNames());
    EXPECT_EQ("1", copy.getProperty("a.b"));
    EXPECT_EQ("d1", copy.getDefault("a.b"));
    EXPECT_EQ("d2", copy.getProperty("c"));
    EXPECT_EQ("d2", copy.getDefault("c"));
    EXPECT_EQ("", copy.getProperty("a"));
    EXPECT_EQ("", copy.getDefault("a"));

    // Deep: changing the copy leaves the source alone.
    copy.setProperty("a.b", "changed");
    EXPECT_EQ("1", src.getProperty("a.b"));
  }

  TEST(Properties, AssignmentReplacesChildrenAndKeepsTheParent)
  {
    Properties root;
    root.setProperty("slot.old", "x");
    Properties* slot = root.findNode("slot");

    Properties src("renamed", "v");
    src.setProperty("new.leaf", "1");
    *slot = src;
    // Assignment changes the node in place: its address and its position under the parent stay,
    // while name, value and children come from the source.
    EXPECT_EQ(slot, root.getLeaf().front());
    EXPECT_STREQ("renamed", slot->getName());
    EXPECT_EQ((Strings{"new.leaf"}), slot->propertyNames());
    EXPECT_EQ((Strings{"renamed.new.leaf"}), root.propertyNames());
    // The copied node still belongs to the tree: deleting it unlinks it.
    delete slot;
    EXPECT_EQ(0, root.size());
  }

  TEST(Properties, AssignmentWithinOneTree)
  {
    Properties self;
    self.setProperty("a.b", "1");
    self = self;
    EXPECT_EQ("1", self.getProperty("a.b"));

    // A subtree assigned to its own root.
    Properties up;
    up.setProperty("a.b", "1");
    up.setProperty("c", "2");
    // The source lies inside the destination, so its content must be copied before the old
    // children are deleted; otherwise the copy would read freed nodes.
    up = *up.findNode("a");
    EXPECT_EQ((Strings{"b"}), up.propertyNames());
    EXPECT_EQ("1", up.getProperty("b"));

    // A root assigned to one of its own nodes.
    Properties down("a");
    down.setProperty("a.b", "1");
    // The root is also called a, so this node keeps its name. Its child b gives way to a copy of
    // the whole tree as it stood before, a.b, and the key becomes a.a.b. Copying while the tree
    // grows would never end.
    Properties* a = down.findNode("a");
    *a = down;
    EXPECT_EQ((Strings{"a.a.b"}), down.propertyNames());
    EXPECT_EQ("1", down.getProperty("a.a.b"));
  }

  TEST(Properties, MergeSetsEffectiveValuesOfLeaves)
  {
    Properties target;
    target.setDefault("kept_default", "td");
    target.setProperty("overwritten", "old");
    target.setProperty("untouched", "u");
    target.setDefault("empty_both", "td2");
    target.setProperty("empty_both", "was");

    Properties other;
    other.setProperty("overwritten", "new");
    other.setDefault("kept_default", "od");
    other.setDefault("from_default", "d");
    // A leaf with neither value nor default still takes part in the merge and blanks the target's
    // value.
    other.createNode("empty_both");
    other.setProperty("inner", "not merged");
    other.setProperty("inner.leaf", "x");

    target << other;
    EXPECT_EQ("new", target.getProperty("overwritten"));
    EXPECT_EQ("u", target.getProperty("untouched"));
    // The default of other arrives as a value, "od", and hides the target's own default "td",
    // which remains stored.
    EXPECT_EQ("od", target.getProperty("kept_default"));
    EXPECT_EQ("td", target.getDefault("kept_default"));
    EXPECT_EQ("d", target.getProperty("from_default"));
    EXPECT_EQ("", target.getDefault("from_default"));
    // The empty value of other replaces what was there; the target's own
    // default shows through again.
    EXPECT_EQ("td2", target.getProperty("empty_both"));
    EXPECT_EQ("x", target.getProperty("inner.leaf"));
    // The value on other's inner node is left behind; only its leaf is merged.
    EXPECT_EQ("", target.getProperty("inner"));
  }

  TEST(Properties, MergeIntoItselfOrFromItsOwnSubtree)
  {
    Properties p;
    p.setDefault("a.a", "d");
    p.setProperty("a.b", "1");
    p << p;
    EXPECT_EQ((Strings{"a.a", "a.b"}), p.propertyNames());
    EXPECT_EQ("d", p.getProperty("a.a"));

    // The leaves of the subtree are a with "d" and b with "1", relative to it. The first becomes
    // the value of the existing inner node a, which adds no key; the second becomes a new leaf b
    // at the end.
    p << *p.findNode("a");
    EXPECT_EQ((Strings{"a.a", "a.b", "b"}), p.propertyNames());
    EXPECT_EQ("d", p.getProperty("a"));
    EXPECT_EQ("1", p.getProperty("b"));
  }

  TEST(Properties, SpecificationTable)
  {
    // Strings alternate between key and default, blanks around both are trimmed, and an empty key
    // or a null pointer ends the table.
    const char* const table[] = {
      " key.one \t", "\t value one ", "key.two", "2", "key.three", "3", "", "ignored", nullptr,
    };
    struct Case
    {
      // Counts strings, not pairs.
      long num;
      Strings keys;
    };
    // With 3, the key at index 2 lies within the count and is taken, though its default sits at
    // index 3. Counts beyond the table do no harm because the empty key at index 6 stops the
    // reading first.
    const Case cases[] = {
      {4, {"key.one", "key.two"}},
      {3, {"key.one", "key.two"}},
      {2, {"key.one"}},
      {0, {}},
      {2147483647L, {"key.one", "key.two", "key.three"}},
      {100, {"key.one", "key.two", "key.three"}},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.num);
        Properties p(table, c.num);
        EXPECT_EQ(c.keys, p.propertyNames());
      }

    Properties p(table);
    EXPECT_EQ("value one", p.getProperty("key.one"));
    EXPECT_EQ("value one", p.getDefault("key.one"));
    // A table sets defaults, never values.
    p.setDefault("key.one", "changed");
    EXPECT_EQ("changed", p.getProperty("key.one"));
    p.setProperty("key.two", "set");
    // Applying the table again restores its defaults but leaves the value set on key.two in force.
    p.setDefaults(table);
    EXPECT_EQ("set", p.getProperty("key.two"));

    const char* const early_end[] = {"a", "1", "", "x", "b", "2", nullptr};
    // The empty key ends the table, so the later pair b is not reached.
    EXPECT_EQ((Strings{"a"}), Properties(early_end).propertyNames());
  }

  TEST(Properties, MapConstructorSetsDefaultsInKeyOrder)
  {
    std::map<std::string, std::string> m{{"z", "26"}, {"a.b", "1"}};
    Properties p(m);
    // A map iterates in key order, so a.b comes first although z was listed first.
    EXPECT_EQ((Strings{"a.b", "z"}), p.propertyNames());
    EXPECT_EQ("26", p.getDefault("z"));
    EXPECT_EQ("26", p.getProperty("z"));
  }

  TEST(Properties, DeletingANodeUnlinksItFromItsParent)
  {
    Properties p;
    p.setProperty("a.x", "1");
    p.setProperty("a.y", "2");
    p.setProperty("b", "3");
    delete p.findNode("a.x");
    EXPECT_EQ((Strings{"a.y", "b"}), p.propertyNames());
    // Deleting an inner node takes its remaining leaf a.y with it.
    delete p.findNode("a");
    EXPECT_EQ((Strings{"b"}), p.propertyNames());
    // Removing what is not there gives null, so the result must be tested before use.
    EXPECT_EQ(nullptr, p.removeNode("a"));
    EXPECT_EQ(nullptr, p.removeNode("b.c"));
  }

  TEST(Properties, RemovedNodeBelongsToTheCaller)
  {
    Properties p;
    p.setProperty("a.x", "1");
    p.setProperty("b", "2");
    // removeNode only detaches the node; the caller has to delete it, here through the unique_ptr.
    std::unique_ptr<Properties> removed(p.removeNode("a"));
    ASSERT_NE(nullptr, removed);
    EXPECT_EQ("1", removed->getProperty("x"));
    EXPECT_EQ((Strings{"b"}), p.propertyNames());

    // A new sibling of the same name survives the removed node's deletion.
    p.setProperty("a", "new");
    // Deletion must not look for itself by name in the former parent, or it would unlink the new
    // node a.
    removed.reset();
    EXPECT_EQ((Strings{"b", "a"}), p.propertyNames());
    EXPECT_EQ("new", p.getProperty("a"));

    // The removed node may outlive its former parent.
    auto parent = std::make_unique<Properties>();
    parent->setProperty("c.d", "1");
    removed.reset(parent->removeNode("c"));
    parent.reset();
    EXPECT_EQ("1", removed->getProperty("d"));
    // The former parent is already gone, so the node must have dropped its link to it when it was
    // removed; deleting it would otherwise reach into freed memory.
    removed.reset();
  }

  TEST(Properties, ClearKeepsTheNodeItself)
  {
    Properties p("name", "value");
    p.setDefault("", "def");
    p.setProperty("a.b", "1");
    p.setProperty("c", "2");
    // Everything below the node goes, while its own name, value and default stay.
    p.clear();
    EXPECT_EQ(0, p.size());
    EXPECT_TRUE(p.getLeaf().empty());
    EXPECT_STREQ("name", p.getName());
    EXPECT_EQ("value", p.getProperty(""));
    EXPECT_EQ("def", p.getDefault(""));
  }

  // A key of 100,000 parts: every walk over the tree must run without
  // recursion (each level would take a stack frame) and without building a
  // new text per level (the cost would grow with the square of the depth).
  TEST(Properties, DeepTreeFromOneKey)
  {
    const int depth = 100000;
    std::string key("n");
    for (int i = 1; i < depth; ++i)
      {
        key += ".n";
      }
    auto tree = std::make_unique<Properties>();
    tree->setProperty(key, "leaf");
    tree->setDefault("x", "y");
    EXPECT_EQ(Strings({key, "x"}), tree->propertyNames());
    EXPECT_EQ(2, tree->size());
    ASSERT_NE(nullptr, tree->findNode(key));
    EXPECT_EQ("leaf", tree->getProperty(key));
    EXPECT_FALSE(tree->createNode(key));
    // This lengthens the chain by one level, which turns the former leaf into an inner node that
    // still holds "leaf".
    EXPECT_TRUE(tree->createNode(key + ".m"));

    Properties copy(*tree);
    EXPECT_EQ(Strings({key + ".m", "x"}), copy.propertyNames());
    EXPECT_EQ("y", copy.getDefault("x"));

    Properties merged;
    merged << copy;
    merged << *tree->findNode("n");
    // Merging from node n drops the leading "n.", two characters, so a second leaf appears one
    // level higher in the same chain. It precedes x because the chain was created before x.
    EXPECT_EQ(Strings({key + ".m", key.substr(2) + ".m", "x"}), merged.propertyNames());

    Properties assigned("a", "b");
    assigned.setProperty("old", "1");
    assigned = *tree;
    EXPECT_EQ(tree->propertyNames(), assigned.propertyNames());
    assigned = *assigned.findNode("n");
    // The tree's key has 100,000 parts "n" and one "m". Moving up one level leaves 99,999 "n" and
    // the "m", so 100,000 letters and 99,999 dots: 199,999 characters.
    EXPECT_EQ(2 * depth - 1, static_cast<int>(assigned.propertyNames()[0].size()));

    tree->setProperty("n.n", "inner");
    std::ostringstream listed;
    tree->list(listed);
    // Inner nodes with a value are listed too, deeper ones first along the chain, so n.n comes
    // last. Its line has 11 characters; in the check below, 7 is the length of ": leaf" with its
    // line end. Comparing only the ends keeps the check independent of the rest of the listing.
    EXPECT_EQ("n.n: inner\n", listed.str().substr(listed.str().size() - 11));
    EXPECT_EQ(key + ": leaf\n", listed.str().substr(0, key.size() + 7));

    // Deleting an inner node deletes the chain below it.
    delete tree->findNode("n.n");
    // With the chain below it gone, n has no children left and counts as a leaf.
    EXPECT_EQ(Strings({"n", "x"}), tree->propertyNames());
    tree.reset();
  }

  // Lookups among many children go through an index of names: it must
  // follow every change of the children and still give the first child of
  // a name.
  TEST(Properties, WideNodeLookupsFollowEveryChange)
  {
    Properties p;
    Strings expected;
    for (int i = 0; i < 40; ++i)
      {
        const std::string name = "k" + std::to_string(i);
        p.setProperty(name + ".v", std::to_string(i));
        expected.push_back(name + ".v");
      }
    EXPECT_EQ(expected, p.propertyNames());
    EXPECT_EQ("39", p.getProperty("k39.v"));
    // A name that was never added must miss in the index as well.
    EXPECT_EQ(nullptr, p.hasKey("k40"));

    // The removed node stays alive here, so the lookup below must fail because the index was
    // updated, not because the node is gone.
    std::unique_ptr<Properties> removed(p.removeNode("k5"));
    ASSERT_NE(nullptr, removed);
    EXPECT_EQ(nullptr, p.hasKey("k5"));
    delete p.findNode("k6");
    EXPECT_EQ(nullptr, p.findNode("k6.v"));
    EXPECT_EQ("7", p.getProperty("k7.v"));
    p.setProperty("k6", "again");
    // A name added again after deletion is a new node at the end of the children and not in its
    // old place.
    EXPECT_EQ(p.getLeaf().back(), p.hasKey("k6"));

    // Renaming a child by assignment to its later sibling's name: lookups
    // take the earlier one.
    Properties renamed("k9", "");
    renamed.setProperty("w", "renamed");
    *p.hasKey("k8") = renamed;
    // Two children are now called k9. The renamed one stands earlier and is the only one with a w
    // below it, so finding this value shows that the first was taken.
    EXPECT_EQ("renamed", p.getProperty("k9.w"));
    EXPECT_EQ(nullptr, p.hasKey("k8"));

    Properties copy(p);
    // The copy keeps both nodes of the same name in order, so its lookups choose the same one.
    EXPECT_EQ("renamed", copy.getProperty("k9.w"));
    EXPECT_EQ("39", copy.getProperty("k39.v"));
    p.clear();
    // clear has to empty the index along with the children, or this lookup would return a deleted
    // node.
    EXPECT_EQ(nullptr, p.hasKey("k39"));
    p.setProperty("k39", "x");
    EXPECT_EQ("x", p.getProperty("k39"));
  }
} // namespace
