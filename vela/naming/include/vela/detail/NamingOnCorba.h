#ifndef VELA_NAMINGONCORBA_H
#define VELA_NAMINGONCORBA_H

#include <vela/Export.h>
#include <vela/Logger.h>
#include <vela/detail/CorbaNaming.h>
#include <vela/detail/NamingBase.h>

#include <omniORB4/CORBA.h>

#include <string>

namespace RTC
{
  /*!
   * A CORBA naming service reached as "corbaloc::<address>/NameService".
   *
   * Every bind is a forced re-bind: an existing binding is replaced and
   * missing contexts on the way are created, except a binding that holds
   * another object that still answers, which is refused. When
   * "corba.nameservice.replace_endpoint" is on, the references it binds
   * carry the address of the local interface that routes to the name
   * server's host instead of the addresses the ORB published.
   */
  class VELA_API NamingOnCorba : public virtual NamingBase
  {
  public:
    /*!
     * Connects to the name server at address (a host, or host:port);
     * throws std::bad_alloc, as the client does, when it does not answer.
     */
    NamingOnCorba(CORBA::ORB_ptr orb, const char* address);
    //! The same; with replaceEndpoint, bound references carry the local
    //! address that routes to the name server's host
    //! ("corba.nameservice.replace_endpoint", off in the two-argument
    //! form, as the default configuration has it).
    NamingOnCorba(CORBA::ORB_ptr orb, const char* address, bool replaceEndpoint);
    ~NamingOnCorba() override;

    void bindObject(const char* name, const RTObject_impl* rtobj) override;
    void bindObject(const char* name, const Vela::ManagerServant* mgr) override;
    void unbindObject(const char* name) override;
    void unbindObject(const char* name, CORBA::Object_ptr bound) override;
    bool isAlive() override;

  private:
    //! Binds obj under name, its address replaced when configured so;
    //! servant tells the two kinds of object apart in the log.
    void bindReference(const char* name, CORBA::Object_ptr obj, bool servant);
    //! The reference as it is bound: obj, or obj with the local address
    //! toward the name server when configured so.
    CORBA::Object_ptr publishedReference(CORBA::Object_ptr obj, bool servant);
    //! What is bound under name; nil when nothing is.
    CORBA::Object_ptr boundUnder(const char* name);

    Logger m_logger;
    CorbaNaming m_client;
    //! The ORB that stringifies references for the address replacement.
    CORBA::ORB_var m_orb;
    //! Local address toward the name server's host; empty when none was
    //! found.
    std::string m_endpoint;
    bool m_replaceEndpoint;
  };
}

#endif
