#ifndef VELA_SDOSERVICEPROVIDERBASE_H
#define VELA_SDOSERVICEPROVIDERBASE_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/ServantLifetime.h>
#include <vela/idl/SDOPackage.hh>

#include <plinth/Factory.h>

#include <chrono>
#include <functional>
#include <utility>

namespace RTC
{
  class RTObject_impl;

  /*!
   * The base of every SDO service provider type: a servant of
   * SDOPackage::SDOService that a component offers. Modules register
   * provider types in SdoServiceProviderFactory under the repository id of
   * the service's interface; a component's SdoServiceAdmin makes, keeps and
   * deletes them.
   */
  class VELA_API SdoServiceProviderBase : public virtual POA_SDOPackage::SDOService
  {
  public:
    ~SdoServiceProviderBase() override {}
    //! Prepares the provider for the component with that profile.
    virtual bool init(RTObject_impl& rtobj, const SDOPackage::ServiceProfile& profile) = 0;
    //! Takes a new profile.
    virtual bool reinit(const SDOPackage::ServiceProfile& profile) = 0;
    //! The current profile; its id identifies the provider.
    virtual const SDOPackage::ServiceProfile& getProfile() const = 0;
    /*!
     * Releases what the provider holds; called right before the provider
     * is deleted, by which time it must no longer be active in its POA.
     */
    virtual void finalize() = 0;

    //! Count the POA's hold on the servant (see ServantLifetime).
    void _add_ref() override { m_lifetime.add(); }
    void _remove_ref() override { m_lifetime.remove(); }

    /*!
     * The admin's end of the provider, after finalize: deactivated by that
     * POA and id (nil/null: only waited for) and deleted by free once no
     * request runs in it; past the bound (logged) free runs when the last
     * request ends. Without wait (the admin going with its component,
     * possibly inside the POA's destruction) nothing is waited for: free
     * runs at once or when the POA lets go. True when freed at once.
     */
    bool releaseServant(PortableServer::POA_ptr poa, const PortableServer::ObjectId* id,
                        Logger& logger, bool wait, std::function<void()> free)
    {
      return wait ? m_lifetime.release(poa, id, logger, "SDO service provider", std::move(free))
                  : m_lifetime.drop(poa, id, logger, "SDO service provider", std::move(free));
    }

  private:
    ServantLifetime m_lifetime{wait_bounds::kServant};
  };

  //! The process-wide registry of provider types.
  typedef plinth::GlobalFactory<SdoServiceProviderBase> SdoServiceProviderFactory;
}

#endif
