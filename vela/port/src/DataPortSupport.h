#ifndef VELA_PORT_DATAPORTSUPPORT_H
#define VELA_PORT_DATAPORTSUPPORT_H

// What the two data-port bases share: the port-type entries of the
// profile, the first steps of init, the offered transport types, the
// property view of one connection, its byte order, and making a
// transport piece from its factory.

#include <vela/ConnectorInfo.h>
#include <vela/Logger.h>
#include <vela/OrbAccess.h>
#include <vela/idl/RTC.hh>

#include <plinth/Mutex.h>
#include <plinth/Properties.h>

#include <memory>
#include <string>
#include <vector>

namespace RTC
{
  namespace dataport
  {
    //! Lists "port.port_type" and "dataport.data_type" in the profile.
    void describe(PortProfile& profile, const char* port_type, const char* data_type);

    /*!
     * Merges node into own and appends every key of own to the profile's
     * properties (under profileMutex).
     */
    void mergeProperties(plinth::Mutex& profileMutex, PortProfile& profile, plinth::Properties& own,
                         const plinth::Properties& node);

    //! The "connection_limit" of own (default -1); a value that is not a
    //! number is logged and gives -1.
    int connectionLimit(Logger& logger, const plinth::Properties& own);

    /*!
     * The types of available that own's key allows: all of them when the
     * key is absent or "all" (the stored value is normalised in place),
     * else those named in its comma-separated list; ascending.
     */
    std::vector<std::string> allowedTypes(Logger& logger, plinth::Properties& own, const char* key,
                                          std::vector<std::string> available,
                                          const char* allowed_log);

    //! own overlaid with the profile's keys below "dataport" and then with
    //! those below "dataport.<side>" (side "inport" or "outport").
    plinth::Properties connectionProperties(const plinth::Properties& own,
                                            const ConnectorProfile& cprof, const char* side);

    //! Adds "dataport.serializer.cdr.endian" = "little,big" to a profile
    //! that has no such entry.
    void offerByteOrders(Logger& logger, ConnectorProfile& cprof);

    //! prop["dataflow_type"] trimmed and lower-cased.
    std::string dataflowType(const plinth::Properties& prop);

    //! The connection as its connectors describe it.
    ConnectorInfo connectorInfo(const ConnectorProfile& cprof, const plinth::Properties& prop);

    //! How a port tells which types of one transport factory it offers.
    struct OfferTexts
    {
      const char* trace;     // "initConsumers()"
      const char* key;       // "consumer_types"
      const char* available; // "available InPortConsumer: %s"
      Logger::LogLevel available_level;
      const char* allowed;   // "allowed consumers: %s"
      const char* flow;      // "push"
      const char* supported; // "dataflow_type push is supported"
      Logger::LogLevel supported_level;
    };

    /*!
     * The types of Factory that own's key allows (see allowedTypes); when
     * there are any, append(key, value) lists the flow under
     * "dataport.dataflow_type" and the types under "dataport.interface_type".
     */
    template <class Factory, class Append>
    std::vector<std::string> offerTypes(Logger& logger, plinth::Properties& own,
                                        const OfferTexts& texts, Append append);

    //! The texts of one kind of transport piece in the logs.
    struct PieceTexts
    {
      const char* none_found;      // "no consumer found"
      const char* creation_failed; // "consumer creation failed"
      const char* created;         // "consumer created"
      const char* node;            // "consumer"
      const char* bind_failed;     // "interface subscription failed."
    };

    /*!
     * Makes the piece named by prop["interface_type"] from Factory when the
     * port offers that type, hands it the port's ORB access (when the port
     * has one; else the piece uses the process's), initialises it with
     * prop's node and binds it to the profile (bind returns false to
     * refuse; the piece then goes back to the factory). Null, logged, when
     * any step fails.
     */
    template <class Factory, class Piece, class Bind>
    Piece* makePiece(Logger& logger, plinth::Properties& prop,
                     const std::vector<std::string>& offered, const PieceTexts& texts,
                     std::shared_ptr<OrbAccess> orb, Bind bind);
  }
}

#include "DataPortSupport.inl"

#endif
