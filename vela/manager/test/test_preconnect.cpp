// Connections made by the manager at start: compd preloads the data
// exchange module, creates writers and readers, connects them as
// "manager.components.preconnect" lists them (options in parentheses,
// after a question mark, or none; malformed entries among them) and
// activates them; the components are found through omniNames.

#include "../../naming/test/CompdRun.h"

#include <vela/NVUtil.h>
#include <vela/idl/RTC.hh>

#include <testkit/ManagerOptions.h>
#include <testkit/NameLookup.h>
#include <testkit/NameServer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  using naming_test::CompdRun;

  //! The output port "out" of the component bound under name.
  RTC::PortService_var outPort(const testkit::NameServer& ns, const std::string& name)
  {
    // The name is the full binding, id and kind, as in "DataWriter0.rtc", looked up below the
    // host's own context.
    CORBA::Object_var obj = testkit::resolve(ns, naming_test::hostName() + ".host_cxt/" + name);
    RTC::RTObject_var comp = RTC::RTObject::_narrow(obj);
    if (CORBA::is_nil(comp))
      {
        ADD_FAILURE() << name << " is not bound";
        // ADD_FAILURE records the problem without leaving the function, so a nil port goes back
        // and the caller must test for it before use.
        return RTC::PortService::_nil();
      }
    RTC::PortServiceList_var ports = comp->get_ports();
    for (CORBA::ULong i = 0; i < ports->length(); ++i)
      {
        RTC::PortProfile_var prof = ports[i]->get_port_profile();
        // Port names carry the instance name without the binding's kind: "DataWriter0.rtc" is cut
        // at the first dot to "DataWriter0" and compared as "DataWriter0.out".
        if (std::string(prof->name) == name.substr(0, name.find('.')) + ".out")
          {
            // The list owns its elements and releases them when it goes out of scope, so the
            // caller needs a reference of its own.
            return RTC::PortService::_duplicate(ports[i]);
          }
      }
    ADD_FAILURE() << name << " has no port out";
    return RTC::PortService::_nil();
  }

  TEST(Preconnect, ListedPortsAreConnectedAtStartAndMalformedEntriesSkipped)
  {
    testkit::NameServer ns;
    ASSERT_TRUE(ns.start()) << ns.log();
    std::vector<std::string> options = testkit::namingOptions({&ns});
    // Entries one, five and six are good and show the three ways to give options: parentheses, a
    // question mark, none. They leave DataWriter0.out with two connections and DataWriter1.out
    // with one. The three in between each fail differently: too many ports, an unknown component,
    // an unknown port. Good entries follow the bad ones, so a start that stopped at the first
    // error would fail the test.
    const std::string entries =
      "DataWriter0.out:DataReader0.in(dataflow_type=push&subscription_type=flush),"
      "DataWriter0.out:DataReader0.in:DataReader1.in(x=y),"
      "Nobody0.out:DataReader0.in,"
      "DataWriter0.nothere:DataReader0.in,"
      "DataWriter1.out:DataReader1.in?subscription_type=new&ignored,"
      "DataWriter0.out:DataReader2.in";
    // The numbers in the instance names come from precreate: two DataWriter and three DataReader
    // give DataWriter0 to 1 and DataReader0 to 2. The connection and activation lists depend on
    // those names, so change the three together.
    options.insert(
      options.end(),
      {
        "-o",
        "manager.modules.load_path:" DATA_COMP_DIR,
        "-o",
        "manager.modules.preload:DataComp.so",
        "-o",
        "manager.components.precreate:DataWriter,DataWriter,DataReader,DataReader,DataReader",
        "-o",
        "manager.components.preconnect:" + entries,
        "-o",
        "manager.components.preactivation:"
        "DataReader0,DataReader1,DataReader2,DataWriter0,DataWriter1",
        "-o",
        "exec_cxt.periodic.rate:200",
      });
    CompdRun compd(true, options);
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();

    // Each reader gets its writer's data.
    for (const char* reader : {"DataReader0", "DataReader1", "DataReader2"})
      {
        // Twenty values show a connection that carries data, not merely one that was recorded.
        // DataReader0 and DataReader2 are both fed by DataWriter0, DataReader1 by DataWriter1.
        EXPECT_TRUE(compd.child().waitForOutput(std::string(reader) + " received 20 values"))
          << reader << "\n"
          << compd.child().output();
      }

    const std::string log = compd.log();
    // One text for each bad entry. The second stops after the first component listed, so it
    // doesn't depend on the rest of that list.
    for (const char* text :
         {"preconnect DataWriter0.out:DataReader0.in:DataReader1.in(x=y): not of the form "
          "Comp0.port0:Comp1.port1",
          "preconnect Nobody0.out:DataReader0.in: no component Nobody0 (components: DataWriter0, ",
          "preconnect DataWriter0.nothere:DataReader0.in: DataWriter0 has no port "
          "DataWriter0.nothere (its ports: DataWriter0.out)"})
      {
        EXPECT_NE(log.find(text), std::string::npos) << text;
      }
    EXPECT_EQ(log.find("the ports refused the connection"), std::string::npos);

    // The connections as the writers' ports list them, with their options.
    RTC::PortService_var out0 = outPort(ns, "DataWriter0.rtc");
    RTC::PortService_var out1 = outPort(ns, "DataWriter1.rtc");
    ASSERT_FALSE(CORBA::is_nil(out0));
    ASSERT_FALSE(CORBA::is_nil(out1));
    RTC::ConnectorProfileList_var first = out0->get_connector_profiles();
    // The first and the last entry both start at DataWriter0.out. The checks below index the
    // profiles, so they also rely on the list keeping the order of the entries.
    ASSERT_EQ(first->length(), 2u);
    // The connection is named after the whole entry, options included.
    EXPECT_EQ(std::string(first[0].name),
              "DataWriter0.out:DataReader0.in(dataflow_type=push&subscription_type=flush)");
    // Neither this value nor the dataflow type of the second connection was given in its entry, so
    // both must have been filled in while connecting.
    EXPECT_EQ(NVUtil::toString(first[0].properties, "dataport.interface_type"), "corba_cdr");
    EXPECT_EQ(NVUtil::toString(first[1].properties, "dataport.dataflow_type"), "push");
    RTC::ConnectorProfileList_var second = out1->get_connector_profiles();
    ASSERT_EQ(second->length(), 1u);
    // The entry says "subscription_type"; the profile holds it with the prefix "dataport.".
    EXPECT_EQ(NVUtil::toString(second[0].properties, "dataport.subscription_type"), "new");
    // "ignored" has no equals sign and so yields no property, while the valid option beside it
    // still counts.
    EXPECT_EQ(NVUtil::find_index(second[0].properties, "dataport.ignored"), -1);

    compd.child().signal(SIGINT);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }
}
