/*
 * Keeps a byte count for each part of a component and holds resize() and grow() to one common
 * limit, kTotal, under a single mutex.
 */
#include <vela/detail/RemoteBudget.h>

#include <algorithm>
#include <numeric>

namespace RTC
{
  namespace
  {
    std::size_t sum(const std::array<std::size_t, RemoteBudget::kParts>& parts)
    {
      return std::accumulate(parts.begin(), parts.end(), std::size_t(0));
    }
  }

  bool RemoteBudget::resize(Part part, std::size_t bytes)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t now = m_parts[part];
    // With a sum of 100, a part going from 30 to 50 is tested as 120. Shrinking always passes.
    if (bytes > now && sum(m_parts) - now + bytes > kTotal)
      {
        return false;
      }
    m_parts[part] = bytes;
    return true;
  }

  bool RemoteBudget::grow(Part part, std::size_t bytes)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Testing bytes alone first keeps the addition from wrapping.
    if (bytes > kTotal || sum(m_parts) + bytes > kTotal)
      {
        return false;
      }
    m_parts[part] += bytes;
    return true;
  }

  void RemoteBudget::shrink(Part part, std::size_t bytes)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taking 25 from 10 leaves 0.
    m_parts[part] -= std::min(m_parts[part], bytes);
  }

  void RemoteBudget::record(Part part, std::size_t bytes)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sets the count without testing the limit.
    m_parts[part] = bytes;
  }

  std::size_t RemoteBudget::total() const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return sum(m_parts);
  }
}
