#ifndef TESTKIT_NOMANAGER_H
#define TESTKIT_NOMANAGER_H

// A test program with no manager in its process: the layers below the
// manager run in the test ORB (testkit/TestOrb.h) and log, at PARANOID
// unless the program sets less, into a log kept in memory that the tests read. The process-wide
// providers, through which those layers would reach (and make) the
// manager, are replaced by this environment before the first test and
// removed after the last. Include this header in a
// test program to get it; header only, over the core layer of the runtime
// library (Corbel112).

#include <vela/Logger.h>
#include <vela/OrbAccess.h>

#include <testkit/TestOrb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <streambuf>
#include <string>

namespace testkit
{
  //! Keeps what is written to it; written and read under its own lock.
  class KeptLog : public std::streambuf
  {
  public:
    std::string text()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_text;
    }

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_text.append(s, static_cast<std::size_t>(n));
      return n;
    }
    int_type overflow(int_type c) override
    {
      if (!traits_type::eq_int_type(c, traits_type::eof()))
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_text.push_back(traits_type::to_char_type(c));
        }
      return traits_type::not_eof(c);
    }

  private:
    std::mutex m_mutex; // guards m_text
    std::string m_text;
  };

  class NoManagerEnvironment : public ::testing::Environment,
                               public RTC::LogSource,
                               public RTC::OrbAccess
  {
  public:
    void SetUp() override
    {
      s_self = this;
      m_buffer.addStream(&m_kept, false);
      RTC::LogSource::setProcess(this);
      RTC::OrbAccess::setProcess(this);
    }
    void TearDown() override
    {
      RTC::LogSource::setProcess(nullptr);
      RTC::OrbAccess::setProcess(nullptr);
    }

    plinth::log_streambuf<char>& logBuffer() override { return m_buffer; }
    int logLevel() override { return s_logLevel; }
    CORBA::ORB_ptr orb() override { return testkit::orb(); }
    PortableServer::POA_ptr rootPoa() override { return testkit::poa(); }

    //! Everything logged so far.
    static std::string log() { return s_self->m_kept.text(); }

    //! The level of the loggers made from now on: PARANOID unless a test
    //! program that makes thousands of ports asks for less (any time, even
    //! before the first test; loggers may be made on ORB threads).
    static void setLogLevel(int level) { s_logLevel = level; }

  private:
    static inline NoManagerEnvironment* s_self = nullptr;
    static inline std::atomic<int> s_logLevel{RTC::Logger::PARANOID};
    KeptLog m_kept;
    plinth::log_streambuf<char> m_buffer;
  };

  inline ::testing::Environment* const noManagerEnvironment =
    ::testing::AddGlobalTestEnvironment(new NoManagerEnvironment);
}

#endif
