// The connection protocol between ports of components in separate
// processes (port_probe), driven over IIOP on 127.0.0.1 through
// RTC::PortService as a tool would: connection ids, the chain's steps and
// events in order on both sides, connection limits, and disconnection.

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testkit/ManagerProcess.h>

#include "PortProbeClient.h"

namespace
{
  using porttest::connection;
  using porttest::ids;
  using porttest::Probe;
  using porttest::property;
  using Events = std::vector<std::string>;

  const std::vector<std::string> none;

  // What one port of a successful connection sees, first to last: the
  // events of the component's listeners, the port's own steps and the
  // connection callbacks it installed. Every port subscribes after all
  // listed ports have published.
  Events connected(const std::string& published)
  {
    return {"ON_NOTIFY_CONNECT",
            "publishInterfaces 0",
            "ON_PUBLISH_INTERFACES 0",
            "callback publish",
            "ON_CONNECT_NEXTPORT 0",
            "callback subscribe",
            "subscribeInterfaces " + published,
            "ON_SUBSCRIBE_INTERFACES 0",
            "callback connected",
            "ON_CONNECTED 0"};
  }

  const Events disconnected = {"ON_NOTIFY_DISCONNECT",  "ON_DISCONNECT_NEXT 0",
                               "callback unsubscribe",  "ON_UNSUBSCRIBE_INTERFACES",
                               "unsubscribeInterfaces", "callback disconnected",
                               "ON_DISCONNECTED 0"};

  Events concat(Events a, const Events& b)
  {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  TEST(PortConnect, PortsAreNamedAfterTheirOwner)
  {
    Probe probe("comp");
    RTC::RTObject_var comp = probe.component();
    ASSERT_FALSE(CORBA::is_nil(comp));
    RTC::ComponentProfile_var prof = comp->get_component_profile();
    ASSERT_EQ(prof->port_profiles.length(), 3u);
    // "a.b" keeps only what follows its last dot.
    EXPECT_STREQ(prof->port_profiles[0].name, "comp0.out");
    EXPECT_STREQ(prof->port_profiles[1].name, "comp0.in");
    EXPECT_STREQ(prof->port_profiles[2].name, "comp0.b");
    EXPECT_TRUE(prof->port_profiles[1].owner->_is_equivalent(comp));
  }

  TEST(PortConnect, ConnectsAndDisconnectsPortsOfTwoProcesses)
  {
    Probe left("comp"), right("peer");
    RTC::PortService_var out = left.port("comp0.out");
    RTC::PortService_var in = right.port("peer0.in");
    ASSERT_FALSE(CORBA::is_nil(out));
    ASSERT_FALSE(CORBA::is_nil(in));

    // An empty id: the port makes a fresh lower-case UUID, and the profile
    // comes back with what both ports published.
    RTC::ConnectorProfile prof = connection({out, in});
    ASSERT_EQ(out->connect(prof), RTC::RTC_OK) << left.log();
    const std::string id(prof.connector_id);
    EXPECT_TRUE(
      std::regex_match(id,
                       std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << id;
    EXPECT_EQ(property(prof, "test.published"), "comp0.out,peer0.in");

    const std::vector<std::string> listed = {id};
    EXPECT_EQ(ids(out), listed);
    EXPECT_EQ(ids(in), listed);
    for (RTC::PortService_ptr port : {out.in(), in.in()})
      {
        RTC::ConnectorProfile_var stored = port->get_connector_profile(id.c_str());
        EXPECT_STREQ(stored->connector_id, id.c_str());
        EXPECT_EQ(stored->ports.length(), 2u);
        EXPECT_EQ(property(stored.in(), "test.published"), "comp0.out,peer0.in");
      }

    // The chain on both sides, in order; the listener that removes itself
    // ran once in each process.
    EXPECT_EQ(left.events("comp0.out", id),
              concat(connected("comp0.out,peer0.in"), {"self-removed"}));
    EXPECT_EQ(right.events("peer0.in", id),
              concat(connected("comp0.out,peer0.in"), {"self-removed"}));

    // Refused before any other port is called: an id already stored on the
    // receiving port, and a profile without ports.
    for (RTC::PortService_ptr port : {out.in(), in.in()})
      {
        RTC::ConnectorProfile again = connection({out, in}, id);
        EXPECT_EQ(port->connect(again), RTC::PRECONDITION_NOT_MET);
        RTC::ConnectorProfile empty = connection({});
        EXPECT_EQ(port->connect(empty), RTC::BAD_PARAMETER);
      }
    EXPECT_NE(left.log().find("Connection already exists."), std::string::npos);
    EXPECT_EQ(left.events("comp0.out", id).size(), connected("").size() + 1);

    // Disconnected from the other end: both ports let it go.
    EXPECT_EQ(in->disconnect(id.c_str()), RTC::RTC_OK);
    EXPECT_EQ(ids(out), none);
    EXPECT_EQ(ids(in), none);
    const Events all =
      concat(concat(connected("comp0.out,peer0.in"), {"self-removed"}), disconnected);
    EXPECT_EQ(left.events("comp0.out", id), all);
    EXPECT_EQ(right.events("peer0.in", id), all);

    EXPECT_EQ(in->disconnect(id.c_str()), RTC::BAD_PARAMETER);
    RTC::ConnectorProfile_var gone = out->get_connector_profile(id.c_str());
    EXPECT_STREQ(gone->connector_id, "");
    EXPECT_STREQ(gone->name, "");
    EXPECT_EQ(gone->ports.length(), 0u);
    EXPECT_EQ(out->disconnect_all(), RTC::RTC_OK);

    // A second connection gets another id; the self-removed listener is
    // not called again.
    RTC::ConnectorProfile second = connection({out, in});
    ASSERT_EQ(out->connect(second), RTC::RTC_OK);
    const std::string id2(second.connector_id);
    EXPECT_NE(id2, id);
    EXPECT_EQ(left.events("comp0.out", id2), connected("comp0.out,peer0.in"));
    EXPECT_EQ(testkit::occurrences(left.output(), "self-removed"), 1);
    EXPECT_EQ(out->disconnect_all(), RTC::RTC_OK);
    EXPECT_EQ(ids(out), none);
    EXPECT_EQ(ids(in), none);

    // A component that shuts down takes its connections with it.
    RTC::ConnectorProfile last = connection({out, in});
    ASSERT_EQ(out->connect(last), RTC::RTC_OK);
    left.child().signal(SIGINT);
    EXPECT_TRUE(left.exitsCleanly()) << left.output();
    EXPECT_EQ(right.events("peer0.in", std::string(last.connector_id)),
              concat(connected("comp0.out,peer0.in"), disconnected));
    EXPECT_EQ(ids(in), none);
  }

  // "connection_limit" from the component's port properties, on the second
  // listed port of connections made through the first.
  TEST(PortConnect, ConnectionLimitFromThePortProperties)
  {
    Probe limited("comp", "test.inports=zero,one,bad"
                          "&port.inport.zero.connection_limit=0"
                          "&port.inport.one.connection_limit=1"
                          "&port.inport.bad.connection_limit=abc");
    Probe peer("peer");
    RTC::PortService_var out = peer.port("peer0.out");
    ASSERT_FALSE(CORBA::is_nil(out));

    struct Case
    {
      const char* port;
      int tries;
      int accepted; // the first ones
    };
    const Case cases[] = {
      {"comp0.zero", 1, 0}, {"comp0.one", 2, 1}, {"comp0.bad", 2, 2}, // unreadable: no limit
    };
    std::vector<std::string> kept;
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.port);
        RTC::PortService_var in = limited.port(c.port);
        ASSERT_FALSE(CORBA::is_nil(in));
        std::vector<std::string> accepted;
        for (int i = 0; i < c.tries; ++i)
          {
            RTC::ConnectorProfile prof = connection({out, in});
            const RTC::ReturnCode_t ret = out->connect(prof);
            if (i < c.accepted)
              {
                EXPECT_EQ(ret, RTC::RTC_OK);
                accepted.emplace_back(prof.connector_id);
              }
            else
              {
                EXPECT_EQ(ret, RTC::RTC_ERROR);
                EXPECT_EQ(limited.events(c.port, std::string(prof.connector_id)).at(1),
                          "publishInterfaces 1");
                // One line of the connecting side names the peer and its answer.
                const std::string line = "Connection " + std::string(prof.connector_id) +
                                         " failed: the next port, at 127.0.0.1:";
                const std::string log = peer.log();
                const auto at = log.find(line);
                ASSERT_NE(at, std::string::npos) << log;
                EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(", answered RTC_ERROR."),
                          std::string::npos)
                  << log.substr(at, 200);
              }
          }
        EXPECT_EQ(ids(in), accepted);
        kept.insert(kept.end(), accepted.begin(), accepted.end());
        EXPECT_EQ(ids(out), kept);
      }
    // Made through a port that is not listed, a refused connection is
    // still taken back from the listed ports.
    RTC::PortService_var bystander = peer.port("peer0.in");
    RTC::PortService_var zero = limited.port("comp0.zero");
    RTC::ConnectorProfile through = connection({out, zero});
    EXPECT_EQ(bystander->connect(through), RTC::RTC_ERROR);
    EXPECT_EQ(ids(zero), none);
    EXPECT_EQ(ids(out), kept);
    EXPECT_EQ(ids(bystander), none);

    EXPECT_NE(limited.log().find("invalid connection_limit value: abc"), std::string::npos);
    EXPECT_EQ(out->disconnect_all(), RTC::RTC_OK);
    EXPECT_EQ(ids(out), none);
    // Each removal was reported with the profile removed, whichever place
    // it had in the list.
    for (const std::string& id : kept)
      {
        EXPECT_EQ(peer.events("peer0.out", id).back(), "ON_DISCONNECTED 0") << id;
      }
  }
}
