#ifndef VELA_CORBANAMING_H
#define VELA_CORBANAMING_H

#include <vela/Export.h>

#include <omniORB4/CORBA.h>
#include <omniORB4/Naming.hh>

#include <string>
#include <vector>

namespace RTC
{
  // Client of one CORBA naming service.
  //
  // Holds the root context of one name server, reached through
  // "corbaloc::<address>/NameService", and adds to the standard interface
  // what the framework and its tools need: binding under compound names
  // with the missing intermediate contexts created on request ("force"),
  // emptying a context tree, and a string form of names.
  //
  // The string form writes each component as id '.' kind and joins the
  // components with '/'. The '.' is left out when the kind is empty and the
  // id is not (a component with neither is written "."). Inside id and kind
  // '/', '.' and '\' are escaped with '\'; reading undoes the escapes, so
  // every name survives toString followed by toName. When reading, the last
  // unescaped '.' of a component separates id and kind, so that dots inside
  // a host name ("pc1.lab.host_cxt") stay in the id.
  //
  // Intermediate contexts created on request are bound as naming contexts,
  // so the server resolves compound names through them and lists them as
  // contexts. Contexts given to the bind...Context operations are bound as
  // contexts as well.
  //
  // CORBA system exceptions of the remote calls reach the caller unless an
  // operation says otherwise; NotFound, CannotProceed, InvalidName and
  // AlreadyBound are those of CosNaming::NamingContext.
  //
  // No lock: one caller at a time uses an instance. Nothing is cached but
  // the root context; every operation goes to the server.
  class VELA_API CorbaNaming
  {
  public:
    // No name server yet; contacts nothing. Takes over the given ORB
    // reference: the caller hands over a reference of its own, which is
    // released with this object.
    explicit CorbaNaming(CORBA::ORB_ptr orb);
    // Connects to the name server at the address (a host, or host:port).
    // Keeps a duplicate of the ORB reference. Any failure (an address the
    // ORB cannot read, a server that does not answer, a reference that is
    // no naming context) is raised as std::bad_alloc.
    CorbaNaming(CORBA::ORB_ptr orb, const char* name_server);
    virtual ~CorbaNaming();

    // Moves the client to the name server at the address, replacing the
    // root context. The ORB's exceptions reach the caller; a reference that
    // is no naming context raises std::bad_alloc.
    void init(const char* name_server);

    // True when the root context answers that it exists. Never raises: any
    // failure, or having no server at all, means not alive.
    bool isAlive();

    // Bind (or re-bind) an object under a name relative to the root. With
    // force, a missing context on the way (NotFound, CannotProceed) is
    // created and the binding is made; without force those exceptions
    // reach the caller.
    void bind(const CosNaming::Name& name, CORBA::Object_ptr obj, bool force);
    void bindByString(const char* string_name, CORBA::Object_ptr obj, bool force);
    void rebind(const CosNaming::Name& name, CORBA::Object_ptr obj, bool force);
    void rebindByString(const char* string_name, CORBA::Object_ptr obj, bool force);

    // Walk the name one component at a time from the start context,
    // creating missing intermediate contexts, and bind (re-bind) the object
    // under the last component. A component on the way that is bound to
    // something other than a naming context stops the walk before anything
    // is invoked on it: CannotProceed with a nil context and the components
    // after that one. An empty name does nothing.
    void bindRecursive(CosNaming::NamingContext_ptr context, const CosNaming::Name& name,
                       CORBA::Object_ptr obj);
    void rebindRecursive(CosNaming::NamingContext_ptr context, const CosNaming::Name& name,
                         CORBA::Object_ptr obj);

    // The same for a naming context, bound as a context.
    void bindContext(const CosNaming::Name& name, CosNaming::NamingContext_ptr name_cxt,
                     bool force);
    void bindContext(const char* string_name, CosNaming::NamingContext_ptr name_cxt, bool force);
    void rebindContext(const CosNaming::Name& name, CosNaming::NamingContext_ptr name_cxt,
                       bool force);
    void rebindContext(const char* string_name, CosNaming::NamingContext_ptr name_cxt, bool force);
    void bindContextRecursive(CosNaming::NamingContext_ptr context, const CosNaming::Name& name,
                              CosNaming::NamingContext_ptr name_cxt);
    void rebindContextRecursive(CosNaming::NamingContext_ptr context, const CosNaming::Name& name,
                                CosNaming::NamingContext_ptr name_cxt);

    // The object bound under the name (the caller's reference).
    CORBA::Object_ptr resolve(const CosNaming::Name& name);
    CORBA::Object_ptr resolve(const char* string_name);
    // resolve by string, parsed with toName.
    CORBA::Object_ptr resolveStr(const char* string_name);

    void unbind(const CosNaming::Name& name);
    void unbind(const char* string_name);

    // A new context on the root's server, bound nowhere (caller's).
    CosNaming::NamingContext_ptr newContext();
    // A new context bound under the name (caller's). With force the
    // missing parents are created first.
    CosNaming::NamingContext_ptr bindNewContext(const CosNaming::Name& name, bool force);
    CosNaming::NamingContext_ptr bindNewContext(const char* string_name, bool force);

    // The context's own destroy (it must be empty).
    void destroy(CosNaming::NamingContext_ptr context);
    // Empties the context: unbinds every binding, depth first, and
    // destroys every context bound below it as a context. The context
    // itself stays. Stops at the first failure.
    void destroyRecursive(CosNaming::NamingContext_ptr context);
    // destroyRecursive of the root context.
    void clearAll();

    // The context's list with how_many, filling both holders.
    void list(CosNaming::NamingContext_ptr name_cxt, CORBA::ULong how_many,
              CosNaming::BindingList_var& bl, CosNaming::BindingIterator_var& bi);

    // The string form of a name, as a CORBA string the caller frees. An
    // empty name raises InvalidName.
    char* toString(const CosNaming::Name& name);
    // Parses the string form. A null or empty text raises InvalidName;
    // every other text gives a name of at least one component.
    CosNaming::Name toName(const char* string_name);
    // The root context's to_url (a CORBA string the caller frees).
    char* toUrl(const char* addr, const char* string_name);

    // Binds the object under the name in the context; when the name is
    // bound already, resolves it instead. The result is the caller's
    // reference in both cases.
    CORBA::Object_ptr bindOrResolve(CosNaming::NamingContext_ptr context,
                                    const CosNaming::Name& name, CORBA::Object_ptr obj);
    // Binds the new context as a context under the name; when the name is
    // bound already, resolves it. The result (caller's) is nil when the
    // object found there is no naming context.
    CosNaming::NamingContext_ptr bindOrResolveContext(CosNaming::NamingContext_ptr context,
                                                      const CosNaming::Name& name,
                                                      CosNaming::NamingContext_ptr new_context);
    // The same with a context created on the server for the purpose.
    CosNaming::NamingContext_ptr bindOrResolveContext(CosNaming::NamingContext_ptr context,
                                                      const CosNaming::Name& name);

    // "corbaloc::<address>/NameService", or empty when no server is set.
    // Owned by this object.
    const char* getNameServer();
    // The root context, owned by this object (nil when no server is set).
    CosNaming::NamingContext_ptr getRootContext();

    bool isNamingContext(CORBA::Object_ptr obj);
    bool isNamingContext(const CosNaming::Name& name);
    bool isNamingContext(const char* string_name);

    // Components begin to end, both included; a negative end stands for the
    // last one. Empty when end < begin. Indexes outside the name are
    // brought inside it.
    CosNaming::Name subName(const CosNaming::Name& name, CORBA::Long begin, CORBA::Long end);

  protected:
    // Writes the string form into a buffer of at least getNameLength(name)
    // + 1 characters; writes no more than slen + 1 characters.
    void nameToString(const CosNaming::Name& name, char* string_name, CORBA::ULong slen);
    // Characters of the escaped components with one separator after each
    // (the last separator's place holds the terminator).
    CORBA::ULong getNameLength(const CosNaming::Name& name);
    // Appends the pieces of input between unescaped delimiters to results
    // and returns its size. One leading delimiter is skipped; consecutive
    // delimiters give no empty piece; the rest after the last delimiter is
    // always appended, empty or not. Escapes stay in the pieces.
    unsigned int split(const std::string& input, const std::string& delimiter,
                       std::vector<std::string>& results);

  private:
    void setNameServer(const char* name_server);

    // The ORB that reads reference texts.
    CORBA::ORB_var m_orb;
    // "corbaloc::<address>/NameService"; empty until a server is set.
    std::string m_nameServer;
    // Root context of the name server; nil until a server is set.
    CosNaming::NamingContextExt_var m_rootContext;
    // How many bindings one list or next_n call fetches while emptying.
    CORBA::ULong m_bindingListLength;
  };
}

#endif
