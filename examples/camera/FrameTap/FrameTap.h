#ifndef FRAMETAP_FRAMETAP_H
#define FRAMETAP_FRAMETAP_H

#include <vela/DataFlowComponentBase.h>
#include <vela/Manager.h>
#include <vela/OutPort.h>
#include <vela/idl/InterfaceDataTypes.hh>

#include <capture/CaptureDevice.h>

#include <memory>

/*!
 * The capture sample: takes one camera frame per execution cycle and
 * writes it to the output port "out" as an RTC::CameraImage (width,
 * height, the byte order of the three-byte pixels in "format", rows one
 * after the other).
 *
 * Which devices it sees comes from its properties: "capture.source"
 * ("v4l2", the default, or "synthetic" for the test-pattern device),
 * "capture.fps" (the test pattern's rate) and "capture.device_dir" (where
 * the kernel's video devices are, "/dev"). The configuration parameters
 * "device_id" and "vfmt_id" pick the device and its media type; changing
 * either while active reopens the device at the next cycle.
 *
 * Progress and errors are plain lines on standard output and error.
 * Everything but onInitialize runs on the execution context's thread.
 */
class FrameTap : public RTC::DataFlowComponentBase
{
public:
  explicit FrameTap(RTC::Manager* manager);
  ~FrameTap() override;

protected:
  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onFinalize() override;
  RTC::ReturnCode_t onActivated(RTC::ExecutionContextHandle_t ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::ExecutionContextHandle_t ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t ec_id) override;

private:
  // A capture object on the configured source.
  std::unique_ptr<capture::CaptureDevice> newCamera() const;
  // A new capture object with the bound device and format selected and
  // its image made; failures are the capture object's to report.
  void reopen();

  int m_device_id = 0;
  int m_vfmt_id = 0;
  RTC::CameraImage m_image;
  RTC::OutPort<RTC::CameraImage> m_imageOut;
  std::unique_ptr<capture::CaptureDevice> m_camera;
  capture::CaptureSettings m_settings;
};

extern "C" VELA_API void FrameTapInit(RTC::Manager* manager);

#endif
