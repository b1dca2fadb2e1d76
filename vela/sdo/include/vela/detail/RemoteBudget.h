#ifndef VELA_DETAIL_REMOTEBUDGET_H
#define VELA_DETAIL_REMOTEBUDGET_H

#include <vela/Export.h>

#include <array>
#include <cstddef>
#include <mutex>

namespace RTC
{
  /*!
   * What one component keeps for remote callers, in bytes, across the
   * collections they grow over many calls: its configuration sets (their
   * stored cost), its SDO service consumers' profiles, its device profile
   * and the references of the organizations it lists. Each collection has
   * bounds of its own; together they may not pass kTotal, whichever grows
   * last, so that a component costs a bounded amount however its
   * collections are filled. Growth past it is refused and changes nothing;
   * shrinking is always taken.
   *
   * Locks: m_mutex guards the parts; it is a leaf, taken under the
   * callers' own locks (the configuration lock, the consumer lock, the
   * device-profile and organization locks) and never held across a call.
   */
  class VELA_API RemoteBudget
  {
  public:
    enum Part
    {
      ConfigurationSets,
      ServiceConsumers,
      DeviceProfile,
      Organizations,
      kParts
    };
    //! The most one component keeps for remote callers (2 MiB).
    static constexpr std::size_t kTotal = 2u << 20;

    //! The part takes bytes from now on when the parts together stay
    //! within kTotal, or when it does not grow; false, nothing changed,
    //! otherwise.
    bool resize(Part part, std::size_t bytes);
    //! resize to what the part takes now and bytes more.
    bool grow(Part part, std::size_t bytes);
    //! The part takes bytes less (never below nothing).
    void shrink(Part part, std::size_t bytes);
    //! The part takes bytes from now on, within kTotal or not: what a
    //! collection was found to take after a change.
    void record(Part part, std::size_t bytes);
    //! What the parts take together.
    std::size_t total() const;

  private:
    mutable std::mutex m_mutex;
    std::array<std::size_t, kParts> m_parts{};
  };
}

#endif
