// The component servant's execution contexts: the contexts that own it
// (ids 0 ...) and the foreign contexts it takes part in (ids 1000 ...), the
// context operations of RTC::LightweightRTObject and the convenience
// operations over a context id.

#include <vela/RTObject.h>

#include <vela/CORBA_SeqUtil.h>

namespace RTC
{
  namespace
  {
    //! The reference as a context service, nil when it is none (or cannot
    //! be asked).
    ExecutionContextService_ptr asService(ExecutionContext_ptr exec_context)
    {
      // Narrowing may have to ask the object itself for its type, so an unreachable context can
      // raise a system exception here. Turning that into nil lets attach_context and bindContext
      // handle "not a service" and "not reachable" with one check and answer -1 for both.
      try
        {
          return ExecutionContextService::_narrow(exec_context);
        }
      catch (const CORBA::SystemException&)
        {
          return ExecutionContextService::_nil();
        }
    }

    //! Stores the context in the first free slot, or appends it; returns
    //! the slot.
    CORBA::ULong store(ExecutionContextServiceList& list, ExecutionContextService_ptr ecs)
    {
      // The caller must hold m_contextsMutex: the search and the write have to be one step, or two
      // threads could pick the same slot.
      const CORBA::ULong len = list.length();
      for (CORBA::ULong i = 0; i < len; ++i)
        {
          // A slot's position is the base of the context's id, so a freed slot is reused and the
          // other entries never move. With [A, nil, C] the new context takes slot 1; with [A, B]
          // it is appended and the old length, 2, is its slot.
          if (CORBA::is_nil(list[i]))
            {
              list[i] = ExecutionContextService::_duplicate(ecs);
              return i;
            }
        }
      CORBA_SeqUtil::push_back(list, ExecutionContextService::_duplicate(ecs));
      return len;
    }
  }

  // ---- function objects ------------------------------------------------------------

  RTObject_impl::deactivate_comps::deactivate_comps(LightweightRTObject_ptr comp, bool stop)
    : m_comp(::RTC::LightweightRTObject::_duplicate(comp)),
      m_stop(stop)
  {
  }

  // Made to be applied to one context of a list at a time. Nil slots and contexts whose object is
  // gone are skipped; for the rest the component is deactivated first and the context is stopped
  // afterwards, only when m_stop is set. The results of both calls are ignored.
  void RTObject_impl::deactivate_comps::operator()(ExecutionContextService_ptr ec)
  {
    if (CORBA::is_nil(ec) || ec->_non_existent())
      {
        return;
      }
    ec->deactivate_component(m_comp.in());
    if (m_stop)
      {
        ec->stop();
      }
  }

  // The predicate get_context_handle searches with. An entry that is nil, cannot be narrowed or
  // throws counts as "no match", so one dead context does not end the search for a later one.
  bool RTObject_impl::ec_find::operator()(ExecutionContextService_ptr ecs) const
  {
    try
      {
        if (CORBA::is_nil(ecs))
          {
            return false;
          }
        ExecutionContext_var ec = ExecutionContext::_narrow(ecs);
        if (CORBA::is_nil(ec))
          {
            return false;
          }
        return m_ec->_is_equivalent(ec);
      }
    catch (...)
      {
        return false;
      }
  }

  // Nil slots are left out, so a position in the copied list need not be the context's id: owned
  // slots [A, nil, C] give [A, C], where C stands at 1 but keeps id 2. Use get_context_handle to
  // get an id.
  void RTObject_impl::ec_copy::operator()(ExecutionContextService_ptr ecs)
  {
    if (!CORBA::is_nil(ecs))
      {
        CORBA_SeqUtil::push_back(m_eclist, ExecutionContext::_duplicate(ecs));
      }
  }

  // ---- RTC::LightweightRTObject -------------------------------------------------------

  CORBA::Boolean RTObject_impl::is_alive(ExecutionContext_ptr exec_context)
  {
    RTC_TRACE(m_logger, "is_alive()");
    if (CORBA::is_nil(exec_context))
      {
        return false;
      }
    // Both lists are copied under the lock and compared after it is released, so the mutex is not
    // held while references are compared. The answer describes the lists as they were at the copy.
    ExecutionContextServiceList owned;
    ExecutionContextServiceList participating;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      owned = m_ownedContexts;
      participating = m_participatingContexts;
    }
    for (CORBA::ULong i = 0; i < owned.length(); ++i)
      {
        if (!CORBA::is_nil(owned[i]) && exec_context->_is_equivalent(owned[i]))
          {
            return true;
          }
      }
    for (CORBA::ULong i = 0; i < participating.length(); ++i)
      {
        if (!CORBA::is_nil(participating[i]) && exec_context->_is_equivalent(participating[i]))
          {
            return true;
          }
      }
    return false;
  }

  // Puts a foreign context into the participating list and answers its id, 1000 plus the slot: the
  // first one gets 1000, one stored in slot 2 gets 1002. A nil or non-service reference gives -1.
  // Duplicates are not looked for, so a context attached twice holds two ids.
  ExecutionContextHandle_t RTObject_impl::attach_context(ExecutionContext_ptr exec_context)
  {
    RTC_TRACE(m_logger, "attach_context()");
    ExecutionContextService_var ecs = asService(exec_context);
    if (CORBA::is_nil(ecs))
      {
        return -1;
      }
    ExecutionContextHandle_t id;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      id =
        ECOTHER_OFFSET + static_cast<ExecutionContextHandle_t>(store(m_participatingContexts, ecs));
    }
    // Called after the lock's block has ended: std::mutex is not recursive, and a listener that
    // asks for the context through get_context would otherwise block on its own thread.
    onAttachExecutionContext(id);
    return id;
  }

  ReturnCode_t RTObject_impl::detach_context(ExecutionContextHandle_t exec_handle)
  {
    RTC_TRACE(m_logger, "detach_context(%d)", static_cast<int>(exec_handle));
    // Owned ids (0 to 999) and negative ones are refused here, which also keeps the subtraction
    // below from going negative.
    if (exec_handle < ECOTHER_OFFSET)
      {
        return BAD_PARAMETER;
      }
    const CORBA::ULong index = static_cast<CORBA::ULong>(exec_handle - ECOTHER_OFFSET);
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      if (index >= m_participatingContexts.length() ||
          CORBA::is_nil(m_participatingContexts[index]))
        {
          return BAD_PARAMETER;
        }
      // The slot is emptied, not removed, because removal would shift the later contexts and
      // change their ids. After detaching 1001, the context at 1002 is still 1002, a second detach
      // of 1001 gives BAD_PARAMETER, and the next attach may hand 1001 out again.
      m_participatingContexts[index] = ExecutionContextService::_nil();
    }
    onDetachExecutionContext(exec_handle);
    return RTC_OK;
  }

  // The id alone selects the list: from 1000 up it is the participating one, below that the owned
  // one. An unknown id or an emptied slot gives nil. The result is a duplicate that the caller
  // must release, which is why the methods below keep it in a _var.
  ExecutionContext_ptr RTObject_impl::get_context(ExecutionContextHandle_t exec_handle)
  {
    RTC_TRACE(m_logger, "get_context(%d)", static_cast<int>(exec_handle));
    std::lock_guard<std::mutex> guard(m_contextsMutex);
    if (exec_handle >= ECOTHER_OFFSET)
      {
        const CORBA::ULong index = static_cast<CORBA::ULong>(exec_handle - ECOTHER_OFFSET);
        if (index >= m_participatingContexts.length() ||
            CORBA::is_nil(m_participatingContexts[index]))
          {
            return ExecutionContext::_nil();
          }
        return ExecutionContext::_duplicate(m_participatingContexts[index]);
      }
    // A negative id, read as unsigned, lies past the end.
    const CORBA::ULong index = static_cast<CORBA::ULong>(exec_handle);
    // With two owned contexts, id 1 is found and id 2 gives nil.
    if (index >= m_ownedContexts.length())
      {
        return ExecutionContext::_nil();
      }
    return ExecutionContext::_duplicate(m_ownedContexts[index]);
  }

  ExecutionContextList* RTObject_impl::get_owned_contexts()
  {
    RTC_TRACE(m_logger, "get_owned_context()");
    // The _var frees the list if copying throws; _retn then passes ownership to the caller.
    ExecutionContextList_var list = new ExecutionContextList();
    std::lock_guard<std::mutex> guard(m_contextsMutex);
    CORBA_SeqUtil::for_each(m_ownedContexts, ec_copy(list.inout()));
    return list._retn();
  }

  ExecutionContextList* RTObject_impl::get_participating_contexts()
  {
    RTC_TRACE(m_logger, "get_participating_contexts()");
    ExecutionContextList_var list = new ExecutionContextList();
    std::lock_guard<std::mutex> guard(m_contextsMutex);
    CORBA_SeqUtil::for_each(m_participatingContexts, ec_copy(list.inout()));
    return list._retn();
  }

  ExecutionContextHandle_t RTObject_impl::get_context_handle(ExecutionContext_ptr cxt)
  {
    RTC_TRACE(m_logger, "get_context_handle()");
    ExecutionContextServiceList owned;
    ExecutionContextServiceList participating;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      owned = m_ownedContexts;
      participating = m_participatingContexts;
    }
    // The owned list is searched first, so a context present in both lists is reported with its
    // owned id. Position 2 in the participating list becomes 1002; no match in either gives -1.
    CORBA::Long index = CORBA_SeqUtil::find(owned, ec_find(cxt));
    if (index >= 0)
      {
        return static_cast<ExecutionContextHandle_t>(index);
      }
    index = CORBA_SeqUtil::find(participating, ec_find(cxt));
    if (index >= 0)
      {
        return ECOTHER_OFFSET + static_cast<ExecutionContextHandle_t>(index);
      }
    return -1;
  }

  // ---- binding and convenience ---------------------------------------------------------

  RTObject_ptr RTObject_impl::contextOwnerRef() const
  {
    // The reference is lent, not duplicated, just as getObjRef returns it.
    return getObjRef();
  }

  // Entry point for a context that binds its owner. makeOwnContext checks afterwards that the
  // owned list is no longer empty, so a binding has to end up here or in bindContext.
  ExecutionContextHandle_t RTObject_impl::bindOwnedContext(ExecutionContext_ptr ec)
  {
    return bindContext(ec);
  }

  ExecutionContextHandle_t RTObject_impl::bindContext(ExecutionContext_ptr exec_context)
  {
    RTC_TRACE(m_logger, "bindContext()");
    ExecutionContextService_var ecs = asService(exec_context);
    if (CORBA::is_nil(ecs))
      {
        return -1;
      }
    ExecutionContextHandle_t id;
    {
      std::lock_guard<std::mutex> guard(m_contextsMutex);
      // An owned id must stay below the foreign ids.
      const CORBA::ULong len = m_ownedContexts.length();
      // Looks for an empty slot first, because store would reuse it without making the list
      // longer. The check and the store share one lock, so no other binding can take the slot in
      // between.
      bool freeSlot = false;
      for (CORBA::ULong i = 0; i < len && !freeSlot; ++i)
        {
          freeSlot = CORBA::is_nil(m_ownedContexts[i]);
        }
      // With 1000 filled slots the next id would be 1000, which get_context reads as the first
      // foreign context. A full-length list with an empty slot still accepts a binding.
      if (!freeSlot && len >= static_cast<CORBA::ULong>(ECOTHER_OFFSET))
        {
          RTC_ERROR(m_logger, "bindContext(): no owned context id left.");
          return -1;
        }
      id = static_cast<ExecutionContextHandle_t>(store(m_ownedContexts, ecs));
    }
    onAttachExecutionContext(id);
    return id;
  }

  ExecutionContext_ptr RTObject_impl::getExecutionContext(ExecutionContextHandle_t ec_id)
  {
    return get_context(ec_id);
  }

  // An id with no context gives a rate of 0.0, as there is no return code to report it with.
  double RTObject_impl::getExecutionRate(ExecutionContextHandle_t ec_id)
  {
    ExecutionContext_var ec = getExecutionContext(ec_id);
    if (CORBA::is_nil(ec))
      {
        return 0.0;
      }
    return ec->get_rate();
  }

  ReturnCode_t RTObject_impl::setExecutionRate(ExecutionContextHandle_t ec_id, double rate)
  {
    ExecutionContext_var ec = getExecutionContext(ec_id);
    if (CORBA::is_nil(ec))
      {
        // Without parentheses this is the return code, not the logging call of the same name.
        return RTC_ERROR;
      }
    return ec->set_rate(rate);
  }

  bool RTObject_impl::isOwnExecutionContext(ExecutionContextHandle_t ec_id)
  {
    // Judges the range only and looks nothing up: 999 gives true and 1000 false, whether or not a
    // context has that id.
    return ec_id < ECOTHER_OFFSET;
  }

  // The lookup has released m_contextsMutex by the time the context is called, so the context may
  // call back into operations such as is_alive without blocking. The _var keeps the reference
  // valid during the call even if the context is detached meanwhile.
  ReturnCode_t RTObject_impl::activate(ExecutionContextHandle_t ec_id)
  {
    ExecutionContext_var ec = getExecutionContext(ec_id);
    if (CORBA::is_nil(ec))
      {
        return RTC_ERROR;
      }
    return ec->activate_component(getObjRef());
  }

  ReturnCode_t RTObject_impl::deactivate(ExecutionContextHandle_t ec_id)
  {
    ExecutionContext_var ec = getExecutionContext(ec_id);
    if (CORBA::is_nil(ec))
      {
        return RTC_ERROR;
      }
    return ec->deactivate_component(getObjRef());
  }

  ReturnCode_t RTObject_impl::reset(ExecutionContextHandle_t ec_id)
  {
    ExecutionContext_var ec = getExecutionContext(ec_id);
    if (CORBA::is_nil(ec))
      {
        return RTC_ERROR;
      }
    return ec->reset_component(getObjRef());
  }
}
