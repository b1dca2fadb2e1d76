// The manager's ORB and root POA: the ORB's options, start-up and
// shutdown.

#include <vela/Manager.h>
#include <vela/detail/WaitBounds.h>

#include "OrbHost.h"

#include <plinth/StringUtil.h>

#include <sstream>
#include <string>

namespace RTC
{
  namespace
  {
    // omniORB refuses messages above 2 MiB unless told otherwise; a camera
    // frame is bigger than that.
    const char* const kMaxMessageOption = "-ORBgiopMaxMsgSize";
    const char* const kMaxMessageSize = "67108864";

    const char* const kPublishAll = " -ORBendPointPublish all(addr)";

    // The naming manager gives its calls to name servers a time-out of
    // their own, per thread; omniORB honours that only when told to.
    const char* const kPerThreadTimeOutOption = "-ORBsupportPerThreadTimeOut";

    const char* const kEndPointOption = " -ORBendPoint ";

    // An endpoint in omniORB's own form ("giop:tcp:host:port",
    // "giop:unix:<path>"), given whole rather than as host and port.
    bool isGiopEndpoint(const std::string& endpoint)
    {
      std::string head = endpoint.substr(0, 5);
      plinth::toLower(head);
      return head == "giop:";
    }

    // No call of the manager's threads waits for ever on a peer that is
    // stopped or hung: without a time-out of its own in "corba.args", a
    // call gives up after 10 s (wait_bounds::kOrbCall, below the
    // shutdown's bound).
    const char* const kCallTimeOutOption = "-ORBclientCallTimeOutPeriod";
  }

  bool Manager::initORB()
  {
    RTC_TRACE(m_logger, "Manager::initORB()");
    std::string options;
    try
      {
        options = createORBOptions();
      }
    catch (...)
      {
        RTC_ERROR(m_logger, "Exception: Caught unknown exception in initORB().");
        return false;
      }
    if (options.find(kPerThreadTimeOutOption) == std::string::npos)
      {
        options += std::string(" ") + kPerThreadTimeOutOption + " 1";
      }
    if (!m_orbHost->start(options))
      {
        return false;
      }
    return true;
  }

  std::string Manager::createORBOptions()
  {
    std::string opt(m_managerConfig["corba.args"]);
    RTC_DEBUG(m_logger, "corba.args: %s", opt.c_str());
    RTC_DEBUG_STR(m_logger, m_managerConfig);

    if (opt.find(kMaxMessageOption) == std::string::npos)
      {
        opt += std::string(" ") + kMaxMessageOption + " " + kMaxMessageSize;
      }
    if (opt.find(kCallTimeOutOption) == std::string::npos)
      {
        opt += std::string(" ") + kCallTimeOutOption + " " +
               std::to_string(wait_bounds::kOrbCall.count());
      }

    std::vector<std::string> endpoints;
    createORBEndpoints(endpoints);
    createORBEndpointOption(opt, endpoints);

    // A local socket beside TCP: a peer on this host reaches the manager's
    // objects through it (omniORB's clients prefer a unix address of their
    // own host), others through TCP as before. Without any endpoint option
    // the ORB would listen on TCP by itself; once one is given it listens
    // only where told, so TCP is named as well.
    if (m_managerConfig["corba.id"] == "omniORB" &&
        plinth::toBool(m_managerConfig.getProperty("corba.local_socket"), "YES", "NO", false))
      {
        if (opt.find(kEndPointOption) == std::string::npos)
          {
            opt += std::string(kEndPointOption) + "giop:tcp::";
          }
        if (opt.find(std::string(kEndPointOption) + "giop:unix:") == std::string::npos)
          {
            opt += std::string(kEndPointOption) + "giop:unix:";
          }
      }

    // Extra addresses in every object reference: published beside the
    // ORB's own address by omniORB's endpoint publishing.
    if (m_managerConfig.findNode("corba.alternate_iiop_addresses") != nullptr)
      {
        std::string published;
        const std::vector<std::string> addresses =
          plinth::split(m_managerConfig["corba.alternate_iiop_addresses"], ",", true);
        for (const std::string& address : addresses)
          {
            const std::vector<std::string> hostPort = plinth::split(address, ":");
            unsigned short port;
            if (hostPort.size() != 2 || hostPort[0].empty() ||
                !plinth::stringTo(port, hostPort[1].c_str()))
              {
                RTC_WARN(m_logger, "Invalid alternate IIOP address skipped: %s", address.c_str());
                continue;
              }
            published += ",giop:tcp:" + hostPort[0] + ":" + plinth::otos(port);
          }
        if (!published.empty())
          {
            // One publishing option only: a second would replace the first.
            const std::string::size_type all = opt.find(kPublishAll);
            if (all != std::string::npos)
              {
                opt.insert(all + std::string(kPublishAll).size(), published);
              }
            else
              {
                opt += " -ORBendPointPublish addr" + published;
              }
          }
      }

    RTC_PARANOID(m_logger, "ORB options: %s", opt.c_str());
    return opt;
  }

  void Manager::createORBEndpoints(std::vector<std::string>& endpoints)
  {
    if (m_managerConfig.findNode("corba.endpoints") != nullptr)
      {
        endpoints = plinth::split(m_managerConfig["corba.endpoints"], ",");
        RTC_DEBUG(m_logger, "corba.endpoints: %s", m_managerConfig["corba.endpoints"].c_str());
      }
    if (m_managerConfig.findNode("corba.endpoint") != nullptr)
      {
        const std::vector<std::string> more = plinth::split(m_managerConfig["corba.endpoint"], ",");
        endpoints.insert(endpoints.end(), more.begin(), more.end());
        RTC_DEBUG(m_logger, "corba.endpoint: %s", m_managerConfig["corba.endpoint"].c_str());
      }

    RTC_DEBUG(m_logger, "manager.is_master: %s", m_managerConfig["manager.is_master"].c_str());
    if (plinth::toBool(m_managerConfig["manager.is_master"], "YES", "NO", false))
      {
        std::string mm(m_managerConfig.getProperty("corba.master_manager", ":2810"));
        const std::vector<std::string> mmm = plinth::split(mm, ":");
        const std::string port = mmm.size() == 2 ? mmm[1] : "2810";
        // An endpoint that already listens at the master port on one
        // address (127.0.0.1:2810) serves as the master's: a second
        // listener on that port, on every address, could not be opened.
        bool listed = false;
        for (const std::string& endpoint : endpoints)
          {
            const std::string::size_type colon = endpoint.rfind(':');
            listed = listed || (colon != std::string::npos && endpoint.substr(colon + 1) == port);
          }
        if (!listed)
          {
            endpoints.insert(endpoints.begin(), ":" + port);
          }
      }
    endpoints = plinth::unique_sv(endpoints);
  }

  void Manager::createORBEndpointOption(std::string& opt, std::vector<std::string>& endpoints)
  {
    const std::string corba(m_managerConfig["corba.id"]);
    RTC_DEBUG(m_logger, "corba.id: %s", corba.c_str());

    for (std::string& endpoint : endpoints)
      {
        RTC_DEBUG(m_logger, "Endpoint is : %s", endpoint.c_str());
        if (corba == "omniORB" && isGiopEndpoint(endpoint))
          {
            // Only "giop:<transport>:" is lower-cased: a socket path keeps
            // its case. The options are split at blanks, so a blank would
            // cut it.
            if (endpoint.find_first_of(" \t") != std::string::npos)
              {
                RTC_ERROR(m_logger, "Endpoint with a blank skipped: %s", endpoint.c_str());
                continue;
              }
            const std::string::size_type headEnd = endpoint.find(':', 5);
            std::string head = endpoint.substr(0, headEnd);
            plinth::toLower(head);
            endpoint = head + (headEnd == std::string::npos ? "" : endpoint.substr(headEnd));
            opt += kEndPointOption + endpoint;
            continue;
          }
        if (endpoint.find(':') == std::string::npos)
          {
            endpoint += ":";
          }

        if (corba == "omniORB")
          {
            plinth::normalize(endpoint);
            if (endpoint == "all:")
              {
                opt += kPublishAll;
              }
            else
              {
                opt += " -ORBendPoint giop:tcp:" + endpoint;
              }
          }
        else if (corba == "TAO")
          {
            opt += " -ORBEndPoint iiop://" + endpoint;
          }
        else if (corba == "MICO")
          {
            opt += " -ORBIIOPAddr inet:" + endpoint;
          }
      }
  }

  void Manager::shutdownORB()
  {
    RTC_TRACE(m_logger, "Manager::shutdownORB()");
    m_orbHost->shutdown();
  }

  CORBA::ORB_ptr Manager::getORB()
  {
    RTC_TRACE(m_logger, "Manager::getORB()");
    return m_orbHost->orb();
  }

  PortableServer::POA_ptr Manager::getPOA()
  {
    RTC_TRACE(m_logger, "Manager::getPOA()");
    return m_orbHost->poa();
  }

  CORBA::ORB_ptr Manager::orb()
  {
    return getORB();
  }

  PortableServer::POA_ptr Manager::rootPoa()
  {
    return getPOA();
  }

  PortableServer::POAManager_ptr Manager::getPOAManager()
  {
    RTC_TRACE(m_logger, "Manager::getPOAManager()");
    return m_orbHost->poaManager();
  }
}
