#ifndef VELA_MANAGER_COMPONENTTEARDOWN_H
#define VELA_MANAGER_COMPONENTTEARDOWN_H

namespace RTC
{
  class RTObject_impl;

  /*!
   * Takes down what a component that never finished its life cycle still
   * holds, before its factory gives it back: its ports, the contexts made
   * for it and its activation in the POA. A component whose exit ran to
   * its end holds none of these any more; for it nothing happens.
   * Never throws.
   */
  void takeDownComponent(RTObject_impl* comp);
}

#endif
