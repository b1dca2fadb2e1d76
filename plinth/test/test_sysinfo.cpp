/*
 * Compares plinth::uname() with the system's own uname() and gethostname(), and checks that a null
 * record still returns 0.
 */
#include <plinth/SystemInfo.h>

#include <cstring>
#include <string>

#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(SystemInfo, DescribesThisHost)
{
  plinth::utsname info;
  std::memset(&info, 'x', sizeof info); // every field must be terminated
  ASSERT_EQ(plinth::uname(&info), 0);

  struct ::utsname sys;
  ASSERT_EQ(::uname(&sys), 0);
  // The zero fill and the length less one leave a terminator even if the name is cut.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);

  EXPECT_EQ(std::string(info.sysname), sys.sysname);
  EXPECT_EQ(std::string(info.release), sys.release);
  EXPECT_EQ(std::string(info.version), sys.version);
  EXPECT_EQ(std::string(info.machine), sys.machine);
  // A longer host name is expected to be cut to 64 characters.
  EXPECT_EQ(std::string(info.nodename), std::string(host).substr(0, 64));
  for (const char* field : {info.sysname, info.release, info.machine, info.nodename})
    {
      EXPECT_GT(std::strlen(field), 0u);
    }
}

TEST(SystemInfo, NullRecordIsNotAnError)
{
  EXPECT_EQ(plinth::uname(nullptr), 0);
}
