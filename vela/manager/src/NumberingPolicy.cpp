/*
 * Numbers objects by their slot in a shared table, where a null entry marks a free slot that the
 * next creation reuses.
 */
#include <vela/detail/NumberingPolicy.h>

#include <plinth/StringUtil.h>

NumberingPolicy::~NumberingPolicy() = default;

std::string DefaultNumberingPolicy::onCreate(void* obj)
{
  int number = 0;
  try
    {
      // Searching for null finds the lowest free slot: after 0, 1 and 2, deleting 1 makes the next
      // number 1.
      number = static_cast<int>(find(nullptr));
      m_objects[static_cast<std::size_t>(number)] = obj;
    }
  catch (ObjectNotFound&)
    {
      m_objects.push_back(obj);
      number = static_cast<int>(m_objects.size() - 1);
    }
  return plinth::otos(number);
}

void DefaultNumberingPolicy::onDelete(void* obj)
{
  // Throws ObjectNotFound for an unregistered object.
  const long int index = find(obj);
  m_objects[static_cast<std::size_t>(index)] = nullptr;
}

long int DefaultNumberingPolicy::find(void* obj)
{
  for (std::size_t i = 0; i < m_objects.size(); ++i)
    {
      if (m_objects[i] == obj)
        {
          return static_cast<long int>(i);
        }
    }
  throw ObjectNotFound();
}
