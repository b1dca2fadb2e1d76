#ifndef VELA_COMPONENT_H
#define VELA_COMPONENT_H

// The one header a component needs: the data-flow component base with its
// configuration parameters (bindParameter), typed data ports over the
// basic, extended and interface data types, service ports with their
// consumers, the factory templates and the manager its module init
// function registers them with, logging, and VELA_API for that init
// function.

#include <vela/CorbaConsumer.h>
#include <vela/CorbaPort.h>
#include <vela/DataFlowComponentBase.h>
#include <vela/Export.h>
#include <vela/Factory.h>
#include <vela/InPort.h>
#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/OutPort.h>
#include <vela/idl/BasicDataType.hh>
#include <vela/idl/ExtendedDataTypes.hh>
#include <vela/idl/InterfaceDataTypes.hh>

#include <plinth/Properties.h>
#include <plinth/StringUtil.h>

#endif
