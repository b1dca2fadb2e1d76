// Builds a camera capture service servant against the installed headers of
// the camera interface library, next to the runtime library's data types,
// activates it on a loopback ORB, asks it for its profile through its
// reference, and exits 0 when the profile came back and an Img::CameraImage
// in an Any kept its own type.

#include <vela/ext/CameraCommonInterface.hh>
#include <vela/idl/InterfaceDataTypes.hh>

#include <cstdio>
#include <cstring>

namespace
{
  class Camera : public POA_Img::CameraCaptureService
  {
  public:
    void take_one_frame() override {}
    void take_multi_frames(CORBA::Long) override {}
    void start_continuous() override {}
    void stop_continuous() override {}
    void getProfile(Img::CameraDeviceProfile_out profile) override
    {
      profile = new Img::CameraDeviceProfile;
      profile->devtypeid = "check";
      profile->unit = 3;
    }
  };
}

int main()
{
  const char* args[] = {"check-camera", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
  int argc = sizeof args / sizeof args[0];
  CORBA::ORB_var orb = CORBA::ORB_init(argc, const_cast<char**>(args));
  CORBA::Object_var poaObj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(poaObj);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();

  auto* camera = new Camera;
  PortableServer::ObjectId_var id = poa->activate_object(camera);
  Img::CameraCaptureService_var ref = camera->_this();
  Img::CameraDeviceProfile_var profile;
  ref->getProfile(profile);
  const bool answered = std::strcmp(profile->devtypeid, "check") == 0 && profile->unit == 3;

  CORBA::Any image;
  image <<= Img::CameraImage{};
  const RTC::CameraImage* wrong = nullptr;
  const Img::CameraImage* right = nullptr;
  const bool typed = !(image >>= wrong) && (image >>= right);

  poa->deactivate_object(id);
  camera->_remove_ref();
  orb->destroy();

  if (!answered || !typed)
    {
      std::fprintf(stderr, "camera check failed: answered %d, typed %d\n", answered, typed);
      return 1;
    }
  std::printf("check-camera: getProfile reached the servant\n");
  return 0;
}
