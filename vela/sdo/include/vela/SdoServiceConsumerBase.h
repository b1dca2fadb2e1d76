#ifndef VELA_SDOSERVICECONSUMERBASE_H
#define VELA_SDOSERVICECONSUMERBASE_H

#include <vela/Export.h>
#include <vela/idl/SDOPackage.hh>

#include <plinth/Factory.h>

namespace RTC
{
  class RTObject_impl;

  /*!
   * The base of every SDO service consumer type: an object inside a
   * component that uses a service of another party (the profile's
   * service). Modules register consumer types in SdoServiceConsumerFactory
   * under the repository id of the service's interface; a component's
   * SdoServiceAdmin makes, keeps and deletes them.
   */
  class VELA_API SdoServiceConsumerBase
  {
  public:
    virtual ~SdoServiceConsumerBase() {}
    //! Prepares the consumer for the component; false refuses it.
    virtual bool init(RTObject_impl& rtobj, const SDOPackage::ServiceProfile& profile) = 0;
    //! Takes a new profile for the same id.
    virtual bool reinit(const SDOPackage::ServiceProfile& profile) = 0;
    //! The current profile; its id identifies the consumer.
    virtual const SDOPackage::ServiceProfile& getProfile() const = 0;
    //! Releases what the consumer holds; called right before deletion.
    virtual void finalize() = 0;
  };

  //! The process-wide registry of consumer types.
  typedef plinth::GlobalFactory<SdoServiceConsumerBase> SdoServiceConsumerFactory;
}

#endif
