/*
 * Moves camera frames from a capture object into the output port's value, one read attempt per
 * execution cycle. Initialization fills the capture settings from the properties, and each capture
 * object is then built from them. Activation selects the device and format, makes the image and
 * records the two numbers in process-wide variables. Execution compares those numbers with the
 * bound parameters, reopens the capture object when they differ, then copies a new frame and
 * writes it. Deactivation destroys the capture object, so the next activation builds another.
 */
#include "FrameTap.h"

#include "RateReport.h"

#include <plinth/StringUtil.h>

#include <cstring>
#include <iostream>

namespace
{
  // Names and values alternate, so entries are added or removed in pairs. The defaults for
  // device_id and vfmt_id repeat the "0" given to bindParameter.
  const char* const frametap_spec[] = {
    "implementation_id",
    "FrameTap",
    "type_name",
    "FrameTap",
    "description",
    "USB Camera Acquire component",
    "version",
    "1.1.0",
    "vendor",
    "Orvale",
    "category",
    "example",
    "activity_type",
    "PERIODIC",
    "kind",
    "DataFlowComponent",
    "max_instance",
    "1",
    "language",
    "C++",
    "lang_type",
    "compile",
    "conf.default.device_id",
    "0",
    "conf.default.vfmt_id",
    "0",
    "conf.__widget__.device_id",
    "text",
    "conf.__widget__.vfmt_id",
    "text",
    "",
    "",
  };

  // No device is open.
  constexpr int kNone = 1000;

  // Process-wide, as max_instance allows one instance; only the
  // execution context's thread touches them.
  int g_openDevice = kNone;
  int g_openFormat = kNone;
  camera::RateReport g_rate; // cycles
}

FrameTap::FrameTap(RTC::Manager* manager)
  : RTC::DataFlowComponentBase(manager),
    m_image(),
    m_imageOut("out", m_image)
{
}

FrameTap::~FrameTap()
{
  capture::stopMediaFoundation();
}

std::unique_ptr<capture::CaptureDevice> FrameTap::newCamera() const
{
  return std::make_unique<capture::CaptureDevice>(m_settings);
}

void FrameTap::reopen()
{
  // Destroys the old capture object before the new one is built; assignment alone would keep both
  // alive for a moment.
  m_camera.reset();
  m_camera = newCamera();
  m_camera->selectDevice(m_device_id);
  m_camera->selectFormat(static_cast<unsigned>(m_vfmt_id));
  // Comes last because the image takes the frame size of the current format. If a selection
  // failed, the image is 0 by 0 and cycles go on without frames.
  m_camera->allocateImage(8, 3);
}

RTC::ReturnCode_t FrameTap::onInitialize()
{
  addOutPort("out", m_imageOut);
  capture::startMediaFoundation();

  const plinth::Properties& prop = getProperties();
  // Any value other than exactly "synthetic", a missing one included, selects V4L2.
  m_settings.source = prop.getProperty("capture.source") == "synthetic"
                        ? capture::CaptureSettings::Source::Synthetic
                        : capture::CaptureSettings::Source::V4l2;
  m_settings.deviceDir = prop.getProperty("capture.device_dir", m_settings.deviceDir);
  double fps = 0.0;
  // Text that does not parse, zero and negative rates leave the default rate in place.
  if (plinth::stringTo(fps, prop.getProperty("capture.fps").c_str()) && fps > 0.0)
    {
      m_settings.fps = fps;
    }

  m_camera = newCamera();
  std::cout << "Num of device = " << m_camera->deviceCount() << std::endl;

  bindParameter("device_id", m_device_id, "0", plinth::stringTo<int>);
  bindParameter("vfmt_id", m_vfmt_id, "0", plinth::stringTo<int>);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameTap::onFinalize()
{
  capture::stopMediaFoundation();
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameTap::onActivated(RTC::ExecutionContextHandle_t)
{
  if (!m_camera)
    {
      m_camera = newCamera();
    }
  if (m_camera->deviceCount() == 0)
    {
      std::cout << "Video capture device does not exist." << std::endl;
      return RTC::RTC_ERROR;
    }
  std::cout << "Video capture device : " << m_camera->deviceCount() << std::endl;
  // A failed selection ends the activation here, whereas reopen ignores the results.
  if (capture::failed(m_camera->selectDevice(m_device_id)))
    {
      return RTC::RTC_ERROR;
    }
  std::cout << "Format:" << m_vfmt_id << std::endl;
  if (capture::failed(m_camera->selectFormat(static_cast<unsigned>(m_vfmt_id))))
    {
      return RTC::RTC_ERROR;
    }
  m_camera->allocateImage(8, 3);
  g_openDevice = m_device_id;
  g_openFormat = m_vfmt_id;
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameTap::onDeactivated(RTC::ExecutionContextHandle_t)
{
  m_camera.reset();
  g_openDevice = kNone;
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameTap::onExecute(RTC::ExecutionContextHandle_t)
{
  if (m_device_id != g_openDevice)
    {
      // Recorded before the attempt, so a device that fails to open is not retried each cycle,
      // only after the parameter changes again.
      g_openDevice = m_device_id;
      reopen();
    }
  if (m_vfmt_id != g_openFormat)
    {
      g_openFormat = m_vfmt_id;
      reopen();
      std::cout << "Format = " << m_vfmt_id << std::endl;
    }

  const cv::Mat* image = m_camera ? m_camera->image() : nullptr;
  if (image == nullptr)
    {
      std::cout << "No image buffer..." << std::endl;
      return RTC::RTC_ERROR;
    }

  // Null means no new frame came: nothing is written, yet the cycle succeeds and is counted.
  if (const cv::Mat* frame = m_camera->readFrame())
    {
      // The one copy of a frame: from the capture image into the value the
      // port marshals; the sequence keeps its buffer from frame to frame.
      const CORBA::ULong size = m_camera->imageSize();
      m_image.pixels.length(size);
      m_image.width = static_cast<CORBA::UShort>(frame->cols);
      m_image.height = static_cast<CORBA::UShort>(frame->rows);
      // The string is replaced only when it differs, which spares an allocation per frame; the
      // member takes ownership of the duplicate.
      if (std::strcmp(m_image.format.in(), m_camera->imageFormat()) != 0)
        {
          m_image.format = CORBA::string_dup(m_camera->imageFormat());
        }
      if (size > 0)
        {
          // One copy suffices because the image's rows have no gaps: 640 by 480 pixels of three
          // bytes are 921,600 bytes.
          std::memcpy(m_image.pixels.get_buffer(), frame->data, size);
        }
      m_imageOut.write();
    }

  g_rate.count();
  return RTC::RTC_OK;
}

extern "C" VELA_API void FrameTapInit(RTC::Manager* manager)
{
  plinth::Properties profile(frametap_spec);
  manager->registerFactory(profile, RTC::Create<FrameTap>, RTC::Delete<FrameTap>);
}
