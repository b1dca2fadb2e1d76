#ifndef PLINTH_PROPERTIESWALK_H
#define PLINTH_PROPERTIESWALK_H

// The one walk over a property tree that every enumeration, copy and
// writer uses: depth first, children in order, on a stack of its own, so
// that a tree as deep as a key has parts takes no call stack.

#include <plinth/Properties.h>

#include <cstddef>
#include <string>
#include <vector>

namespace plinth
{
  namespace detail
  {
    // Calls onChild(child, depth) for every node below root in depth-first
    // order (root's children have depth 1); it returns whether to go below
    // that child. onDone(node, depth) follows once all children of a node
    // that was gone below, and of root itself (depth 0), are done.
    template <class OnChild, class OnDone>
    void walkTree(const Properties& root, OnChild onChild, OnDone onDone)
    {
      struct Frame
      {
        const Properties* node;
        std::size_t next;
      };
      std::vector<Frame> stack{Frame{&root, 0}};
      while (!stack.empty())
        {
          Frame& top = stack.back();
          const std::vector<Properties*>& children = top.node->getLeaf();
          if (top.next == children.size())
            {
              const Properties* done = top.node;
              stack.pop_back();
              onDone(*done, stack.size());
              continue;
            }
          const Properties* child = children[top.next++];
          if (onChild(*child, stack.size()) && !child->getLeaf().empty())
            {
              stack.push_back(Frame{child, 0});
            }
        }
    }

    template <class OnChild>
    void walkTree(const Properties& root, OnChild onChild)
    {
      walkTree(root, onChild, [](const Properties&, std::size_t) {});
    }

    // The dotted key of each node during a walk, kept in one text that
    // grows and shrinks with the walk: a node of depth d costs d, not the
    // d * d of joining a new text at every level.
    class KeyTrail
    {
    public:
      // key holds the start node's key; top leaves out the dot before the
      // names of its own children.
      KeyTrail(std::string& key, bool top) : m_key(key), m_top(top), m_lengths{key.size()} {}

      // The key of child, entered at that depth; it becomes the key of the
      // depth below it.
      const std::string& enter(const Properties& child, std::size_t depth)
      {
        m_key.resize(m_lengths[depth - 1]);
        if (!(m_top && depth == 1))
          {
            m_key += '.';
          }
        m_key += child.getName();
        m_lengths.resize(depth);
        m_lengths.push_back(m_key.size());
        return m_key;
      }

      // The key of the node last entered at that depth.
      const std::string& at(std::size_t depth)
      {
        m_key.resize(m_lengths[depth]);
        return m_key;
      }

    private:
      std::string& m_key;
      bool m_top;
      std::vector<std::size_t> m_lengths;
    };
  } // namespace detail
} // namespace plinth

#endif
