#ifndef VELA_DATAFLOWCOMPONENTBASE_H
#define VELA_DATAFLOWCOMPONENTBASE_H

#include <vela/Export.h>
#include <vela/RTObject.h>

namespace RTC
{
  class Manager;

  /*!
   * The base of an application's data-flow component: the component
   * servant made with the manager. The component class overrides the
   * callbacks (onInitialize, onExecute, ...), adds its ports and binds its
   * parameters in onInitialize; everything else comes from RTObject_impl.
   */
  class VELA_API DataFlowComponentBase : public RTObject_impl
  {
  public:
    explicit DataFlowComponentBase(Manager* manager);
    //! A component of another host than the manager (see ComponentHost).
    explicit DataFlowComponentBase(ComponentHost& host);
    ~DataFlowComponentBase() override;
    //! Does nothing.
    void init();
  };
}

#endif
