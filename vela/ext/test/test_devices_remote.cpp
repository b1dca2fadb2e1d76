// The camera capture service and both manipulator interfaces between two
// processes over IIOP on 127.0.0.1. The program starts itself again with
// "--serve": the server prints the references of its test servants, then
// "ready", and runs until the test sends it SIGTERM; it then shuts its ORB
// down and exits 0, so that the sanitizers see the server side too. The servants answer with the
// values they were sent, so each call shows that its arguments and results
// crossed intact and reached the operation of that name. The program links
// the two device libraries and nothing of the runtime library.

#include <vela/ext/CameraCommonInterface.hh>
#include <vela/ext/ManipulatorCommonInterface_Common.hh>
#include <vela/ext/ManipulatorCommonInterface_Middle.hh>

#include <testkit/ServerChild.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <pthread.h>
#include <sys/wait.h>

namespace
{
  using JARA_ARM::RETURN_ID;
  using JARA_ARM::RETURN_ID_var;

  // How long a servant waits for the other half of a handshake.
  constexpr auto kHandshake = testkit::scaled(std::chrono::seconds(5));

  // Uses default stream formatting: six significant digits and no trailing zeros, so 0.25 gives
  // "0.25" and 4.0 gives "4". The expected answers in the tests are written in this form, so a
  // value sent for a text comparison must fit in six digits.
  std::string text(double v)
  {
    std::ostringstream out;
    out << v;
    return out.str();
  }

  // Joins the elements with commas, each formatted by the double overload: {1, -2} gives "1,-2".
  // An empty sequence gives an empty string, so an answer built from it ends right after its
  // colon.
  template <class Seq>
  std::string text(const Seq& seq)
  {
    std::string out;
    for (CORBA::ULong i = 0; i < seq.length(); ++i)
      {
        out += (i > 0 ? "," : "") + text(seq[i]);
      }
    return out;
  }

  // The caller owns the returned structure. Servant operations pass it on as their result, which
  // the ORB releases once the reply is sent; only setSoftLimitJoint fills in an id other than 0.
  RETURN_ID* answer(const std::string& comment, CORBA::Long id = 0)
  {
    auto* r = new RETURN_ID;
    r->id = id;
    // Assigning a const char* makes the string member copy the text. Assigning a plain char* would
    // hand over ownership of the buffer instead, and this buffer belongs to the std::string.
    r->comment = comment.c_str();
    return r;
  }

  // Records the oneway calls it receives; getProfile reports them as the
  // profile's properties. take_one_frame holds its request thread until a
  // getProfile has seen it running (or kHandshake passes), so a caller that
  // gets a profile showing "frame_in_progress" was not kept waiting by it.
  class Camera : public POA_Img::CameraCaptureService
  {
  public:
    // Runs one handshake with getProfile: m_frameRunning tells it that a frame is in progress, and
    // it answers by setting m_frameSeen. The call is recorded only when the wait is over, so its
    // entry carries the outcome.
    void take_one_frame() override
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_frameRunning = true;
      // Cleared for each frame, so that a sighting of an earlier frame cannot end this wait.
      m_frameSeen = false;
      // The wait releases m_mutex, without which getProfile could not enter and report the frame.
      // The predicate guards against spurious wake-ups, and its value is the result: false means
      // that the time ran out unseen.
      const bool seen = m_changed.wait_for(lock, kHandshake, [this] { return m_frameSeen; });
      m_frameRunning = false;
      // The flag is cleared and the entry added under the same lock, so a profile shows this frame
      // either as running or as recorded, with no gap between the two.
      m_calls.emplace_back("take_one_frame", seen ? "seen while running" : "not seen");
    }

    // The number is kept as signed decimal text, so -7 is reported as "-7".
    void take_multi_frames(CORBA::Long num) override
    {
      record("take_multi_frames", std::to_string(num));
    }
    void start_continuous() override { record("start_continuous", ""); }
    void stop_continuous() override { record("stop_continuous", ""); }

    // Builds a new profile whose ownership passes to the caller, here the ORB. Fixed values come
    // first, then one property for each recorded call in the order of recording, repeats included.
    // Calling it while a frame is running also releases take_one_frame.
    void getProfile(Img::CameraDeviceProfile_out profile) override
    {
      profile = new Img::CameraDeviceProfile;
      profile->devtypeid = "test-camera";
      profile->guid = "0001";
      profile->vendor_name = "vela";
      profile->model_name = "echo";
      for (int i = 0; i < 5; ++i)
        {
          // Gives 0.5, 1.5, 2.5, 3.5 and 4.5, so an element that arrives at the wrong index can be
          // told from the right one.
          profile->intrinsic.matrix_element[i] = i + 0.5;
        }
      profile->intrinsic.distortion_coefficient.length(1);
      profile->intrinsic.distortion_coefficient[0] = -0.125;
      // Held to the end of the function: the call list and the frame flags must be read as one
      // consistent state.
      std::lock_guard<std::mutex> lock(m_mutex);
      // Counts finished records only; a frame still in progress is not included although it adds a
      // property below.
      profile->unit = static_cast<CORBA::Short>(m_calls.size());
      auto& props = profile->properties;
      for (const auto& [name, value] : m_calls)
        {
          // Growing a sequence keeps its present elements, so each pass adds one slot and fills
          // the last one.
          props.length(props.length() + 1);
          props[props.length() - 1].name = name.c_str();
          props[props.length() - 1].value = value.c_str();
        }
      if (m_frameRunning)
        {
          props.length(props.length() + 1);
          props[props.length() - 1].name = "frame_in_progress";
          props[props.length() - 1].value = "";
          // Set while m_mutex is held, so the waiting thread cannot miss the change. It goes on
          // once this function has returned and released the lock.
          m_frameSeen = true;
          m_changed.notify_all();
        }
    }

  private:
    // Takes m_mutex itself, so it must not be called with the lock held. That is why
    // take_one_frame adds its entry directly.
    void record(const char* name, std::string value)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.emplace_back(name, std::move(value));
    }

    std::mutex m_mutex; // guards the call list and the frame handshake
    std::condition_variable m_changed;
    // Name and value of each call. The list is never cleared, so entries from one test are still
    // there in the next, and tests can rely only on a minimum count.
    std::vector<std::pair<std::string, std::string>> m_calls;
    bool m_frameRunning = false;
    bool m_frameSeen = false;
  };

  // Keeps the soft limits it is given; every answer names its operation.
  class Common : public POA_JARA_ARM::ManipulatorCommonInterface_Common
  {
  public:
    RETURN_ID* clearAlarms() override { return answer("clearAlarms"); }

    // Returns three alarms with the codes 100, 101 and 102, one for each type in the table,
    // described as "0", "1" and "2".
    RETURN_ID* getActiveAlarm(JARA_ARM::AlarmSeq_out alarms) override
    {
      alarms = new JARA_ARM::AlarmSeq;
      alarms->length(3);
      const JARA_ARM::AlarmType types[] = {JARA_ARM::FAULT, JARA_ARM::WARNING, JARA_ARM::UNKNOWN};
      // The description has to be copied by the assignment, because the temporary std::string dies
      // at the end of its statement.
      for (CORBA::ULong i = 0; i < 3; ++i)
        {
          (*alarms)[i].code = 100 + i;
          (*alarms)[i].type = types[i];
          (*alarms)[i].description = std::to_string(i).c_str();
        }
      return answer("getActiveAlarm");
    }

    RETURN_ID* getFeedbackPosJoint(JARA_ARM::JointPos_out pos) override
    {
      pos = new JARA_ARM::JointPos;
      pos->length(2);
      (*pos)[0] = 0.5;
      (*pos)[1] = -0.5;
      return answer("getFeedbackPosJoint");
    }

    RETURN_ID* getManipInfo(JARA_ARM::ManipInfo_out info) override
    {
      info = new JARA_ARM::ManipInfo;
      info->manufactur = "vela";
      info->type = "six-axis";
      info->axisNum = 6;
      info->cmdCycle = 2;
      info->isGripper = true;
      return answer("getManipInfo");
    }

    // Hands out a copy made under the lock. The reply is marshalled after this function has
    // returned, when another request may already be replacing m_limits.
    RETURN_ID* getSoftLimitJoint(JARA_ARM::LimitSeq_out limits) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      limits = new JARA_ARM::LimitSeq(m_limits);
      return answer("getSoftLimitJoint");
    }

    // The value has its highest and lowest bits set, so a lost upper half or swapped byte order
    // would change it.
    RETURN_ID* getState(CORBA::ULong& state) override
    {
      state = 0x80000001;
      return answer("getState");
    }

    RETURN_ID* servoOFF() override { return answer("servoOFF"); }
    RETURN_ID* servoON() override { return answer("servoON"); }

    // The assignment replaces the stored list, length included, so an empty list clears it. The id
    // of the answer is the number of limits received, which lets the caller check the count
    // without a second call.
    RETURN_ID* setSoftLimitJoint(const JARA_ARM::LimitSeq& limits) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_limits = limits;
      return answer("setSoftLimitJoint", static_cast<CORBA::Long>(limits.length()));
    }

  private:
    std::mutex m_mutex; // guards m_limits
    JARA_ARM::LimitSeq m_limits;
  };

  // HgMatrix is an array type: it cannot be assigned, and as a parameter it is a pointer to its
  // rows. The three rows of four are therefore copied one element at a time, straight into the
  // caller's storage.
  void copyMatrix(JARA_ARM::HgMatrix to, const JARA_ARM::HgMatrix from)
  {
    for (int r = 0; r < 3; ++r)
      {
        for (int c = 0; c < 4; ++c)
          {
            to[r][c] = from[r][c];
          }
      }
  }

  // Gives back what its setters and moves were sent. Operations without a
  // getter put the values they got into the answer's comment.
  class Middle : public POA_JARA_ARM::ManipulatorCommonInterface_Middle
  {
  public:
    RETURN_ID* closeGripper() override { return answer("closeGripper"); }

    // An array of fixed size is returned in storage that the caller provides, so nothing is
    // allocated here, unlike the sequence getters.
    RETURN_ID* getBaseOffset(JARA_ARM::HgMatrix offset) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      copyMatrix(offset, m_baseOffset);
      return answer("getBaseOffset");
    }

    // Gives the pose of the last Cartesian move, as stored by moveTo, or all zeros before the
    // first one.
    RETURN_ID* getFeedbackPosCartesian(JARA_ARM::CarPosWithElbow& pos) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      pos = m_pos;
      return answer("getFeedbackPosCartesian");
    }

    RETURN_ID* getMaxSpeedCartesian(JARA_ARM::CartesianSpeed& speed) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      speed = m_maxSpeedCartesian;
      return answer("getMaxSpeedCartesian");
    }

    // A sequence has variable length, so the result is a new copy that the caller must release.
    // Before the first setMaxSpeedJoint it is empty.
    RETURN_ID* getMaxSpeedJoint(JARA_ARM::DoubleSeq_out speed) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      speed = new JARA_ARM::DoubleSeq(m_maxSpeedJoint);
      return answer("getMaxSpeedJoint");
    }

    RETURN_ID* getMinAccelTimeCartesian(CORBA::Double& accelTime) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      accelTime = m_minAccelTimeCartesian;
      return answer("getMinAccelTimeCartesian");
    }

    RETURN_ID* getMinAccelTimeJoint(CORBA::Double& accelTime) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      accelTime = m_minAccelTimeJoint;
      return answer("getMinAccelTimeJoint");
    }

    RETURN_ID* getSoftLimitCartesian(JARA_ARM::LimitValue& limit1, JARA_ARM::LimitValue& limit2,
                                     JARA_ARM::LimitValue& limit3) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      limit1 = m_limits[0];
      limit2 = m_limits[1];
      limit3 = m_limits[2];
      return answer("getSoftLimitCartesian");
    }

    // The target goes into the comment as an unsigned number: 0xFFFFFFFF is answered as
    // "moveGripper:4294967295", not as -1.
    RETURN_ID* moveGripper(CORBA::ULong target) override
    {
      return answer("moveGripper:" + std::to_string(target));
    }

    RETURN_ID* moveLinearCartesianAbs(const JARA_ARM::CarPosWithElbow& pos) override
    {
      return moveTo("moveLinearCartesianAbs", pos);
    }
    // The pose is stored as sent and not added to the previous one, so the relative moves leave
    // the same state behind as the absolute ones.
    RETURN_ID* moveLinearCartesianRel(const JARA_ARM::CarPosWithElbow& pos) override
    {
      return moveTo("moveLinearCartesianRel", pos);
    }
    RETURN_ID* movePTPCartesianAbs(const JARA_ARM::CarPosWithElbow& pos) override
    {
      return moveTo("movePTPCartesianAbs", pos);
    }
    RETURN_ID* movePTPCartesianRel(const JARA_ARM::CarPosWithElbow& pos) override
    {
      return moveTo("movePTPCartesianRel", pos);
    }

    // Joint moves report their values in the comment alone; neither m_pos nor m_home changes.
    RETURN_ID* movePTPJointAbs(const JARA_ARM::JointPos& pos) override
    {
      return answer("movePTPJointAbs:" + text(pos));
    }
    RETURN_ID* movePTPJointRel(const JARA_ARM::JointPos& pos) override
    {
      return answer("movePTPJointRel:" + text(pos));
    }

    RETURN_ID* openGripper() override { return answer("openGripper"); }
    RETURN_ID* pause() override { return answer("pause"); }
    RETURN_ID* resume() override { return answer("resume"); }
    RETURN_ID* stop() override { return answer("stop"); }

    RETURN_ID* setAccelTimeCartesian(CORBA::Double accelTime) override
    {
      return answer("setAccelTimeCartesian:" + text(accelTime));
    }
    RETURN_ID* setAccelTimeJoint(CORBA::Double accelTime) override
    {
      return answer("setAccelTimeJoint:" + text(accelTime));
    }

    RETURN_ID* setBaseOffset(const JARA_ARM::HgMatrix offset) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      copyMatrix(m_baseOffset, offset);
      return answer("setBaseOffset");
    }

    // Reports the first and the last element of the matrix and stores nothing. Values of 1.5 and
    // -2.5 there give "setControlPointOffset:1.5,-2.5".
    RETURN_ID* setControlPointOffset(const JARA_ARM::HgMatrix offset) override
    {
      return answer("setControlPointOffset:" + text(offset[0][0]) + "," + text(offset[2][3]));
    }

    RETURN_ID* setMaxSpeedCartesian(const JARA_ARM::CartesianSpeed& speed) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_maxSpeedCartesian = speed;
      return answer("setMaxSpeedCartesian");
    }

    // The stored sequence takes the length of the one received, so sending an empty sequence
    // empties it.
    RETURN_ID* setMaxSpeedJoint(const JARA_ARM::DoubleSeq& speed) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_maxSpeedJoint = speed;
      return answer("setMaxSpeedJoint");
    }

    RETURN_ID* setMinAccelTimeCartesian(CORBA::Double accelTime) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_minAccelTimeCartesian = accelTime;
      return answer("setMinAccelTimeCartesian");
    }

    RETURN_ID* setMinAccelTimeJoint(CORBA::Double accelTime) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_minAccelTimeJoint = accelTime;
      return answer("setMinAccelTimeJoint");
    }

    // The three limits are replaced under one lock, so getSoftLimitCartesian cannot return a
    // mixture of two calls.
    RETURN_ID* setSoftLimitCartesian(const JARA_ARM::LimitValue& limit1,
                                     const JARA_ARM::LimitValue& limit2,
                                     const JARA_ARM::LimitValue& limit3) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_limits[0] = limit1;
      m_limits[1] = limit2;
      m_limits[2] = limit3;
      return answer("setSoftLimitCartesian");
    }

    RETURN_ID* setSpeedCartesian(CORBA::ULong speed) override
    {
      return answer("setSpeedCartesian:" + std::to_string(speed));
    }
    RETURN_ID* setSpeedJoint(CORBA::ULong speed) override
    {
      return answer("setSpeedJoint:" + std::to_string(speed));
    }

    // The arc ends at pos2; the comment names pos1 by its elbow.
    RETURN_ID* moveCircularCartesianAbs(const JARA_ARM::CarPosWithElbow& pos1,
                                        const JARA_ARM::CarPosWithElbow& pos2) override
    {
      // An intermediate pose with elbow 4 gives the comment "moveCircularCartesianAbs:4", while
      // pos2 becomes the pose that getFeedbackPosCartesian reports.
      return moveTo("moveCircularCartesianAbs:" + text(pos1.elbow), pos2);
    }
    RETURN_ID* moveCircularCartesianRel(const JARA_ARM::CarPosWithElbow& pos1,
                                        const JARA_ARM::CarPosWithElbow& pos2) override
    {
      return moveTo("moveCircularCartesianRel:" + text(pos1.elbow), pos2);
    }

    // Only stores the position for getHome. goHome does not read it and leaves m_pos as it is.
    RETURN_ID* setHome(const JARA_ARM::JointPos& pos) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_home = pos;
      return answer("setHome");
    }

    RETURN_ID* getHome(JARA_ARM::JointPos_out pos) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      pos = new JARA_ARM::JointPos(m_home);
      return answer("getHome");
    }

    RETURN_ID* goHome() override { return answer("goHome"); }

  private:
    // Shared by all Cartesian moves. It takes m_mutex itself, so callers must not hold it; they
    // pass the finished comment, which is returned unchanged.
    RETURN_ID* moveTo(const std::string& comment, const JARA_ARM::CarPosWithElbow& pos)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pos = pos;
      return answer(comment);
    }

    std::mutex m_mutex; // guards everything below
    // The empty braces here and below zero the plain arrays and structures, so a getter called
    // before its setter returns defined values. The sequences start out empty by themselves.
    JARA_ARM::HgMatrix m_baseOffset{};
    JARA_ARM::CarPosWithElbow m_pos{};
    JARA_ARM::CartesianSpeed m_maxSpeedCartesian{};
    JARA_ARM::DoubleSeq m_maxSpeedJoint;
    CORBA::Double m_minAccelTimeCartesian = 0;
    CORBA::Double m_minAccelTimeJoint = 0;
    JARA_ARM::LimitValue m_limits[3]{};
    JARA_ARM::JointPos m_home;
  };

  // Registers a servant created with new and returns a reference that the caller must release. The
  // id is passed back as well, because serve() needs it to build a second reference to the same
  // servant.
  CORBA::Object_ptr activate(PortableServer::POA_ptr poa, PortableServer::ServantBase* servant,
                             PortableServer::ObjectId_var& id)
  {
    id = poa->activate_object(servant);
    // Drops the reference that came with new. After that the count held by the POA keeps the
    // servant alive, and it is deleted when the POA lets go of it.
    servant->_remove_ref(); // the POA holds it from here on
    return poa->id_to_reference(id);
  }

  int serve()
  {
    // SIGTERM is taken by a thread of its own rather than a handler: it
    // shuts the ORB down, which ends run() below.
    sigset_t term;
    // Must come before ORB_init and the stopper thread. New threads inherit the signal mask; a
    // thread started earlier would have SIGTERM unblocked, and its default action would end the
    // process without a shutdown.
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    // Laid out like the arguments of main, program name first. The port after the last colon is
    // left empty, so the system picks a free one and parallel runs do not collide. The time limit
    // for calls is in milliseconds.
    const char* args[] = {"test_devices_remote", "-ORBendPoint",
                          "giop:tcp:127.0.0.1:", "-ORBclientCallTimeOutPeriod", "10000"};
    int argc = sizeof args / sizeof args[0];
    CORBA::ORB_var orb = CORBA::ORB_init(argc, const_cast<char**>(args));
    CORBA::Object_var poaObj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(poaObj);

    PortableServer::ObjectId_var cameraId, commonId, middleId;
    CORBA::Object_var camera = activate(poa, new Camera, cameraId);
    CORBA::Object_var common = activate(poa, new Common, commonId);
    CORBA::Object_var middle = activate(poa, new Middle, middleId);
    // The middle servant behind a reference that names no interface: a
    // client must ask the object itself what it is.
    CORBA::Object_var middleUntyped =
      poa->create_reference_with_id(middleId, "IDL:omg.org/CORBA/Object:1.0");

    PortableServer::POAManager_var manager = poa->the_POAManager();
    // A POA manager starts in the holding state, where requests are queued and not dispatched. No
    // servant is reached before this call.
    manager->activate();
    // The signal set is copied into the thread, while orb is captured by reference. That holds
    // because the thread is joined before orb goes out of scope.
    std::thread stopper([&orb, term] {
      int sig = 0;
      // Works only because SIGTERM is blocked in every thread. A signal that arrives early stays
      // pending until this call picks it up.
      sigwait(&term, &sig);
      // With false the call does not wait for requests in progress; it lets run() return in the
      // main thread.
      orb->shutdown(false);
    });
    // Comes after the servants, the manager and the stopper are ready, since the parent may start
    // calling, or send SIGTERM, as soon as it has read the references.
    testkit::announceReferences(orb, {{"camera", camera},
                                      {"common", common},
                                      {"middle", middle},
                                      {"middle-untyped", middleUntyped}});
    orb->run();
    // run() can return while the stopper is still inside shutdown(), so the thread must finish
    // before the ORB is destroyed. Leaving a joinable thread to its destructor would also
    // terminate the process.
    stopper.join();
    orb->destroy();
    return 0;
  }

  // The client side: the server child and the references it published.
  class Remote : public testkit::ServerEnvironment
  {
  public:
    Remote() : ServerEnvironment("--serve") {}

  protected:
    // Sends the signal that the stopper thread in serve() waits for, so the child leaves through
    // its normal return path.
    void stopServer(testkit::ServerChild& server) override { server.process().signal(SIGTERM); }
  };

  // _narrow returns nil if the object does not have this interface. The _var owns the narrowed
  // reference and releases it.
  Img::CameraCaptureService_var camera()
  {
    return Img::CameraCaptureService::_narrow(Remote::ref("camera"));
  }
  JARA_ARM::ManipulatorCommonInterface_Common_var common()
  {
    return JARA_ARM::ManipulatorCommonInterface_Common::_narrow(Remote::ref("common"));
  }
  JARA_ARM::ManipulatorCommonInterface_Middle_var middle()
  {
    return JARA_ARM::ManipulatorCommonInterface_Middle::_narrow(Remote::ref("middle"));
  }

  // The value of the first property of that name, or nothing.
  std::string property(const Img::CameraDeviceProfile& p, const std::string& name,
                       bool* found = nullptr)
  {
    // Names can repeat, as the servant records every call, and the oldest entry wins. An entry
    // with an empty value and a missing entry both return an empty string; only the found flag
    // tells them apart.
    for (CORBA::ULong i = 0; i < p.properties.length(); ++i)
      {
        if (name == p.properties[i].name.in())
          {
            if (found)
              {
                *found = true;
              }
            return p.properties[i].value.in();
          }
      }
    if (found)
      {
        *found = false;
      }
    return {};
  }

  // Relies on the found flag because entries such as "start_continuous" and "frame_in_progress"
  // have empty values. Each call is also a getProfile, so it releases a take_one_frame that is
  // waiting.
  bool profileHas(Img::CameraCaptureService_ptr cam, const std::string& name)
  {
    Img::CameraDeviceProfile_var p;
    cam->getProfile(p);
    bool found = false;
    property(p.in(), name, &found);
    return found;
  }

  TEST(CameraRemote, OnewayCallsReachTheServantWithTheirArguments)
  {
    auto cam = camera();
    ASSERT_FALSE(CORBA::is_nil(cam));
    // A negative argument shows that the sign survives the transfer.
    cam->take_multi_frames(-7);
    cam->start_continuous();
    cam->stop_continuous();
    // Oneway requests may be dispatched on several threads: wait for all.
    EXPECT_TRUE(testkit::waitFor([&] {
      return profileHas(cam, "take_multi_frames") && profileHas(cam, "start_continuous") &&
             profileHas(cam, "stop_continuous");
    }));
    // Fetched again because the profiles read while polling are discarded inside profileHas.
    Img::CameraDeviceProfile_var p;
    cam->getProfile(p);
    EXPECT_EQ(property(p.in(), "take_multi_frames"), "-7");
    EXPECT_STREQ(p->devtypeid, "test-camera");
    EXPECT_STREQ(p->model_name, "echo");
    // A lower bound and not an exact count, since the servant also keeps the calls of tests that
    // ran earlier.
    EXPECT_GE(p->unit, 3);
    EXPECT_EQ(p->intrinsic.matrix_element[4], 4.5);
    ASSERT_EQ(p->intrinsic.distortion_coefficient.length(), 1u);
    EXPECT_EQ(p->intrinsic.distortion_coefficient[0], -0.125);
  }

  // The servant's take_one_frame does not finish until a getProfile has
  // seen it running; that the caller can make that getProfile call at all
  // shows that take_one_frame returned without waiting for the servant.
  TEST(CameraRemote, TakeOneFrameDoesNotWaitForTheServant)
  {
    auto cam = camera();
    cam->take_one_frame();
    // Polls because the oneway request may not have reached the servant yet when the first profile
    // is read. The profile that first shows the frame running is also what lets the servant
    // finish.
    EXPECT_TRUE(testkit::waitFor([&] { return profileHas(cam, "frame_in_progress"); }));
    // The entry appears only after the servant thread has woken up and taken its lock again, so
    // this needs a wait of its own.
    EXPECT_TRUE(testkit::waitFor([&] { return profileHas(cam, "take_one_frame"); }));
    Img::CameraDeviceProfile_var p;
    cam->getProfile(p);
    // The servant records "not seen" if kHandshake passed without a profile request, so this value
    // proves that the two calls overlapped.
    EXPECT_EQ(property(p.in(), "take_one_frame"), "seen while running");
  }

  // Fills the twelve matrix elements with consecutive values, so that any exchange of elements
  // shows. pose(8, 1) holds 8 to 19, has the elbow 4 and the flag 1.
  JARA_ARM::CarPosWithElbow pose(double base, CORBA::ULong flag)
  {
    JARA_ARM::CarPosWithElbow p{};
    for (int r = 0; r < 3; ++r)
      {
        for (int c = 0; c < 4; ++c)
          {
            p.carPos[r][c] = base + 4 * r + c;
          }
      }
    p.elbow = base / 2;
    p.structFlag = flag;
    return p;
  }

  // Compares doubles exactly: the values are only copied and transferred, never calculated with,
  // so no rounding is to be allowed for.
  void expectSamePose(const JARA_ARM::CarPosWithElbow& a, const JARA_ARM::CarPosWithElbow& b)
  {
    for (int r = 0; r < 3; ++r)
      {
        for (int c = 0; c < 4; ++c)
          {
            EXPECT_EQ(a.carPos[r][c], b.carPos[r][c]) << r << "," << c;
          }
      }
    EXPECT_EQ(a.elbow, b.elbow);
    EXPECT_EQ(a.structFlag, b.structFlag);
  }

  // The length has to be set before elements are written. An empty list gives a sequence of length
  // zero.
  JARA_ARM::JointPos joints(std::initializer_list<double> values)
  {
    JARA_ARM::JointPos p;
    p.length(static_cast<CORBA::ULong>(values.size()));
    CORBA::ULong i = 0;
    for (double v : values)
      {
        p[i++] = v;
      }
    return p;
  }

  // Every operation reaches the servant operation of its own name with its
  // arguments; the answers name the operation (and the values it got).
  TEST(ManipulatorRemote, EveryMiddleOperationReachesItsServantOperation)
  {
    auto m = middle();
    ASSERT_FALSE(CORBA::is_nil(m));
    JARA_ARM::HgMatrix matrix{};
    // These two are the elements that setControlPointOffset reports back.
    matrix[0][0] = 1.5;
    matrix[2][3] = -2.5;
    const auto p1 = pose(8, 1);
    const auto p2 = pose(16, 2);
    const JARA_ARM::LimitValue limit{1, -1};
    JARA_ARM::DoubleSeq speeds;
    // The out variables only serve to make the calls possible; this test checks the comments and
    // not what arrives in them.
    JARA_ARM::HgMatrix outMatrix;
    JARA_ARM::CarPosWithElbow outPos;
    JARA_ARM::CartesianSpeed outSpeed;
    JARA_ARM::DoubleSeq_var outSpeeds;
    JARA_ARM::JointPos_var outJoints;
    JARA_ARM::LimitValue l1, l2, l3;
    CORBA::Double outTime;
    using Call = std::function<RETURN_ID*()>;
    // Pairs each expected comment with its call. The lambdas capture by reference and run only in
    // the loop below, so everything they use must be declared before the table and outlive it.
    const std::vector<std::pair<std::string, Call>> calls = {
      {"closeGripper", [&] { return m->closeGripper(); }},
      {"getBaseOffset", [&] { return m->getBaseOffset(outMatrix); }},
      {"getFeedbackPosCartesian", [&] { return m->getFeedbackPosCartesian(outPos); }},
      {"getMaxSpeedCartesian", [&] { return m->getMaxSpeedCartesian(outSpeed); }},
      {"getMaxSpeedJoint", [&] { return m->getMaxSpeedJoint(outSpeeds.out()); }},
      {"getMinAccelTimeCartesian", [&] { return m->getMinAccelTimeCartesian(outTime); }},
      {"getMinAccelTimeJoint", [&] { return m->getMinAccelTimeJoint(outTime); }},
      {"getSoftLimitCartesian", [&] { return m->getSoftLimitCartesian(l1, l2, l3); }},
      {"moveGripper:4294967295", [&] { return m->moveGripper(0xFFFFFFFF); }},
      {"moveLinearCartesianAbs", [&] { return m->moveLinearCartesianAbs(p1); }},
      {"moveLinearCartesianRel", [&] { return m->moveLinearCartesianRel(p1); }},
      {"movePTPCartesianAbs", [&] { return m->movePTPCartesianAbs(p1); }},
      {"movePTPCartesianRel", [&] { return m->movePTPCartesianRel(p1); }},
      {"movePTPJointAbs:1,-2",
       [&] {
         return m->movePTPJointAbs(joints({1, -2}));
       }},
      {"movePTPJointRel:", [&] { return m->movePTPJointRel(joints({})); }},
      {"openGripper", [&] { return m->openGripper(); }},
      {"pause", [&] { return m->pause(); }},
      {"resume", [&] { return m->resume(); }},
      {"stop", [&] { return m->stop(); }},
      {"setAccelTimeCartesian:0.25", [&] { return m->setAccelTimeCartesian(0.25); }},
      {"setAccelTimeJoint:-0.5", [&] { return m->setAccelTimeJoint(-0.5); }},
      {"setBaseOffset", [&] { return m->setBaseOffset(matrix); }},
      {"setControlPointOffset:1.5,-2.5", [&] { return m->setControlPointOffset(matrix); }},
      {"setMaxSpeedCartesian",
       [&] {
         return m->setMaxSpeedCartesian({1, 2});
       }},
      {"setMaxSpeedJoint", [&] { return m->setMaxSpeedJoint(speeds); }},
      {"setMinAccelTimeCartesian", [&] { return m->setMinAccelTimeCartesian(0.1); }},
      {"setMinAccelTimeJoint", [&] { return m->setMinAccelTimeJoint(0.2); }},
      {"setSoftLimitCartesian", [&] { return m->setSoftLimitCartesian(limit, limit, limit); }},
      {"setSpeedCartesian:7", [&] { return m->setSpeedCartesian(7); }},
      {"setSpeedJoint:8", [&] { return m->setSpeedJoint(8); }},
      {"moveCircularCartesianAbs:4", [&] { return m->moveCircularCartesianAbs(p1, p2); }},
      {"moveCircularCartesianRel:4", [&] { return m->moveCircularCartesianRel(p1, p2); }},
      {"setHome", [&] { return m->setHome(joints({3})); }},
      {"getHome", [&] { return m->getHome(outJoints.out()); }},
      {"goHome", [&] { return m->goHome(); }},
    };
    for (const auto& [expected, call] : calls)
      {
        // Each call returns a structure that the client owns; the _var releases it at the end of
        // the pass.
        RETURN_ID_var r = call();
        EXPECT_STREQ(r->comment, expected.c_str());
      }
  }

  TEST(ManipulatorRemote, MiddleGivesBackWhatItWasSent)
  {
    auto m = middle();
    JARA_ARM::HgMatrix sent{};
    for (int r = 0; r < 3; ++r)
      {
        for (int c = 0; c < 4; ++c)
          {
            // Twelve different values from 0.5 to 11.5, so swapped rows and columns would be
            // noticed.
            sent[r][c] = 0.5 + 4 * r + c;
          }
      }
    // This _var takes every answer in the test; assigning the next one releases the one before.
    RETURN_ID_var r = m->setBaseOffset(sent);
    JARA_ARM::HgMatrix got{};
    r = m->getBaseOffset(got); // written in place
    // Walks the matrix by one index: i = 6 is row 1, column 2, where 6.5 was sent.
    for (int i = 0; i < 12; ++i)
      {
        EXPECT_EQ(got[i / 4][i % 4], sent[i / 4][i % 4]) << i;
      }

    const auto from = pose(100, 1);
    // Differs from the start pose in every field, so returning the wrong end of the arc would
    // fail. The flag uses all 32 bits.
    const auto to = pose(-3, 0xFFFFFFFF);
    r = m->moveCircularCartesianAbs(from, to);
    JARA_ARM::CarPosWithElbow at{};
    r = m->getFeedbackPosCartesian(at);
    expectSamePose(at, to);

    // The first number of each pair is the upper limit and the second the lower one. Each limit
    // differs, so an exchange of two of them shows.
    r = m->setSoftLimitCartesian({1, -1}, {2, -2}, {3, -3});
    JARA_ARM::LimitValue l1{}, l2{}, l3{};
    r = m->getSoftLimitCartesian(l1, l2, l3);
    EXPECT_EQ(l1.upper, 1);
    EXPECT_EQ(l2.lower, -2);
    EXPECT_EQ(l3.upper, 3);
    EXPECT_EQ(l3.lower, -3);

    JARA_ARM::DoubleSeq speeds;
    speeds.length(3);
    speeds[0] = 0.1;
    // Far beyond the range of a float, so the value survives only if it stays a double all the
    // way.
    speeds[2] = 1e300;
    r = m->setMaxSpeedJoint(speeds);
    JARA_ARM::DoubleSeq_var gotSpeeds;
    r = m->getMaxSpeedJoint(gotSpeeds.out());
    ASSERT_EQ(gotSpeeds->length(), 3u);
    EXPECT_EQ(gotSpeeds[2], 1e300);

    r = m->setMaxSpeedCartesian({0.5, 0.25});
    JARA_ARM::CartesianSpeed speed{};
    r = m->getMaxSpeedCartesian(speed);
    EXPECT_EQ(speed.translation, 0.5);
    EXPECT_EQ(speed.rotation, 0.25);

    // Different values for the two times show that the Cartesian and the joint setting are stored
    // apart.
    r = m->setMinAccelTimeCartesian(0.75);
    r = m->setMinAccelTimeJoint(1.75);
    CORBA::Double cartesian = 0, joint = 0;
    r = m->getMinAccelTimeCartesian(cartesian);
    r = m->getMinAccelTimeJoint(joint);
    EXPECT_EQ(cartesian, 0.75);
    EXPECT_EQ(joint, 1.75);

    r = m->setHome(joints({0.5, -0.5, 0}));
    JARA_ARM::JointPos_var home;
    r = m->getHome(home.out());
    ASSERT_EQ(home->length(), 3u);
    EXPECT_EQ(home[1], -0.5);
  }

  TEST(ManipulatorRemote, CommonOperationsAnswerWithTheirValues)
  {
    auto c = common();
    ASSERT_FALSE(CORBA::is_nil(c));
    const std::vector<std::pair<std::string, std::function<RETURN_ID*()>>> plain = {
      {"clearAlarms", [&] { return c->clearAlarms(); }},
      {"servoOFF", [&] { return c->servoOFF(); }},
      {"servoON", [&] { return c->servoON(); }},
    };
    for (const auto& [name, call] : plain)
      {
        RETURN_ID_var r = call();
        EXPECT_STREQ(r->comment, name.c_str());
      }

    JARA_ARM::AlarmSeq_var alarms;
    // out() releases whatever the _var held and lets the call put the new sequence there, which
    // the _var then owns.
    RETURN_ID_var r = c->getActiveAlarm(alarms.out());
    EXPECT_STREQ(r->comment, "getActiveAlarm");
    ASSERT_EQ(alarms->length(), 3u);
    EXPECT_EQ(alarms[0].type, JARA_ARM::FAULT);
    EXPECT_EQ(alarms[1].type, JARA_ARM::WARNING);
    EXPECT_EQ(alarms[2].type, JARA_ARM::UNKNOWN);
    // The servant numbers its alarms from 100, so the third one has the code 102.
    EXPECT_EQ(alarms[2].code, 102u);
    EXPECT_STREQ(alarms[1].description, "1");

    CORBA::ULong state = 0;
    r = c->getState(state);
    EXPECT_STREQ(r->comment, "getState");
    EXPECT_EQ(state, 0x80000001u);

    JARA_ARM::ManipInfo_var info;
    r = c->getManipInfo(info.out());
    EXPECT_STREQ(info->manufactur, "vela");
    EXPECT_EQ(info->axisNum, 6u);
    EXPECT_TRUE(info->isGripper);

    JARA_ARM::JointPos_var pos;
    r = c->getFeedbackPosJoint(pos.out());
    ASSERT_EQ(pos->length(), 2u);
    EXPECT_EQ(pos[1], -0.5);

    // An empty limit list travels as a zero count and comes back empty.
    for (CORBA::ULong n : {0u, 2u})
      {
        JARA_ARM::LimitSeq limits;
        limits.length(n);
        for (CORBA::ULong i = 0; i < n; ++i)
          {
            // For n = 2 this sends the limits {1, -1} and {2, -2}.
            limits[i] = {i + 1.0, -(i + 1.0)};
          }
        r = c->setSoftLimitJoint(limits);
        // The servant answers with the number of limits it received, which checks the request
        // before the getter checks the reply.
        EXPECT_EQ(r->id, static_cast<CORBA::Long>(n));
        JARA_ARM::LimitSeq_var back;
        r = c->getSoftLimitJoint(back.out());
        EXPECT_STREQ(r->comment, "getSoftLimitJoint");
        ASSERT_EQ(back->length(), n);
        // Element 1 exists only in the pass with two limits.
        if (n > 0)
          {
            EXPECT_EQ(back[1].lower, -2.0);
          }
      }
  }

  // The two manipulator interfaces are unrelated: neither narrows to the
  // other, also when the reference does not say what it is and the object
  // has to be asked.
  TEST(ManipulatorRemote, CommonAndMiddleDoNotNarrowToEachOther)
  {
    using Common = JARA_ARM::ManipulatorCommonInterface_Common;
    using Middle = JARA_ARM::ManipulatorCommonInterface_Middle;
    CORBA::Object_ptr common = Remote::ref("common");
    CORBA::Object_ptr middle = Remote::ref("middle");
    CORBA::Object_ptr untyped = Remote::ref("middle-untyped");

    // A narrow to the wrong interface is reported as a nil reference and not as an exception, so
    // all six results can be collected first and checked afterwards.
    Common::_var_type commonAsCommon = Common::_narrow(common);
    Middle::_var_type commonAsMiddle = Middle::_narrow(common);
    Middle::_var_type middleAsMiddle = Middle::_narrow(middle);
    Common::_var_type middleAsCommon = Common::_narrow(middle);
    Middle::_var_type untypedAsMiddle = Middle::_narrow(untyped);
    Common::_var_type untypedAsCommon = Common::_narrow(untyped);
    EXPECT_FALSE(CORBA::is_nil(commonAsCommon));
    EXPECT_TRUE(CORBA::is_nil(commonAsMiddle));
    EXPECT_FALSE(CORBA::is_nil(middleAsMiddle));
    EXPECT_TRUE(CORBA::is_nil(middleAsCommon));
    EXPECT_FALSE(CORBA::is_nil(untypedAsMiddle));
    EXPECT_TRUE(CORBA::is_nil(untypedAsCommon));

    // Asks about the interfaces by repository id, without narrowing.
    EXPECT_TRUE(untyped->_is_a(Middle::_PD_repoId));
    EXPECT_FALSE(untyped->_is_a(Common::_PD_repoId));
    EXPECT_FALSE(common->_is_a(Middle::_PD_repoId));
    // Shows that the reference narrowed from the untyped one can be used for calls and leads to
    // the Middle servant.
    RETURN_ID_var r = untypedAsMiddle->goHome();
    EXPECT_STREQ(r->comment, "goHome");
  }

  // Operation names are matched exactly, case included.
  TEST(ManipulatorRemote, OperationNamesMatchInTheirCase)
  {
    CORBA::Object_ptr common = Remote::ref("common");
    for (const char* name : {"servoON", "servoon", "SERVOON", "servoOn"})
      {
        SCOPED_TRACE(name);
        // Built as a dynamic request because the generated stubs can send only the names from the
        // interface definition, not a misspelled one.
        CORBA::Request_var req = common->_request(name);
        // The reply can be decoded only if the type of the result is known beforehand; a dynamic
        // request has no stub to supply it.
        req->set_return_type(JARA_ARM::_tc_RETURN_ID);
        bool badOperation = false;
        try
          {
            req->invoke();
          }
        catch (const CORBA::BAD_OPERATION&)
          {
            badOperation = true;
          }
        // A dynamic request may keep the exception in its environment and not throw it, so both
        // ways are looked at. The environment still owns the exception.
        CORBA::Exception* stored = req->env()->exception();
        badOperation = badOperation || CORBA::BAD_OPERATION::_downcast(stored) != nullptr;
        if (std::string(name) == "servoON")
          {
            // Must hold before the result is read, since a failed request has none.
            ASSERT_EQ(stored, nullptr);
            const RETURN_ID* r = nullptr;
            // The pointer refers to the structure inside the request's result. It must not be
            // released here and is valid only as long as req is.
            ASSERT_TRUE(req->return_value() >>= r);
            EXPECT_STREQ(r->comment, "servoON");
          }
        else
          {
            EXPECT_TRUE(badOperation);
          }
      }
  }
}

// One program plays both parts. The server role is chosen before GoogleTest sees the arguments, so
// the child runs no tests and starts no further child.
int main(int argc, char** argv)
{
  if (argc > 1 && std::string(argv[1]) == "--serve")
    {
      return serve();
    }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Remote);
  // Sets up the registered environment before the first test and tears it down after the last.
  // GoogleTest owns the Remote object and deletes it.
  return RUN_ALL_TESTS();
}
