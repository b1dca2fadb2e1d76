#ifndef VELA_PORT_CONNECTORPIECES_H
#define VELA_PORT_CONNECTORPIECES_H

// What the four connectors share: making, configuring and giving back
// their buffer.

#include <vela/ConnectorInfo.h>
#include <vela/ConnectorListener.h>
#include <vela/Logger.h>
#include <vela/detail/BufferBase.h>

#include <omniORB4/CORBA.h>

namespace RTC
{
  namespace connector
  {
    typedef BufferBase<cdrMemoryStream> CdrBuffer;

    //! The buffer named by "buffer_type" (default "ring_buffer", as
    //! written) from the buffer factory; null, logged, for an unknown name.
    CdrBuffer* createBuffer(Logger& logger, ConnectorInfo& info);

    //! Applies the node "buffer"; false, logged with the refused key and
    //! value, when the buffer refuses a setting.
    bool configureBuffer(Logger& logger, CdrBuffer& buffer, ConnectorInfo& info);

    /*!
     * Fires ON_DISCONNECT. It runs in a destructor: an exception from a
     * listener is logged and goes no further, so the pieces are still
     * given back.
     */
    void fireDisconnect(Logger& logger, ConnectorListeners& listeners, const ConnectorInfo& info);

    //! Gives a piece back to its factory (nothing for null); the pointer
    //! becomes null.
    template <class Factory, class Piece>
    void giveBack(Piece*& piece)
    {
      if (piece != nullptr)
        {
          Factory::instance().deleteObject(piece);
          piece = nullptr;
        }
    }
  }
}

#endif
