// The camera samples in manager processes (compd and FrameTapComp), reached
// over CORBA from this program, whose own manager serves the test's ports.
//
// FrameTap without a device says so and its activation fails; a manager
// loads both modules and lists their profiles; FrameTap (test pattern,
// 320x240 at 30 frames per second) feeds FrameShow in a private X server:
// frames arrive at the rate, both report it, the window shows the pattern,
// and key and mouse events in the window come out of FrameShow's ports;
// configuration changes over CORBA reopen the device.

#include "ImageSize.h"

#include <vela/InPort.h>
#include <vela/NVUtil.h>
#include <vela/OutPort.h>
#include <vela/idl/Manager.hh>

#include <testkit/ChildProcess.h>
#include <testkit/ManagerOptions.h>
#include <testkit/TempDir.h>
#include <testkit/TestManager.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
  using namespace std::chrono_literals;
  using testkit::ChildProcess;
  using testkit::waitFor;

  testkit::ManagerOptions quiet()
  {
    testkit::ManagerOptions options;
    options.logLevel = "INFO";
    options.timer = false;
    options.callTimeoutMs = 5000;
    return options;
  }

  inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new testkit::ManagerEnvironment(quiet()));

  CORBA::ORB_ptr orb()
  {
    return testkit::ManagerEnvironment::manager().getORB();
  }

  bool exists(const std::string& path)
  {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
  }

  bool onPath(const std::string& program)
  {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
      {
        if (::access((dir + "/" + program).c_str(), X_OK) == 0)
          {
            return true;
          }
      }
    return false;
  }

  // Runs a program to its end; its exit status (-1 when it did not exit).
  int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          std::string* output = nullptr)
  {
    ChildProcess child(argv, env);
    const std::optional<int> status = child.wait(testkit::scaled(20s));
    if (output != nullptr)
      {
        *output = child.output();
      }
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  //! A private X server on the first free display number.
  class XServer
  {
  public:
    XServer()
    {
      for (int n = 90; n < 190 && !m_server; ++n)
        {
          const std::string number = std::to_string(n);
          if (exists("/tmp/.X" + number + "-lock") || exists("/tmp/.X11-unix/X" + number))
            {
              continue;
            }
          auto server = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", ":" + number, "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp"});
          // Ours once the lock file names our server: another test may have
          // taken the number at the same moment.
          const auto ours = [&] {
            return std::atol(testkit::readFile("/tmp/.X" + number + "-lock").c_str()) ==
                     server->pid() &&
                   exists("/tmp/.X11-unix/X" + number);
          };
          if (waitFor([&] { return ours() || !server->running(); }, testkit::scaled(10s)) &&
              server->running())
            {
              m_display = ":" + number;
              m_server = std::move(server);
            }
        }
    }

    bool up() const { return static_cast<bool>(m_server); }
    const std::string& display() const { return m_display; }
    //! The environment of a program that uses the display. Under the
    //! address sanitizer, strict string checks are off for it: the X
    //! keyboard library hands strndup buffers that end at the length it
    //! gives, not at a zero byte, which is valid and which the strict check
    //! reports; and the window system's process-wide objects are not ours
    //! to count as leaks.
    std::vector<std::string> env() const
    {
      return {"DISPLAY=" + m_display, "QT_QPA_PLATFORM=xcb",
              "ASAN_OPTIONS=abort_on_error=1:strict_string_checks=0:detect_leaks=0"};
    }

  private:
    std::string m_display;
    std::unique_ptr<ChildProcess> m_server;
  };

  //! A manager process (compd or a sample's own program) with the test
  //! options, in a directory of its own.
  class ManagerChild
  {
  public:
    ManagerChild(const std::string& program, const std::vector<std::string>& options,
                 const std::vector<std::string>& env = {})
    {
      std::vector<std::string> argv = {program};
      const std::vector<std::string> common = testkit::managerOptions(m_dir.path(), quiet());
      argv.insert(argv.end(), common.begin(), common.end());
      argv.insert(argv.end(), options.begin(), options.end());
      m_child = std::make_unique<ChildProcess>(argv, env);
    }

    ChildProcess& child() { return *m_child; }
    const testkit::TempDir& dir() const { return m_dir; }
    std::string output() const { return m_child->output(); }

    //! The manager's reference, once it has written it.
    Vela::Manager_var manager()
    {
      if (CORBA::is_nil(m_manager))
        {
          const std::string ref = m_dir.file("ref");
          if (!waitFor([&] { return !testkit::readFile(ref).empty() || !m_child->running(); },
                       testkit::scaled(20s)))
            {
              return Vela::Manager::_nil();
            }
          std::string ior = testkit::readFile(ref);
          while (!ior.empty() && (ior.back() == '\n' || ior.back() == ' '))
            {
              ior.pop_back();
            }
          if (ior.empty())
            {
              return Vela::Manager::_nil();
            }
          CORBA::Object_var obj = orb()->string_to_object(ior.c_str());
          m_manager = Vela::Manager::_narrow(obj);
        }
      return Vela::Manager::_duplicate(m_manager);
    }

    //! The component of that instance name, once it exists.
    RTC::RTObject_var component(const std::string& name)
    {
      RTC::RTObject_var found;
      Vela::Manager_var mgr = manager();
      if (CORBA::is_nil(mgr))
        {
          return found;
        }
      waitFor(
        [&] {
          RTC::RTCList_var comps = mgr->get_components();
          for (CORBA::ULong i = 0; i < comps->length(); ++i)
            {
              RTC::ComponentProfile_var prof = comps[i]->get_component_profile();
              if (name == prof->instance_name.in())
                {
                  found = RTC::RTObject::_duplicate(comps[i]);
                  return true;
                }
            }
          return false;
        },
        testkit::scaled(20s));
      return found;
    }

    //! Output lines that end with suffix.
    std::vector<std::string> linesEndingWith(const std::string& suffix) const
    {
      std::vector<std::string> found;
      std::istringstream in(output());
      for (std::string l; std::getline(in, l);)
        {
          if (l.size() >= suffix.size() &&
              l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
            {
              found.push_back(l);
            }
        }
      return found;
    }

  private:
    testkit::TempDir m_dir;
    std::unique_ptr<ChildProcess> m_child;
    Vela::Manager_var m_manager;
  };

  RTC::LifeCycleState stateOf(RTC::RTObject_ptr comp)
  {
    RTC::ExecutionContextList_var contexts = comp->get_owned_contexts();
    return contexts->length() == 0 ? RTC::CREATED_STATE : contexts[0]->get_component_state(comp);
  }

  //! The component's port whose name ends in "." and name.
  RTC::PortService_var portOf(RTC::RTObject_ptr comp, const std::string& name)
  {
    RTC::PortServiceList_var ports = comp->get_ports();
    for (CORBA::ULong i = 0; i < ports->length(); ++i)
      {
        RTC::PortProfile_var prof = ports[i]->get_port_profile();
        const std::string full(prof->name);
        if (full.size() > name.size() &&
            full.compare(full.size() - name.size(), name.size(), name) == 0 &&
            full[full.size() - name.size() - 1] == '.')
          {
            return RTC::PortService::_duplicate(ports[i]);
          }
      }
    return RTC::PortService::_nil();
  }

  //! Connects two ports with a "flush" push connection over corba_cdr.
  bool connect(RTC::PortService_ptr first, RTC::PortService_ptr second)
  {
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("test");
    prof.connector_id = CORBA::string_dup("");
    prof.ports.length(2);
    prof.ports[0] = RTC::PortService::_duplicate(first);
    prof.ports[1] = RTC::PortService::_duplicate(second);
    const std::map<std::string, std::string> props = {{"dataport.dataflow_type", "push"},
                                                      {"dataport.interface_type", "corba_cdr"},
                                                      {"dataport.subscription_type", "flush"},
                                                      {"dataport.inport.buffer.length", "256"}};
    for (const auto& kv : props)
      {
        const CORBA::ULong len = prof.properties.length();
        prof.properties.length(len + 1);
        prof.properties[len] = NVUtil::newNV(kv.first.c_str(), kv.second.c_str());
      }
    return first->connect(prof) == RTC::RTC_OK;
  }

  template <class Port>
  void init(Port& port)
  {
    plinth::Properties prop;
    port.init(prop);
  }

  //! Sets parameters of the component's "default" configuration set over
  //! CORBA and activates it.
  void configure(RTC::RTObject_ptr comp, const std::map<std::string, std::string>& values)
  {
    SDOPackage::Configuration_var config = comp->get_configuration();
    SDOPackage::ConfigurationSet set;
    set.id = CORBA::string_dup("default");
    for (const auto& kv : values)
      {
        const CORBA::ULong len = set.configuration_data.length();
        set.configuration_data.length(len + 1);
        set.configuration_data[len] = NVUtil::newNV(kv.first.c_str(), kv.second.c_str());
      }
    ASSERT_TRUE(config->set_configuration_set_values(set));
    ASSERT_TRUE(config->activate_configuration_set("default"));
  }

  TEST(FrameTapProgram, WithoutAnyDeviceSaysSoAndItsActivationFails)
  {
    testkit::TempDir noDevices;
    ManagerChild tap(FRAMETAP_COMP_PATH,
                     {"-o", "example.FrameTap.capture.device_dir:" + noDevices.path(), "-o",
                      "manager.components.preactivation:FrameTap0"});
    ASSERT_TRUE(tap.child().waitForOutput("Video capture device does not exist.\n"))
      << tap.output();
    EXPECT_NE(tap.output().find("Num of device = 0\n"), std::string::npos) << tap.output();
    RTC::RTObject_var comp = tap.component("FrameTap0");
    ASSERT_FALSE(CORBA::is_nil(comp));
    EXPECT_TRUE(waitFor([&] { return stateOf(comp) == RTC::ERROR_STATE; }, testkit::scaled(10s)));
  }

  // The sample programs take compd's command line and answer as compd
  // does: the usage and status 0 for -h, a refusal and status 2 for an
  // option they do not know, one line and status 1 when the ORB cannot
  // start (here: the port is in use).
  TEST(SamplePrograms, AnswerTheirCommandLineAndAPortInUseAsCompdDoes)
  {
    auto exitStatus = [](ChildProcess& child) {
      const std::optional<int> status = child.wait();
      return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    };
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string inUse = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    for (const std::pair<const char*, std::string>& program :
         {std::pair<const char*, std::string>{FRAMETAP_COMP_PATH, "FrameTapComp"},
          std::pair<const char*, std::string>{FRAMESHOW_COMP_PATH, "FrameShowComp"}})
      {
        SCOPED_TRACE(program.second);
        ChildProcess help({program.first, "-h"});
        EXPECT_EQ(exitStatus(help), 0) << help.output();
        EXPECT_EQ(help.output().rfind("Usage: " + program.second + " [-a] [-d]", 0), 0u)
          << help.output();

        ChildProcess unknown({program.first, "-x"});
        EXPECT_EQ(exitStatus(unknown), 2) << unknown.output();
        EXPECT_EQ(unknown.output(), program.second + ": unknown option \"-x\" (" + program.second +
                                      " -h shows the usage)\n");

        ManagerChild taken(program.first, {"-o", "corba.endpoints:" + inUse});
        EXPECT_EQ(exitStatus(taken.child()), 1) << taken.output();
        EXPECT_NE(taken.output().find(program.second + ": the ORB did not start"),
                  std::string::npos)
          << taken.output();
      }
    ::close(busy);
  }

  // A component the sample programs cannot create ends them with abort(),
  // but only once they have said why on the terminal (here: an execution
  // context type that does not exist).
  TEST(SamplePrograms, SayWhyTheirComponentCouldNotBeCreatedBeforeTheyAbort)
  {
    // No core files from the aborts.
    const rlimit noCore{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    for (const std::pair<const char*, std::string>& program :
         {std::pair<const char*, std::string>{FRAMETAP_COMP_PATH, "FrameTap"},
          std::pair<const char*, std::string>{FRAMESHOW_COMP_PATH, "FrameShow"}})
      {
        SCOPED_TRACE(program.second);
        ManagerChild failing(program.first, {"-o", "exec_cxt.periodic.type:NoSuchContext"});
        const std::optional<int> status = failing.child().wait(testkit::scaled(20s));
        ASSERT_TRUE(status.has_value()) << failing.output();
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << failing.output();
        const std::string reason = program.second + "Comp: " + program.second +
                                   " could not be created: Factory not found: NoSuchContext\n";
        const std::string::size_type said = failing.output().find(reason);
        EXPECT_NE(said, std::string::npos) << failing.output();
        EXPECT_GT(failing.output().find("Component create failed.\n"), said) << failing.output();
      }
  }

  TEST(CameraModules, AManagerLoadsBothAndListsTheirProfiles)
  {
    ManagerChild compd(COMPD_PATH, {"-o", std::string("manager.modules.load_path:") + MODULE_DIR});
    Vela::Manager_var mgr = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(mgr)) << compd.output();
    ASSERT_EQ(mgr->load_module("FrameTap.so", ""), RTC::RTC_OK);
    ASSERT_EQ(mgr->load_module("FrameShow.so", ""), RTC::RTC_OK);

    typedef std::map<std::string, std::string> Profile;
    const std::map<std::string, Profile> expected = {
      {"FrameTap",
       {{"type_name", "FrameTap"},
        {"description", "USB Camera Acquire component"},
        {"vendor", "Orvale"},
        {"version", "1.1.0"},
        {"category", "example"},
        {"max_instance", "1"},
        {"conf.default.device_id", "0"},
        {"conf.default.vfmt_id", "0"}}},
      {"FrameShow",
       {{"type_name", "FrameShow"},
        {"description", "USB Camera Monitor component"},
        {"vendor", "Orvale"},
        {"version", "1.1.0"},
        {"category", "Category"},
        {"max_instance", "1"},
        {"conf.default.image_height", "240"},
        {"conf.default.image_width", "320"}}},
    };
    Vela::ModuleProfileList_var profiles = mgr->get_factory_profiles();
    std::map<std::string, Profile> got;
    for (CORBA::ULong i = 0; i < profiles->length(); ++i)
      {
        const plinth::Properties prop = NVUtil::toProperties(profiles[i].properties);
        Profile& p = got[prop.getProperty("implementation_id")];
        for (const auto& type : expected)
          {
            for (const auto& kv : type.second)
              {
                p[kv.first] = prop.getProperty(kv.first);
              }
          }
      }
    for (const auto& type : expected)
      {
        SCOPED_TRACE(type.first);
        ASSERT_EQ(got.count(type.first), 1u);
        for (const auto& kv : type.second)
          {
            EXPECT_EQ(got[type.first][kv.first], kv.second) << kv.first;
          }
      }
  }

  TEST(FrameShowImage, OnlyImagesWhoseSizeMatchesTheirPixelsAndStaysBoundedAreShown)
  {
    struct Case
    {
      unsigned width, height;
      std::size_t bytes;
      bool usable;
    };
    const Case cases[] = {
      {320, 240, 320u * 240u * 3u, true},
      {1, 1, 3, true},
      {8192, 8192, 8192u * 8192u * 3u, true},
      {65535, 65535, 3, false}, // a claimed size with 3 bytes
      {320, 240, 320u * 240u * 3u - 1, false},
      {320, 240, 320u * 240u * 3u + 3, false},
      {0, 0, 3, false},             // pixels but no size
      {8193, 1, 8193u * 3u, false}, // past the bound, though it agrees
      {1, 8193, 8193u * 3u, false},
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(camera::usableImage(c.width, c.height, c.bytes), c.usable)
          << c.width << "x" << c.height << " with " << c.bytes;
      }
  }

  //! Stops the manager process when the scope ends: declared after this
  //! program's ports, it ends the writers before the ports go.
  class StopFirst
  {
  public:
    explicit StopFirst(std::unique_ptr<ManagerChild>& child) : m_child(child) {}
    ~StopFirst() { m_child.reset(); }
    StopFirst(const StopFirst&) = delete;
    StopFirst& operator=(const StopFirst&) = delete;

  private:
    std::unique_ptr<ManagerChild>& m_child;
  };

  //! A display number no X server uses here.
  std::string unusedDisplay()
  {
    for (int n = 900; n < 1000; ++n)
      {
        const std::string number = std::to_string(n);
        if (!exists("/tmp/.X" + number + "-lock") && !exists("/tmp/.X11-unix/X" + number))
          {
            return ":" + number;
          }
      }
    return ":999";
  }

  // With no display FrameShow cannot open its window. The window library
  // would end the whole process (manager, FrameTap and all); instead its
  // activation fails with one error line that says why, and the manager and
  // FrameTap go on: frames still flow out of FrameTap.
  TEST(FrameShowWithoutADisplay, FailsItsActivationAndTheRestGoesOn)
  {
    struct Case
    {
      const char* what;
      std::string display;
      std::string says;
    };
    const std::string unused = unusedDisplay();
    const Case cases[] = {
      {"DISPLAY not set", "", "FrameShow0: no display (DISPLAY is not set)"},
      {"no server at DISPLAY", unused,
       "FrameShow0: no display (cannot open display \"" + unused + "\")"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        auto compd = std::make_unique<ManagerChild>(
          COMPD_PATH,
          std::vector<std::string>{"-o", std::string("manager.modules.load_path:") + MODULE_DIR,
                                   "-o", "manager.modules.preload:FrameTap.so,FrameShow.so", "-o",
                                   "example.FrameTap.capture.source:synthetic", "-o",
                                   "manager.components.precreate:FrameTap,FrameShow", "-o",
                                   "manager.components.preconnect:FrameTap0.out:FrameShow0.in",
                                   "-o", "manager.components.preactivation:FrameTap0,FrameShow0"},
          std::vector<std::string>{"DISPLAY=" + c.display, "QT_QPA_PLATFORM=xcb"});
        const std::string log = compd->dir().file("rtc.log");
        ASSERT_TRUE(waitFor(
          [&] {
            return testkit::readFile(log).find(c.says) != std::string::npos ||
                   !compd->child().running();
          },
          testkit::scaled(20s)))
          << compd->output();
        ASSERT_TRUE(compd->child().running()) << compd->output();
        // One line, on the terminal too (the manager echoes its error lines).
        const std::string logged = testkit::readFile(log);
        EXPECT_EQ(logged.find(c.says), logged.rfind(c.says)) << logged;
        // The terminal's copy may come a moment after the log's.
        EXPECT_TRUE(compd->child().waitForOutput(c.says, testkit::scaled(10s))) << compd->output();

        RTC::RTObject_var show = compd->component("FrameShow0");
        RTC::RTObject_var tap = compd->component("FrameTap0");
        ASSERT_FALSE(CORBA::is_nil(show)) << compd->output();
        ASSERT_FALSE(CORBA::is_nil(tap)) << compd->output();
        EXPECT_TRUE(
          waitFor([&] { return stateOf(show) == RTC::ERROR_STATE; }, testkit::scaled(10s)));
        EXPECT_TRUE(
          waitFor([&] { return stateOf(tap) == RTC::ACTIVE_STATE; }, testkit::scaled(10s)));

        RTC::CameraImage image;
        RTC::InPort<RTC::CameraImage> images("images", image);
        init(images);
        const StopFirst stop(compd);
        ASSERT_TRUE(connect(portOf(tap, "out"), images.getPortRef()));
        EXPECT_TRUE(waitFor([&] { return images.isNew(); }, testkit::scaled(10s)));
        EXPECT_TRUE(compd->child().running()) << compd->output();
      }
  }

  //! FrameTap (test pattern, 320x240, 30 frames per second) connected to
  //! FrameShow in one compd, in a private X server, both active.
  class CameraUnderXvfb : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      if (!onPath("Xvfb") || !onPath("xdotool") || std::string(WINDOWSHOT_PATH).empty())
        {
          GTEST_SKIP() << "needs Xvfb, xdotool and windowshot (scripts/deps.sh installs them)";
        }
      m_x = std::make_unique<XServer>();
      ASSERT_TRUE(m_x->up()) << "no X server came up";
      m_compd = std::make_unique<ManagerChild>(
        COMPD_PATH,
        std::vector<std::string>{"-o", std::string("manager.modules.load_path:") + MODULE_DIR, "-o",
                                 "manager.modules.preload:FrameTap.so,FrameShow.so", "-o",
                                 "example.FrameTap.capture.source:synthetic", "-o",
                                 "example.FrameTap.capture.fps:30", "-o",
                                 "manager.components.precreate:FrameTap,FrameShow", "-o",
                                 "manager.components.preconnect:FrameTap0.out:FrameShow0.in", "-o",
                                 "manager.components.preactivation:FrameTap0,FrameShow0"},
        m_x->env());
      m_tap = m_compd->component("FrameTap0");
      m_show = m_compd->component("FrameShow0");
      ASSERT_FALSE(CORBA::is_nil(m_tap)) << m_compd->output();
      ASSERT_FALSE(CORBA::is_nil(m_show)) << m_compd->output();
    }

    std::vector<std::string> env() const { return m_x->env(); }

    //! The window's picture, once one shows an image of that size.
    cv::Mat shot(const std::string& file, int width, int height)
    {
      cv::Mat picture;
      waitFor(
        [&] {
          if (run({WINDOWSHOT_PATH, "CaptureImage", file}, env()) != 0)
            {
              return false;
            }
          picture = cv::imread(file, cv::IMREAD_COLOR);
          return picture.cols == width && picture.rows == height && looksLikeThePattern(picture);
        },
        testkit::scaled(20s));
      return picture;
    }

    //! The colour bars over the top three quarters, blue-green-red.
    static bool looksLikeThePattern(const cv::Mat& picture)
    {
      static const cv::Vec3b bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                       {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
      const int y = picture.rows * 3 / 8;
      for (int i = 0; i < 8; ++i)
        {
          const int x = picture.cols * (2 * i + 1) / 16;
          const cv::Vec3b got = picture.at<cv::Vec3b>(y, x);
          for (int c = 0; c < 3; ++c)
            {
              if (std::abs(got[c] - bars[i][c]) > 8)
                {
                  return false;
                }
            }
        }
      return true;
    }

    std::string windowId()
    {
      std::string out;
      waitFor(
        [&] {
          return run({"xdotool", "search", "--onlyvisible", "--name", "^CaptureImage$"}, env(),
                     &out) == 0;
        },
        testkit::scaled(20s));
      const std::string::size_type end = out.find('\n');
      return out.substr(0, end);
    }

    std::unique_ptr<XServer> m_x;
    std::unique_ptr<ManagerChild> m_compd;
    RTC::RTObject_var m_tap;
    RTC::RTObject_var m_show;
  };

  TEST_F(CameraUnderXvfb, FramesReachTheWindowAtTheRateAndEventsComeBack)
  {
    // This program reads the images and the events too.
    RTC::CameraImage image;
    RTC::InPort<RTC::CameraImage> images("images", image);
    RTC::TimedLong key{};
    RTC::InPort<RTC::TimedLong> keys("keys", key);
    RTC::TimedLong mouse{};
    RTC::InPort<RTC::TimedLong> mice("mice", mouse);
    init(images);
    init(keys);
    init(mice);
    const StopFirst stop(m_compd);
    ASSERT_TRUE(connect(portOf(m_tap, "out"), images.getPortRef()));
    ASSERT_TRUE(connect(portOf(m_show, "Key_out"), keys.getPortRef()));
    // One input port for the three mouse ports: values arrive in the order
    // they were written.
    for (const char* name : {"Mouse_event", "Mouse_X_pos", "Mouse_Y_pos"})
      {
        ASSERT_TRUE(connect(portOf(m_show, name), mice.getPortRef())) << name;
      }

    // Frames at no more than about 30 per second, 320x240, the pixel layout
    // named. Counted for two seconds at least, and on until five came: a
    // loaded machine may deliver fewer, so only the upper bound on the rate
    // (the capture does not run free) is strict.
    ASSERT_TRUE(waitFor([&] { return images.isNew(); }, testkit::scaled(10s)));
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::steady_clock::now() - start; };
    int frames = 0;
    while ((since() < 2s || frames < 5) && since() < testkit::scaled(20s))
      {
        while (images.isNew() && images.read())
          {
            ++frames;
          }
        waitFor([&] { return images.isNew(); }, 200ms);
      }
    const double counted = std::chrono::duration<double>(since()).count();
    EXPECT_GE(frames, 5);
    EXPECT_LE(frames, 37.5 * counted) << "in " << counted << " s";
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 240);
    EXPECT_STREQ(image.format.in(), "bgr8");
    EXPECT_EQ(image.pixels.length(), 320u * 240u * 3u);

    // Both report the rate: the first report prints nothing, the next
    // about 29.7 (less on a loaded machine, never more than the set rate).
    ASSERT_TRUE(
      waitFor([&] { return m_compd->linesEndingWith(" [FPS]").size() >= 2; }, testkit::scaled(20s)))
      << m_compd->output();
    for (const std::string& line : m_compd->linesEndingWith(" [FPS]"))
      {
        const double fps = std::atof(line.c_str());
        EXPECT_GT(fps, 0.0) << line;
        EXPECT_LT(fps, 33.0) << line;
      }
    EXPECT_NE(m_compd->output().find("[onExecute] Size of input image is not match!\n"),
              std::string::npos);

    // The window shows the pattern.
    testkit::TempDir dir;
    const cv::Mat picture = shot(dir.file("CaptureImage.png"), 320, 240);
    ASSERT_EQ(picture.cols, 320) << dir.file("CaptureImage.png");
    ASSERT_EQ(picture.rows, 240);
    EXPECT_TRUE(looksLikeThePattern(picture));
    // The band below the bars is black beside the moving white square.
    const cv::Vec3b band = picture.at<cv::Vec3b>(230, 2);
    const cv::Vec3b square = picture.at<cv::Vec3b>(230, 160);
    EXPECT_TRUE(band == cv::Vec3b(0, 0, 0) || square == cv::Vec3b(0, 0, 0)) << band << square;

    // Mouse and key events in the window.
    const std::string window = windowId();
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(run({"xdotool", "mousemove", "--sync", "--window", window, "100", "50"}, env()), 0);
    ASSERT_EQ(run({"xdotool", "click", "1"}, env()), 0);
    ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", window}, env()), 0);
    ASSERT_EQ(run({"xdotool", "key", "a"}, env()), 0);

    std::vector<long> events;
    ASSERT_TRUE(waitFor(
      [&] {
        while (mice.isNew() && mice.read())
          {
            events.push_back(mouse.data);
          }
        // A button down (1) and up (4) at (100, 50), each as a whole triple.
        bool down = false;
        bool up = false;
        for (std::size_t i = 0; i + 2 < events.size(); i += 3)
          {
            down = down || (events[i] == 1 && events[i + 1] == 100 && events[i + 2] == 50);
            up = up || (down && events[i] == 4 && events[i + 1] == 100 && events[i + 2] == 50);
          }
        return up;
      },
      testkit::scaled(20s)))
      << testing::PrintToString(events);
    EXPECT_EQ(events.size() % 3, 0u);
    for (std::size_t i = 0; i + 2 < events.size(); i += 3)
      {
        EXPECT_GE(events[i + 1], 0);
        EXPECT_LT(events[i + 1], 320);
        EXPECT_GE(events[i + 2], 0);
        EXPECT_LT(events[i + 2], 240);
      }

    ASSERT_TRUE(waitFor([&] { return keys.isNew(); }, testkit::scaled(20s))) << m_compd->output();
    ASSERT_TRUE(keys.read());
    EXPECT_EQ(key.data, 'a');
    EXPECT_NE(m_compd->output().find("[onExecute] Key number 97 is down\n"), std::string::npos)
      << m_compd->output();
  }

  TEST_F(CameraUnderXvfb, ConfigurationChangesReopenTheDevice)
  {
    RTC::CameraImage image;
    RTC::InPort<RTC::CameraImage> images("images", image);
    init(images);
    const StopFirst stop(m_compd);
    ASSERT_TRUE(connect(portOf(m_tap, "out"), images.getPortRef()));
    // The next frame after everything before it was read, or false when
    // none comes within the time given.
    const auto nextFrame = [&](std::chrono::milliseconds within = testkit::scaled(5s)) {
      while (images.isNew())
        {
          images.read();
        }
      return waitFor([&] { return images.isNew(); }, within) && images.read();
    };
    ASSERT_TRUE(nextFrame());
    testkit::TempDir dir;
    ASSERT_FALSE(shot(dir.file("first.png"), 320, 240).empty());

    // FrameShow's size parameters are settable and change nothing shown.
    configure(m_show, {{"image_width", "640"}, {"image_height", "480"}});
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(shot(dir.file("same.png"), 320, 240).cols, 320);

    // Another media type: YUY2 at 640x480, then three-byte pixels at the
    // same size; the window follows the received size.
    configure(m_tap, {{"vfmt_id", "1"}});
    ASSERT_TRUE(m_compd->child().waitForOutput("Format = 1\n")) << m_compd->output();
    ASSERT_TRUE(waitFor([&] { return nextFrame() && image.width == 640; }, testkit::scaled(10s)));
    EXPECT_EQ(image.height, 480);
    EXPECT_EQ(shot(dir.file("vga.png"), 640, 480).cols, 640);
    configure(m_tap, {{"vfmt_id", "5"}});
    ASSERT_TRUE(m_compd->child().waitForOutput("Format = 5\n")) << m_compd->output();

    // A device that does not exist: reopened quietly, and no frames come;
    // the first one back names a usable device again.
    configure(m_tap, {{"device_id", "1"}});
    ASSERT_TRUE(waitFor([&] { return !nextFrame(5s); }, testkit::scaled(10s)));
    configure(m_tap, {{"device_id", "0"}});
    ASSERT_TRUE(waitFor([&] { return nextFrame(); }, testkit::scaled(10s)));
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.pixels.length(), 640u * 480u * 3u);
    EXPECT_EQ(stateOf(m_tap), RTC::ACTIVE_STATE);
  }
}
