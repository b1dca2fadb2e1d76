#ifndef FRAMESHOW_FRAMESHOW_H
#define FRAMESHOW_FRAMESHOW_H

#include <vela/DataFlowComponentBase.h>
#include <vela/InPort.h>
#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/OutPort.h>
#include <vela/idl/InterfaceDataTypes.hh>

#include <opencv2/core/mat.hpp>

/*!
 * The monitor sample: shows every new RTC::CameraImage of its input port
 * "in" in the window "CaptureImage", and writes what the user does there
 * as RTC::TimedLong values: each key press to "Key_out", each mouse event
 * to "Mouse_event", "Mouse_X_pos" and "Mouse_Y_pos", in that order.
 *
 * The image's "format" says the byte order of its three-byte pixels
 * ("rgb8" is turned round for display; anything else is shown as blue,
 * green, red). The display image takes the size of the received one.
 *
 * It needs an X display: without one its activation fails, with one error
 * record that says so, before the window library is called (which would
 * end the process).
 *
 * All callbacks, and the mouse callback that the window system calls while
 * onExecute polls the keyboard, run on the execution context's thread: the
 * window belongs to that thread.
 */
class FrameShow : public RTC::DataFlowComponentBase
{
public:
  explicit FrameShow(RTC::Manager* manager);
  ~FrameShow() override;

protected:
  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::ExecutionContextHandle_t ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::ExecutionContextHandle_t ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t ec_id) override;

private:
  static void onMouse(int event, int x, int y, int flags, void* param);

  int m_image_height = 0;
  int m_image_width = 0;
  RTC::CameraImage m_in;
  RTC::InPort<RTC::CameraImage> m_inIn;
  RTC::TimedLong m_key;
  RTC::OutPort<RTC::TimedLong> m_keyOut;
  RTC::TimedLong m_mouse_event;
  RTC::OutPort<RTC::TimedLong> m_mouse_eventOut;
  RTC::TimedLong m_mouse_x;
  RTC::OutPort<RTC::TimedLong> m_mouse_xOut;
  RTC::TimedLong m_mouse_y;
  RTC::OutPort<RTC::TimedLong> m_mouse_yOut;
  RTC::Logger m_log;
  // The window is open (activated with a display); only the execution
  // context's thread touches it.
  bool m_window = false;
  // The image shown in the window; empty until the first frame after
  // activation.
  cv::Mat m_display;
  int m_display_height = 0;
  int m_display_width = 0;
};

extern "C" VELA_API void FrameShowInit(RTC::Manager* manager);

#endif
