// The collection mark on the wire: a service context whose data is the
// text "<token> <depth> <budget ms>". A request whose mark cannot be read
// counts as one without a mark: the collection it starts is bounded all
// the same.

#include "CollectionMark.h"

// omniORB's internal headers need this order.
// clang-format off
#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/internal/giopStream.h>
#include <omniORB4/internal/GIOP_S.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <random>
#include <string>

namespace Vela
{
  namespace collection
  {
    namespace
    {
      // "VEL" and 1: a service context id no standard one uses.
      const CORBA::ULong kMarkId = 0x56454C01;
      // Three numbers and two blanks.
      const CORBA::ULong kMaxMarkSize = 48;

      thread_local Mark t_inbound;
      thread_local Mark t_outbound;

      CORBA::Boolean sendMark(omni::omniInterceptors::clientSendRequest_T::info_T& info)
      {
        const Mark& mark = t_outbound;
        if (!mark.present)
          {
            return true;
          }
        char text[kMaxMarkSize];
        const int size = std::snprintf(text, sizeof text, "%llu %u %lld",
                                       static_cast<unsigned long long>(mark.token), mark.depth,
                                       static_cast<long long>(mark.budget.count()));
        if (size <= 0 || static_cast<std::size_t>(size) >= sizeof text)
          {
            return true;
          }
        const CORBA::ULong at = info.service_contexts.length();
        info.service_contexts.length(at + 1);
        IOP::ServiceContext& context = info.service_contexts[at];
        context.context_id = kMarkId;
        context.context_data.length(static_cast<CORBA::ULong>(size));
        for (int i = 0; i < size; ++i)
          {
            context.context_data[static_cast<CORBA::ULong>(i)] = static_cast<CORBA::Octet>(text[i]);
          }
        return true;
      }

      // The mark in a context's data; absent when it is not three numbers
      // in range.
      Mark readMark(const IOP::ServiceContext& context)
      {
        Mark mark;
        const CORBA::ULong size = context.context_data.length();
        if (size == 0 || size >= kMaxMarkSize)
          {
            return mark;
          }
        const std::string text(reinterpret_cast<const char*>(context.context_data.get_buffer()),
                               size);
        unsigned long long token = 0;
        unsigned depth = 0;
        long long budget = 0;
        int used = 0;
        if (std::sscanf(text.c_str(), "%llu %u %lld%n", &token, &depth, &budget, &used) != 3 ||
            static_cast<std::size_t>(used) != text.size() || budget < 0)
          {
            return mark;
          }
        mark.token = token;
        mark.depth = depth;
        mark.budget = std::chrono::milliseconds(budget);
        mark.present = true;
        return mark;
      }

      // Runs on the thread that then serves the request.
      CORBA::Boolean readInbound(omni::omniInterceptors::serverReceiveRequest_T::info_T& info)
      {
        t_inbound = Mark();
        const IOP::ServiceContextList& contexts = info.giop_s.service_contexts();
        for (CORBA::ULong i = 0; i < contexts.length(); ++i)
          {
            if (contexts[i].context_id == kMarkId)
              {
                t_inbound = readMark(contexts[i]);
                break;
              }
          }
        return true;
      }
    }

    Mark inbound()
    {
      return t_inbound;
    }

    std::uint64_t newToken()
    {
      static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
      }();
      static std::atomic<std::uint64_t> count{0};
      // Distinct within the process; across processes as distinct as
      // their seeds. Zero is never a token.
      const std::uint64_t token = seed ^ (++count * 0x9E3779B97F4A7C15ULL);
      return token != 0 ? token : 1;
    }

    Outbound::Outbound(const Mark& mark) : m_outer(t_outbound)
    {
      t_outbound = mark;
      t_outbound.present = true;
    }

    Outbound::~Outbound()
    {
      t_outbound = m_outer;
    }

    void install()
    {
      // Each hook once, also when an ORB is initialised again.
      omni::omniInterceptors* hooks = omniORB::getInterceptors();
      hooks->clientSendRequest.remove(sendMark);
      hooks->clientSendRequest.add(sendMark);
      hooks->serverReceiveRequest.remove(readInbound);
      hooks->serverReceiveRequest.add(readInbound);
    }
  }
}
