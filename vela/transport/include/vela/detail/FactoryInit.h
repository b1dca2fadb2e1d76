#ifndef VELA_FACTORYINIT_H
#define VELA_FACTORYINIT_H

#include <vela/Export.h>

extern "C"
{
  /*!
   * Registers the built-in plug-ins of the data path in their process-wide
   * factories. Run by the manager's start-up; a second run changes nothing
   * (a registered name keeps its first entry).
   */
  VELA_API void FactoryInit();
  //! "ring_buffer" in the buffer factory.
  VELA_API void RingBufferFactoryInit();
  //! "default" in the periodic task factory.
  VELA_API void DefaultPeriodicTaskFactoryInit();
}

#endif
