/*
 * Wraps the CORBA naming service: it connects to a server's root context and binds, resolves,
 * lists and removes names there, and converts names between their string and structured forms.
 * String overloads go through toName and then the structured ones. Forced binds try the whole name
 * from the root in one call, and only when the server reports a missing or blocked context do they
 * walk the path component by component, creating contexts as needed. The root context is shared by
 * nearly every operation, so a successful setNameServer, made directly, by init or by the second
 * constructor, has to come first.
 */
#include <vela/detail/CorbaNaming.h>

#include <vela/detail/PeerCalls.h>

#include <functional>
#include <new>

namespace
{
  using CosNaming::NamingContext;

  // What a walk does with the context that holds the last component: bind,
  // re-bind, bind as a context, ...
  using LastStep = std::function<void(CosNaming::NamingContext_ptr, const CosNaming::Name&)>;

  // The characters that separate components, separate id from kind, or start an escape.
  // nameToString and escapedLength both ask here, so the length counted and the text written stay
  // in step.
  bool needsEscape(char c)
  {
    return c == '/' || c == '.' || c == '\\';
  }

  // Length of text once escaped, without a terminator: "a.b" counts 4, because its dot is written
  // with a backslash in front.
  CORBA::ULong escapedLength(const char* text)
  {
    CORBA::ULong len = 0;
    for (const char* p = text; *p != '\0'; ++p)
      {
        len += needsEscape(*p) ? 2 : 1;
      }
    return len;
  }

  // The '.' between id and kind is written unless the kind is empty and the
  // id is not.
  bool writesDot(const CosNaming::NameComponent& c)
  {
    // Id "a" with an empty kind is written "a", id "" with kind "rtc" is ".rtc", and a component
    // with both empty is ".", so that it still leaves a visible mark in the string.
    return c.id.in()[0] == '\0' || c.kind.in()[0] != '\0';
  }

  // Position of the last '.' that no backslash escapes, or npos.
  std::string::size_type lastUnescapedDot(const std::string& piece)
  {
    // The search goes forward, since whether a dot is escaped depends on the backslashes before
    // it. In "a.b.rtc" the result is 3, which makes the id "a.b" and the kind "rtc".
    std::string::size_type dot = std::string::npos;
    for (std::string::size_type i = 0; i < piece.size(); ++i)
      {
        if (piece[i] == '\\')
          {
            ++i; // the escaped character is never a separator
          }
        else if (piece[i] == '.')
          {
            dot = i;
          }
      }
    return dot;
  }

  // Removes the backslash of every escape; a lone backslash at the end
  // stays as it is.
  std::string unescape(const std::string& text)
  {
    std::string out;
    out.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i)
      {
        if (text[i] == '\\' && i + 1 < text.size())
          {
            ++i;
          }
        out += text[i];
      }
    return out;
  }

  // Walks the name from start one component at a time, binding a new
  // context (or resolving the one bound already) for every component but
  // the last, and runs last on the context reached with the last component.
  // Every context on the way, the one that takes the last component
  // included, must be a naming context; the first one that is not stops the
  // walk with CannotProceed, before any operation is invoked on it.
  void walk(RTC::CorbaNaming& naming, CosNaming::NamingContext_ptr start,
            const CosNaming::Name& name, const LastStep& last)
  {
    // For "a/b/c.rtc" the first two turns make or resolve the contexts a and b, and the third runs
    // last on b with the single component "c.rtc".
    const CORBA::ULong n = name.length();
    if (n == 0)
      {
        // An empty name runs nothing: last is not called and no error is raised.
        return;
      }
    // The _var releases what it holds, so it needs a reference of its own; start stays the
    // caller's.
    CosNaming::NamingContext_var current = NamingContext::_duplicate(start);
    for (CORBA::ULong i = 0; i < n; ++i)
      {
        const CORBA::Long index = static_cast<CORBA::Long>(i);
        if (!naming.isNamingContext(current.in()))
          {
            // The exception carries the context reached and the components not yet handled, the
            // current one included, in the same form in which a server reports it.
            throw NamingContext::CannotProceed(current.in(), naming.subName(name, index, -1));
          }
        if (i + 1 == n)
          {
            last(current.in(), naming.subName(name, index, index));
          }
        else
          {
            // The result is nil when the component is bound to something other than a context; the
            // check at the top of the next turn catches that. The assignment also releases the
            // context just left.
            current = naming.bindOrResolveContext(current.in(), naming.subName(name, index, index));
          }
      }
  }

  // The last step is tried with the whole name from the root first; with
  // force, a missing context makes it walk from where the server stopped.
  void forced(RTC::CorbaNaming& naming, const CosNaming::Name& name, bool force,
              const LastStep& last)
  {
    try
      {
        // When all contexts on the path exist, this single call does the whole job. Exceptions
        // other than the two below, such as AlreadyBound from a plain bind, go straight to the
        // caller, with or without force.
        last(naming.getRootContext(), name);
      }
    catch (NamingContext::NotFound&)
      {
        if (!force)
          {
            throw;
          }
        // NotFound gives no context to continue from here, so the walk starts at the root and
        // resolves the contexts that exist already. What the walk itself throws is not caught by
        // the handler below.
        walk(naming, naming.getRootContext(), name, last);
      }
    catch (NamingContext::CannotProceed& e)
      {
        if (!force)
          {
            throw;
          }
        // The server got as far as e.cxt, so only the remaining components are walked. Both belong
        // to the exception, which stays alive until this handler ends.
        walk(naming, e.cxt, e.rest_of_name, last);
      }
  }

  // Destroys a binding iterator when the walk that uses it ends, also by an
  // exception, so that the server can free it.
  class IteratorGuard
  {
  public:
    explicit IteratorGuard(CosNaming::BindingIterator_var& it) : m_it(it) {}
    ~IteratorGuard()
    {
      // The iterator is nil when the first list call already returned every binding.
      if (CORBA::is_nil(m_it))
        {
          return;
        }
      try
        {
          // This is a remote call and may raise; an exception leaving a destructor would end the
          // process, hence the catch-all.
          m_it->destroy();
        }
      catch (...)
        {
          // The server drops it on its own; nothing more to do here.
        }
    }
    IteratorGuard(const IteratorGuard&) = delete;
    IteratorGuard& operator=(const IteratorGuard&) = delete;
  private:
    // A reference to the caller's variable, not a copy, so the guard must be declared after the
    // iterator and go out of scope before it.
    CosNaming::BindingIterator_var& m_it;
  };
}

namespace RTC
{
  // Starts unconnected: the root stays nil, and isAlive returns false, until init or setNameServer
  // succeeds.
  CorbaNaming::CorbaNaming(CORBA::ORB_ptr orb)
    : m_orb(orb),
      m_rootContext(CosNaming::NamingContextExt::_nil()),
      m_bindingListLength(100)
  {
  }

  CorbaNaming::CorbaNaming(CORBA::ORB_ptr orb, const char* name_server)
    : m_orb(CORBA::ORB::_duplicate(orb)),
      m_rootContext(CosNaming::NamingContextExt::_nil()),
      m_bindingListLength(100)
  {
    try
      {
        // Here every failure, a null name_server included, ends up as std::bad_alloc. Calling init
        // or setNameServer directly lets the CORBA exceptions through instead.
        setNameServer(name_server);
      }
    catch (...)
      {
        // Callers treat any failure here as "no connection".
        throw std::bad_alloc();
      }
  }

  CorbaNaming::~CorbaNaming() = default;

  void CorbaNaming::init(const char* name_server)
  {
    setNameServer(name_server);
  }

  // Builds the corbaloc reference, narrows it to a naming context and stores both only at the end,
  // so a throw on the way leaves the previous server and root in use. For "host:2809" the
  // reference is "corbaloc::host:2809/NameService".
  void CorbaNaming::setNameServer(const char* name_server)
  {
    if (name_server == nullptr)
      {
        throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
      }
    std::string ref = std::string("corbaloc::") + name_server + "/NameService";
    CORBA::Object_var obj = m_orb->string_to_object(ref.c_str());
    RTC::PeerCalls::retryOn(obj.in());
    CosNaming::NamingContextExt_var root = CosNaming::NamingContextExt::_narrow(obj.in());
    if (CORBA::is_nil(root))
      {
        // Something is there but is not a NamingContextExt; this reports it with the same
        // exception type the constructor uses.
        throw std::bad_alloc();
      }
    // Every name the manager binds or looks up goes through it, the first
    // perhaps to a name server restarted at the same address.
    RTC::PeerCalls::retryOn(root.in());
    // Only a server that answered replaces the current one.
    m_nameServer = ref;
    // _retn hands the reference over to the member, which releases the root held before.
    m_rootContext = root._retn();
  }

  bool CorbaNaming::isAlive()
  {
    if (CORBA::is_nil(m_rootContext))
      {
        return false;
      }
    try
      {
        // Asks the server itself, so the call can block as long as the ORB's time-outs allow. A
        // server that cannot be reached raises an exception, which counts as not alive.
        return !m_rootContext->_non_existent();
      }
    catch (...)
      {
        return false;
      }
  }

  // Fails with AlreadyBound when the name is taken, force or not: force only creates missing
  // contexts and does not replace a binding. Use rebind to replace one.
  void CorbaNaming::bind(const CosNaming::Name& name, CORBA::Object_ptr obj, bool force)
  {
    forced(*this, name, force, [obj](CosNaming::NamingContext_ptr cxt, const CosNaming::Name& n) {
      cxt->bind(n, obj);
    });
  }

  void CorbaNaming::bindByString(const char* string_name, CORBA::Object_ptr obj, bool force)
  {
    bind(toName(string_name), obj, force);
  }

  void CorbaNaming::rebind(const CosNaming::Name& name, CORBA::Object_ptr obj, bool force)
  {
    forced(*this, name, force, [obj](CosNaming::NamingContext_ptr cxt, const CosNaming::Name& n) {
      cxt->rebind(n, obj);
    });
  }

  void CorbaNaming::rebindByString(const char* string_name, CORBA::Object_ptr obj, bool force)
  {
    rebind(toName(string_name), obj, force);
  }

  // Goes straight to the walk, relative to context instead of the root, and so creates missing
  // contexts without a force flag. It costs several remote calls per component even when the path
  // exists.
  void CorbaNaming::bindRecursive(CosNaming::NamingContext_ptr context, const CosNaming::Name& name,
                                  CORBA::Object_ptr obj)
  {
    walk(*this, context, name,
         [obj](CosNaming::NamingContext_ptr cxt, const CosNaming::Name& n) { cxt->bind(n, obj); });
  }

  void CorbaNaming::rebindRecursive(CosNaming::NamingContext_ptr context,
                                    const CosNaming::Name& name, CORBA::Object_ptr obj)
  {
    walk(*this, context, name, [obj](CosNaming::NamingContext_ptr cxt, const CosNaming::Name& n) {
      cxt->rebind(n, obj);
    });
  }

  void CorbaNaming::bindContext(const CosNaming::Name& name, CosNaming::NamingContext_ptr name_cxt,
                                bool force)
  {
    forced(*this, name, force,
           [name_cxt](CosNaming::NamingContext_ptr cxt, const CosNaming::Name& n) {
             cxt->bind_context(n, name_cxt);
           });
  }

  void CorbaNaming::bindContext(const char* string_name, CosNaming::NamingContext_ptr name_cxt,
                                bool force)
  {
    bindContext(toName(string_name), name_cxt, force);
  }

  void CorbaNaming::rebindContext(const CosNaming::Name& name,
                                  CosNaming::NamingContext_ptr name_cxt, bool force)
  {
    forced(*this, name, force,
           [name_cxt](CosNaming::NamingContext_ptr cxt, const CosNaming::Name& n) {
             // Only the binding changes; the context bound there before is not destroyed and stays
             // on the server.
             cxt->rebind_context(n, name_cxt);
           });
  }

  void CorbaNaming::rebindContext(const char* string_name, CosNaming::NamingContext_ptr name_cxt,
                                  bool force)
  {
    rebindContext(toName(string_name), name_cxt, force);
  }

  void CorbaNaming::bindContextRecursive(CosNaming::NamingContext_ptr context,
                                         const CosNaming::Name& name,
                                         CosNaming::NamingContext_ptr name_cxt)
  {
    walk(*this, context, name,
         [name_cxt](CosNaming::NamingContext_ptr cxt, const CosNaming::Name& n) {
           cxt->bind_context(n, name_cxt);
         });
  }

  void CorbaNaming::rebindContextRecursive(CosNaming::NamingContext_ptr context,
                                           const CosNaming::Name& name,
                                           CosNaming::NamingContext_ptr name_cxt)
  {
    walk(*this, context, name,
         [name_cxt](CosNaming::NamingContext_ptr cxt, const CosNaming::Name& n) {
           cxt->rebind_context(n, name_cxt);
         });
  }

  CORBA::Object_ptr CorbaNaming::resolve(const CosNaming::Name& name)
  {
    return m_rootContext->resolve(name);
  }

  CORBA::Object_ptr CorbaNaming::resolve(const char* string_name)
  {
    return resolve(toName(string_name));
  }

  // Parses the string here with toName, like the const char* form of resolve, instead of using the
  // server's own string operations.
  CORBA::Object_ptr CorbaNaming::resolveStr(const char* string_name)
  {
    return resolve(toName(string_name));
  }

  void CorbaNaming::unbind(const CosNaming::Name& name)
  {
    m_rootContext->unbind(name);
  }

  void CorbaNaming::unbind(const char* string_name)
  {
    unbind(toName(string_name));
  }

  CosNaming::NamingContext_ptr CorbaNaming::newContext()
  {
    return m_rootContext->new_context();
  }

  CosNaming::NamingContext_ptr CorbaNaming::bindNewContext(const CosNaming::Name& name, bool force)
  {
    // With force: a fresh context, bound where the server stopped; it is
    // destroyed again when that binding fails, so that nothing is left
    // behind on the server.
    auto bindFresh = [this](CosNaming::NamingContext_ptr start, const CosNaming::Name& rest) {
      // new_context makes a context that no name leads to, so until the bind succeeds this
      // reference is the only way to destroy it.
      CosNaming::NamingContext_var fresh = newContext();
      try
        {
          bindContextRecursive(start, rest, fresh.in());
        }
      catch (...)
        {
          try
            {
              // A failure to destroy is swallowed so that the rethrow below reports why the bind
              // failed.
              fresh->destroy();
            }
          catch (...)
            {
            }
          throw;
        }
      return fresh._retn();
    };

    try
      {
        // Makes and binds the context in one step on the server, so a failure here leaves nothing
        // to destroy. The reference returned, here or from bindFresh, belongs to the caller.
        return m_rootContext->bind_new_context(name);
      }
    catch (NamingContext::NotFound&)
      {
        if (!force)
          {
            throw;
          }
        return bindFresh(m_rootContext.in(), name);
      }
    catch (NamingContext::CannotProceed& e)
      {
        if (!force)
          {
            throw;
          }
        return bindFresh(e.cxt, e.rest_of_name);
      }
  }

  CosNaming::NamingContext_ptr CorbaNaming::bindNewContext(const char* string_name, bool force)
  {
    return bindNewContext(toName(string_name), force);
  }

  void CorbaNaming::destroy(CosNaming::NamingContext_ptr context)
  {
    context->destroy();
  }

  // Empties context depth first but leaves context itself in place and bound. Bindings come in
  // batches of m_bindingListLength: with 250 entries and a length of 100, list yields 100 and the
  // iterator then 100 and 50.
  void CorbaNaming::destroyRecursive(CosNaming::NamingContext_ptr context)
  {
    CosNaming::BindingList_var bl;
    CosNaming::BindingIterator_var bi;
    list(context, m_bindingListLength, bl, bi);
    IteratorGuard guard(bi);

    for (;;)
      {
        for (CORBA::ULong i = 0; i < bl->length(); ++i)
          {
            const CosNaming::Binding& b = bl[i];
            // Only names bound as contexts are entered. A context that was bound with plain bind
            // is listed as an object, so it is unbound and its contents are left alone.
            if (b.binding_type == CosNaming::ncontext)
              {
                CORBA::Object_var obj = context->resolve(b.binding_name);
                CosNaming::NamingContext_var child = NamingContext::_narrow(obj.in());
                // The order matters: a context must be empty before destroy accepts it, and
                // unbinding it first keeps the parent from naming a destroyed context.
                destroyRecursive(child.in());
                context->unbind(b.binding_name);
                child->destroy();
              }
            else
              {
                context->unbind(b.binding_name);
              }
          }
        // next_n refills bl, so references into the previous batch end here. It returns false once
        // nothing is left.
        if (CORBA::is_nil(bi) || !bi->next_n(m_bindingListLength, bl.out()))
          {
            break;
          }
      }
  }

  void CorbaNaming::clearAll()
  {
    // Removes everything below the root; the root context itself survives and can be bound into
    // again.
    destroyRecursive(m_rootContext.in());
  }

  void CorbaNaming::list(CosNaming::NamingContext_ptr name_cxt, CORBA::ULong how_many,
                         CosNaming::BindingList_var& bl, CosNaming::BindingIterator_var& bi)
  {
    name_cxt->list(how_many, bl.out(), bi.out());
  }

  // The caller owns the returned string and frees it with CORBA::string_free, or lets a String_var
  // do so.
  char* CorbaNaming::toString(const CosNaming::Name& name)
  {
    if (name.length() == 0)
      {
        throw NamingContext::InvalidName();
      }
    // The length has room for one separator per component; the last of these is where nameToString
    // puts the terminator.
    const CORBA::ULong len = getNameLength(name);
    CORBA::String_var text = CORBA::string_alloc(len);
    nameToString(name, text.inout(), len);
    return text._retn();
  }

  // Splits at unescaped slashes first, then each piece at its last unescaped dot, and removes
  // escapes only afterwards, because unescaping earlier would turn escaped characters into
  // separators. The string a\/b.rtc gives one component with id "a/b" and kind "rtc".
  CosNaming::Name CorbaNaming::toName(const char* string_name)
  {
    if (string_name == nullptr || *string_name == '\0')
      {
        throw NamingContext::InvalidName();
      }
    std::vector<std::string> pieces;
    split(string_name, "/", pieces);

    CosNaming::Name name;
    name.length(static_cast<CORBA::ULong>(pieces.size()));
    for (CORBA::ULong i = 0; i < name.length(); ++i)
      {
        const std::string& piece = pieces[i];
        const std::string::size_type dot = lastUnescapedDot(piece);
        if (dot == std::string::npos)
          {
            name[i].id = CORBA::string_dup(unescape(piece).c_str());
            name[i].kind = CORBA::string_dup("");
          }
        else
          {
            name[i].id = CORBA::string_dup(unescape(piece.substr(0, dot)).c_str());
            name[i].kind = CORBA::string_dup(unescape(piece.substr(dot + 1)).c_str());
          }
      }
    return name;
  }

  char* CorbaNaming::toUrl(const char* addr, const char* string_name)
  {
    // The server builds the URL, and string_name goes to it as given, without passing through
    // toName.
    return m_rootContext->to_url(addr, string_name);
  }

  // Returns a reference the caller owns: obj itself when the name was free, otherwise whatever is
  // bound there, which may be a different object.
  CORBA::Object_ptr CorbaNaming::bindOrResolve(CosNaming::NamingContext_ptr context,
                                               const CosNaming::Name& name, CORBA::Object_ptr obj)
  {
    try
      {
        context->bind(name, obj);
        return CORBA::Object::_duplicate(obj);
      }
    catch (NamingContext::AlreadyBound&)
      {
        return context->resolve(name);
      }
  }

  CosNaming::NamingContext_ptr
  CorbaNaming::bindOrResolveContext(CosNaming::NamingContext_ptr context,
                                    const CosNaming::Name& name,
                                    CosNaming::NamingContext_ptr new_context)
  {
    try
      {
        context->bind_context(name, new_context);
        return NamingContext::_duplicate(new_context);
      }
    catch (NamingContext::AlreadyBound&)
      {
        CORBA::Object_var obj = context->resolve(name);
        // Nil when the name holds an object that is not a context. In that case, as whenever the
        // name was taken, new_context stays unbound and is still the caller's to destroy.
        return NamingContext::_narrow(obj.in());
      }
  }

  CosNaming::NamingContext_ptr
  CorbaNaming::bindOrResolveContext(CosNaming::NamingContext_ptr context,
                                    const CosNaming::Name& name)
  {
    // bind_new_context makes the context only when the name is free, so no
    // unbound context is left on the server.
    try
      {
        return context->bind_new_context(name);
      }
    catch (NamingContext::AlreadyBound&)
      {
        CORBA::Object_var obj = context->resolve(name);
        return NamingContext::_narrow(obj.in());
      }
  }

  const char* CorbaNaming::getNameServer()
  {
    return m_nameServer.c_str();
  }

  CosNaming::NamingContext_ptr CorbaNaming::getRootContext()
  {
    // Not duplicated: the caller must not release it, and it is valid only while this object keeps
    // the same root.
    return m_rootContext.in();
  }

  bool CorbaNaming::isNamingContext(CORBA::Object_ptr obj)
  {
    CosNaming::NamingContext_var cxt = NamingContext::_narrow(obj);
    return !CORBA::is_nil(cxt);
  }

  bool CorbaNaming::isNamingContext(const CosNaming::Name& name)
  {
    // An unbound name raises NotFound from resolve instead of giving false.
    CORBA::Object_var obj = resolve(name);
    return isNamingContext(obj.in());
  }

  bool CorbaNaming::isNamingContext(const char* string_name)
  {
    CORBA::Object_var obj = resolve(string_name);
    return isNamingContext(obj.in());
  }

  // Copies the components begin to end, both included. A negative or too large end means the last
  // component, so on three components (1, -1) gives the last two and (1, 1) just the middle one; a
  // begin beyond end gives an empty name.
  CosNaming::Name CorbaNaming::subName(const CosNaming::Name& name, CORBA::Long begin,
                                       CORBA::Long end)
  {
    CosNaming::Name sub;
    const CORBA::Long len = static_cast<CORBA::Long>(name.length());
    if (end < 0 || end >= len)
      {
        end = len - 1;
      }
    if (begin < 0)
      {
        begin = 0;
      }
    if (end < begin)
      {
        return sub;
      }

    sub.length(static_cast<CORBA::ULong>(end - begin + 1));
    for (CORBA::Long i = begin; i <= end; ++i)
      {
        sub[static_cast<CORBA::ULong>(i - begin)] = name[static_cast<CORBA::ULong>(i)];
      }
    return sub;
  }

  // slen is the size of the buffer with the terminator. Text that does not fit is cut without any
  // sign: id "a.b" with kind "rtc" needs 9, and with slen 5 it becomes a\.b alone.
  void CorbaNaming::nameToString(const CosNaming::Name& name, char* string_name, CORBA::ULong slen)
  {
    CORBA::ULong pos = 0;
    auto put = [&](char c) {
      if (pos < slen)
        {
          string_name[pos++] = c;
        }
    };
    auto putEscaped = [&](const char* text) {
      for (const char* p = text; *p != '\0'; ++p)
        {
          if (needsEscape(*p))
            {
              put('\\');
            }
          put(*p);
        }
    };
    for (CORBA::ULong i = 0; i < name.length(); ++i)
      {
        putEscaped(name[i].id.in());
        if (writesDot(name[i]))
          {
            put('.');
          }
        putEscaped(name[i].kind.in());
        put('/');
      }
    // The terminator takes the place of the last separator.
    string_name[pos > 0 ? pos - 1 : 0] = '\0';
  }

  // Adds up exactly what nameToString writes, one separator per component included. Id "a.b" with
  // kind "rtc" gives 4 + 1 + 3 + 1 = 9, that is 8 characters of text and the terminator. A change
  // to the format has to be made in both.
  CORBA::ULong CorbaNaming::getNameLength(const CosNaming::Name& name)
  {
    CORBA::ULong len = 0;
    for (CORBA::ULong i = 0; i < name.length(); ++i)
      {
        len += escapedLength(name[i].id.in());
        len += writesDot(name[i]) ? 1 : 0;
        len += escapedLength(name[i].kind.in());
        len += 1; // the separator
      }
    return len;
  }

  // Appends to results without clearing it, and returns its total size. One leading delimiter is
  // skipped and empty pieces between delimiters are dropped, so "/a//b" gives "a" and "b". Pieces
  // keep their backslashes, which toName still needs to find the dot.
  unsigned int CorbaNaming::split(const std::string& input, const std::string& delimiter,
                                  std::vector<std::string>& results)
  {
    if (delimiter.empty())
      {
        results.push_back(input);
        return static_cast<unsigned int>(results.size());
      }
    // A delimiter escaped by an odd run of backslashes does not split.
    auto escaped = [&](std::string::size_type at, std::string::size_type from) {
      std::string::size_type n = 0;
      while (at > from && input[at - 1] == '\\')
        {
          --at;
          ++n;
        }
      // Pairs of backslashes stand for literal ones, so only an odd one out escapes the delimiter:
      // a\/b stays one piece, while a\\/b splits after the second backslash.
      return n % 2 == 1;
    };

    std::string::size_type splitPoint = 0;
    if (input.compare(0, delimiter.size(), delimiter) == 0)
      {
        splitPoint = delimiter.size();
      }
    std::string::size_type search = splitPoint;
    for (;;)
      {
        const std::string::size_type found = input.find(delimiter, search);
        if (found == std::string::npos)
          {
            results.push_back(input.substr(splitPoint));
            break;
          }
        search = found + delimiter.size();
        if (escaped(found, splitPoint))
          {
            // splitPoint stays where it is, so the piece goes on past the escaped delimiter while
            // the search resumes behind it.
            continue;
          }
        if (found > splitPoint)
          {
            results.push_back(input.substr(splitPoint, found - splitPoint));
          }
        splitPoint = search;
      }
    return static_cast<unsigned int>(results.size());
  }
}
