#ifndef VELA_SDOSERVICEPROVIDERBASE_H
#define VELA_SDOSERVICEPROVIDERBASE_H

#include <vela/Export.h>
#include <vela/idl/SDOPackage.hh>

#include <plinth/Factory.h>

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
  };

  //! The process-wide registry of provider types.
  typedef plinth::GlobalFactory<SdoServiceProviderBase> SdoServiceProviderFactory;
}

#endif
