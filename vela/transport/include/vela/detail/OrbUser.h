#ifndef VELA_DETAIL_ORBUSER_H
#define VELA_DETAIL_ORBUSER_H

#include <vela/Export.h>
#include <vela/OrbAccess.h>

#include <memory>

namespace RTC
{
  /*!
   * The ORB access of a transport piece (provider or consumer): the port
   * that makes the piece hands it its own with setOrbAccess before init;
   * a piece handed none (made by other code) uses OrbAccess::process().
   *
   * The piece shares the access, so the access lives as long as the piece
   * does. It is set on the thread that makes the piece, before the piece
   * is given to its connector, and not changed afterwards: the threads
   * that use the piece later see it through the connector's hand-over.
   */
  class VELA_API OrbUser
  {
  public:
    void setOrbAccess(std::shared_ptr<OrbAccess> access) { m_orbAccess = std::move(access); }

  protected:
    //! The access handed in, else the process's.
    OrbAccess& orbAccess() const { return m_orbAccess ? *m_orbAccess : OrbAccess::process(); }

  private:
    std::shared_ptr<OrbAccess> m_orbAccess;
  };
}

#endif
