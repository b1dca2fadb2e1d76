#include "FrameShow.h"

#include "ImageSize.h"
#include "RateReport.h"

#include <plinth/StringUtil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <X11/Xlib.h>

namespace
{
  const char* const frameshow_spec[] = {
    "implementation_id",
    "FrameShow",
    "type_name",
    "FrameShow",
    "description",
    "USB Camera Monitor component",
    "version",
    "1.1.0",
    "vendor",
    "Orvale",
    "category",
    "Category",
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
    "conf.default.image_height",
    "240",
    "conf.default.image_width",
    "320",
    "conf.__widget__.image_height",
    "text",
    "conf.__widget__.image_width",
    "text",
    "",
    "",
  };

  const char* const kWindow = "CaptureImage";

  // Process-wide, as max_instance allows one instance; only the
  // execution context's thread touches them.
  camera::RateReport g_rate; // shown frames

  // Why no window can open here, or empty when one can. The window library
  // ends the whole process, manager and all, when it finds no display, so
  // the display is tried first with Xlib, which only answers null.
  std::string noDisplayReason()
  {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
      {
        return "DISPLAY is not set";
      }
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
      {
        return std::string("cannot open display \"") + name + "\"";
      }
    XCloseDisplay(display);
    return "";
  }
}

FrameShow::FrameShow(RTC::Manager* manager)
  : RTC::DataFlowComponentBase(manager),
    m_in(),
    m_inIn("in", m_in, 64, false, false, 0, 0),
    m_key(),
    m_keyOut("Key_out", m_key),
    m_mouse_event(),
    m_mouse_eventOut("Mouse_event", m_mouse_event),
    m_mouse_x(),
    m_mouse_xOut("Mouse_X_pos", m_mouse_x),
    m_mouse_y(),
    m_mouse_yOut("Mouse_Y_pos", m_mouse_y),
    m_log("FrameShow")
{
}

FrameShow::~FrameShow() = default;

RTC::ReturnCode_t FrameShow::onInitialize()
{
  addInPort("in", m_inIn);
  addOutPort("Key_out", m_keyOut);
  addOutPort("Mouse_event", m_mouse_eventOut);
  addOutPort("Mouse_X_pos", m_mouse_xOut);
  addOutPort("Mouse_Y_pos", m_mouse_yOut);
  bindParameter("image_height", m_image_height, "240", plinth::stringTo<int>);
  bindParameter("image_width", m_image_width, "320", plinth::stringTo<int>);
  m_key.data = 0;
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameShow::onActivated(RTC::ExecutionContextHandle_t)
{
  const std::string noDisplay = noDisplayReason();
  if (!noDisplay.empty())
    {
      // The activation fails: the component goes to its error state and
      // the rest of the process goes on.
      RTC_ERROR(m_log, "%s: no display (%s): the window \"%s\" cannot open", getInstanceName(),
                noDisplay.c_str(), kWindow);
      return RTC::RTC_ERROR;
    }
  m_window = true;
  m_display.release();
  m_display_height = 0;
  m_display_width = 0;
  // A plain window that takes the image's size: no tool or status bar, so
  // the picture starts at the window's corner.
  cv::namedWindow(kWindow, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
  cv::setMouseCallback(kWindow, &FrameShow::onMouse, this);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t FrameShow::onDeactivated(RTC::ExecutionContextHandle_t)
{
  m_display.release();
  if (m_window)
    {
      m_window = false;
      cv::destroyWindow(kWindow);
    }
  return RTC::RTC_OK;
}

void FrameShow::onMouse(int event, int x, int y, int, void* param)
{
  FrameShow* self = static_cast<FrameShow*>(param);
  self->m_mouse_event.data = event;
  self->m_mouse_x.data = x;
  self->m_mouse_y.data = y;
  self->m_mouse_eventOut.write();
  self->m_mouse_xOut.write();
  self->m_mouse_yOut.write();
}

RTC::ReturnCode_t FrameShow::onExecute(RTC::ExecutionContextHandle_t)
{
  m_key.data = cv::waitKey(1);
  if (m_key.data >= 0)
    {
      std::printf("[onExecute] Key number %ld is down\n", static_cast<long>(m_key.data));
      std::fflush(stdout);
      m_keyOut.write();
    }

  if (!m_inIn.isNew())
    {
      return RTC::RTC_OK;
    }
  // A read that fails leaves the last picture as it is: it is not new.
  if (!m_inIn.read())
    {
      return RTC::RTC_OK;
    }
  if (m_in.pixels.length() == 0)
    {
      return RTC::RTC_OK;
    }

  const int height = m_in.height;
  const int width = m_in.width;
  const bool usable = camera::usableImage(m_in.width, m_in.height, m_in.pixels.length());
  if (!usable || m_display_height != height || m_display_width != width)
    {
      std::printf("[onExecute] Size of input image is not match!\n");
      std::fflush(stdout);
    }
  if (!usable)
    {
      // Its size disagrees with its pixels (0 by 0 with pixels among
      // them) or is too large: dropped before anything is allocated.
      return RTC::RTC_OK;
    }
  if (m_display_height != height || m_display_width != width)
    {
      m_display.release();
      m_display_height = height;
      m_display_width = width;
      m_display.create(height, width, CV_8UC3);
    }

  // The display image's rows follow each other directly, as the received
  // ones do.
  std::memcpy(m_display.data, m_in.pixels.get_buffer(), m_in.pixels.length());
  if (std::strcmp(m_in.format.in(), "rgb8") == 0)
    {
      cv::cvtColor(m_display, m_display, cv::COLOR_RGB2BGR);
    }

  cv::startWindowThread();
  cv::imshow(kWindow, m_display);

  g_rate.count();
  return RTC::RTC_OK;
}

extern "C" VELA_API void FrameShowInit(RTC::Manager* manager)
{
  plinth::Properties profile(frameshow_spec);
  manager->registerFactory(profile, RTC::Create<FrameShow>, RTC::Delete<FrameShow>);
}
