// The dynamic symbol tables and dependencies of the two device libraries:
// each exports the generated code of its own module, nothing of its private
// copy of module RTC (which would interpose with the runtime library's copy
// in a program that links both), and depends on the ORB alone.

#include <testkit/ChildProcess.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
  // Output of a tool run on a library; fails the test when it does not run.
  std::string run(std::vector<std::string> argv)
  {
    testkit::ChildProcess tool(std::move(argv));
    // A non-fatal check: after a failed run the function still returns whatever the tool printed,
    // so the callers go on searching that text and may add failures of their own.
    EXPECT_TRUE(tool.exitsCleanly()) << tool.output();
    return tool.output();
  }

  // Matches part as a plain substring, not a pattern, so the brackets in "(NEEDED)" and
  // "[libomniORB4.so" stand for themselves. Lines keep their order, and an empty result means that
  // nothing matched.
  std::vector<std::string> linesWith(const std::string& text, const std::string& part)
  {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      {
        if (line.find(part) != std::string::npos)
          {
            found.push_back(line);
          }
      }
    return found;
  }

  struct Library
  {
    const char* path;
    // Each entry is looked for as a substring of a line of nm output, so a name may stop at its
    // opening parenthesis, as "duplicate(" does, to leave the parameter types open.
    std::vector<std::string> exported; // demangled names that must be there
  };

  // Takes the names by value, so it can rewrite them in place: "Vec3" in module "Img" becomes
  // "Img::_tc_Vec3".
  std::vector<std::string> typeCodes(const std::string& module, std::vector<std::string> names)
  {
    for (auto& n : names)
      {
        n = module + "::_tc_" + n;
      }
    return names;
  }

  // The table is built on the first call and lives until the program ends, so both tests can hold
  // references into it.
  const std::vector<Library>& libraries()
  {
    static const std::vector<Library> all = [] {
      Library camera{VELA_CAMERA_LIBRARY,
                     typeCodes("Img",
                               {"Vec3", "Mat44", "ColorFormat", "ImageData",
                                "CameraIntrinsicParameter", "CameraImage", "TimedCameraImage",
                                "MultiCameraImage", "TimedMultiCameraImage", "NamedValue", "NVList",
                                "CameraDeviceProfile", "CameraCaptureService"})};
      // Beyond the TypeCodes, one sample of each kind of generated code: repository ID, narrowing,
      // reference helper, client proxy, proxy factory, servant skeleton, marshalling and Any
      // extraction.
      camera.exported.insert(camera.exported.end(),
                             {"Img::CameraCaptureService::_PD_repoId",
                              "Img::CameraCaptureService::_narrow(CORBA::Object*)",
                              "Img::CameraCaptureService_Helper::duplicate(",
                              "Img::_objref_CameraCaptureService::getProfile(",
                              "Img::_pof_CameraCaptureService::newObjRef(",
                              "POA_Img::CameraCaptureService::~CameraCaptureService()",
                              "Img::CameraImage::operator>>=(cdrStream&) const",
                              "operator>>=(CORBA::Any const&, Img::CameraImage const*&)"});

      Library manipulator{
        VELA_MANIPULATOR_LIBRARY,
        typeCodes("JARA_ARM", {"DoubleSeq", "JointPos", "LimitValue", "RETURN_ID", "TimedJointPos",
                               "ULONG", "AlarmType", "Alarm", "AlarmSeq", "LimitSeq", "ManipInfo",
                               "ManipulatorCommonInterface_Common", "HgMatrix", "CarPosWithElbow",
                               "CartesianSpeed", "ManipulatorCommonInterface_Middle"})};
      // The two POA_JARA_ARM literals have no comma between them and join into one name. A comma
      // there would turn them into two entries, each matched separately.
      manipulator.exported.insert(manipulator.exported.end(),
                                  {"JARA_ARM::ManipulatorCommonInterface_Common::_PD_repoId",
                                   "JARA_ARM::ManipulatorCommonInterface_Middle::_PD_repoId",
                                   "JARA_ARM::_objref_ManipulatorCommonInterface_Common::servoON()",
                                   "JARA_ARM::_objref_ManipulatorCommonInterface_Middle::goHome()",
                                   "POA_JARA_ARM::ManipulatorCommonInterface_Middle::"
                                   "~ManipulatorCommonInterface_Middle()",
                                   "JARA_ARM::TimedJointPos::operator>>=(cdrStream&) const",
                                   "operator>>=(CORBA::Any const&, JARA_ARM::JointPos const*&)"});
      return std::vector<Library>{camera, manipulator};
    }();
    return all;
  }

  TEST(DeviceSymbols, EachLibraryExportsItsModuleAndNothingOfRtc)
  {
    for (const auto& lib : libraries())
      {
        SCOPED_TRACE(lib.path);
        // The dynamic table is what other libraries can bind to. Without --defined-only, symbols
        // that the library merely imports would count as exports; without -C, the demangled names
        // in the table would not match.
        const std::string symbols = run({"nm", "-D", "--defined-only", "-C", lib.path});
        for (const auto& name : lib.exported)
          {
            EXPECT_FALSE(linesWith(symbols, name).empty()) << name << " is not exported";
          }
        // The search covers the whole demangled line, so a function of another module with an RTC
        // type among its parameters counts as well. Empty nm output would pass this check, but the
        // name checks above fail on it.
        const auto rtc = linesWith(symbols, "RTC::");
        EXPECT_TRUE(rtc.empty()) << rtc.size()
                                 << " RTC symbols, first: " << (rtc.empty() ? "" : rtc.front());
      }
  }

  TEST(DeviceSymbols, EachLibraryDependsOnTheOrbAlone)
  {
    for (const auto& lib : libraries())
      {
        SCOPED_TRACE(lib.path);
        const std::string dynamic = run({"readelf", "-d", lib.path});
        // These lines hold direct dependencies only; what the needed libraries load in turn does
        // not appear here.
        const auto needed = linesWith(dynamic, "(NEEDED)");
        // The open bracket pins the match to the start of the library name, and leaving out the
        // closing one accepts any version suffix.
        EXPECT_FALSE(linesWith(dynamic, "[libomniORB4.so").empty()) << dynamic;
        // Three names are refused instead of listing the permitted ones, so the C and C++ runtime
        // libraries pass. Only NEEDED lines are searched, because other entries, such as a run
        // path, could contain the same words.
        for (const auto& line : needed)
          {
            EXPECT_EQ(line.find("Corbel"), std::string::npos) << line;
            EXPECT_EQ(line.find("plinth"), std::string::npos) << line;
            EXPECT_EQ(line.find("omniCOS"), std::string::npos) << line;
          }
      }
  }
}
