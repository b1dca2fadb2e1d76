// The names of the port-connect event kinds.

#include <vela/PortConnectListener.h>

#include <gtest/gtest.h>

namespace
{
  // Counts through the raw numbers, which ties each name to its enumerator's value; a reordered
  // enumeration or table fails here.
  TEST(PortConnectListener, KindsHaveTheirEnumeratorNames)
  {
    const char* const plain[] = {"ON_NOTIFY_CONNECT", "ON_NOTIFY_DISCONNECT",
                                 "ON_UNSUBSCRIBE_INTERFACES", ""};
    // Past the last kind (within the range the enumeration can hold).
    for (int i = 0; i < 4; ++i)
      {
        EXPECT_STREQ(RTC::PortConnectListener::toString(
                       static_cast<RTC::PortConnectListenerType>(i)),
                     plain[i])
          << i;
      }
    // The kinds 0 to 5 need three bits, which also hold 6 and 7, so two spare values must give the
    // empty name.
    const char* const ret[] = {"ON_PUBLISH_INTERFACES",
                               "ON_CONNECT_NEXTPORT",
                               "ON_SUBSCRIBE_INTERFACES",
                               "ON_CONNECTED",
                               "ON_DISCONNECT_NEXT",
                               "ON_DISCONNECTED",
                               "",
                               ""};
    // The bound is the length of the table above; a new kind changes both.
    for (int i = 0; i < 8; ++i)
      {
        EXPECT_STREQ(RTC::PortConnectRetListener::toString(
                       static_cast<RTC::PortConnectRetListenerType>(i)),
                     ret[i])
          << i;
      }
  }
}
