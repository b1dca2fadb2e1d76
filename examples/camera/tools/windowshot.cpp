// windowshot <window name> <file.png>
//
// Saves what the X display ($DISPLAY) shows of the first viewable window
// of that name as a PNG. Exits with 1 when there is no such window or it
// shows one colour only (a window that has no picture yet; a caller waiting
// for the picture tries again), 2 on other failures.

#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
  // The first viewable window below top (depth first) whose name is name.
  Window find(Display* display, Window top, const std::string& name)
  {
    char* title = nullptr;
    if (XFetchName(display, top, &title) != 0 && title != nullptr)
      {
        const bool match = name == title;
        XFree(title);
        XWindowAttributes attributes;
        if (match && XGetWindowAttributes(display, top, &attributes) != 0 &&
            attributes.map_state == IsViewable)
          {
            return top;
          }
      }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, top, &root, &parent, &children, &count) != 0)
      {
        for (unsigned i = 0; i < count && found == 0; ++i)
          {
            found = find(display, children[i], name);
          }
        if (children != nullptr)
          {
            XFree(children);
          }
      }
    return found;
  }

  // The bit position of the lowest set bit of mask.
  int shiftOf(unsigned long mask)
  {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0)
      {
        mask >>= 1;
        ++shift;
      }
    return shift;
  }
}

int main(int argc, char** argv)
{
  if (argc != 3)
    {
      std::fprintf(stderr, "usage: windowshot <window name> <file.png>\n");
      return 2;
    }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    {
      std::fprintf(stderr, "windowshot: cannot open the display\n");
      return 2;
    }
  const Window window = find(display, DefaultRootWindow(display), argv[1]);
  if (window == 0)
    {
      std::fprintf(stderr, "windowshot: no window \"%s\"\n", argv[1]);
      XCloseDisplay(display);
      return 1;
    }
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr)
    {
      std::fprintf(stderr, "windowshot: cannot read the window\n");
      XCloseDisplay(display);
      return 2;
    }
  const int rs = shiftOf(image->red_mask);
  const int gs = shiftOf(image->green_mask);
  const int bs = shiftOf(image->blue_mask);
  cv::Mat picture(image->height, image->width, CV_8UC3);
  for (int y = 0; y < image->height; ++y)
    {
      for (int x = 0; x < image->width; ++x)
        {
          const unsigned long p = XGetPixel(image, x, y);
          picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((p & image->blue_mask) >> bs),
                                                  static_cast<uchar>((p & image->green_mask) >> gs),
                                                  static_cast<uchar>((p & image->red_mask) >> rs));
        }
    }
  XDestroyImage(image);
  XCloseDisplay(display);
  cv::Mat grey;
  picture.reshape(1).copyTo(grey);
  double low = 0.0;
  double high = 0.0;
  cv::minMaxLoc(grey, &low, &high);
  if (picture.empty() || low == high)
    {
      std::fprintf(stderr, "windowshot: \"%s\" shows no picture yet\n", argv[1]);
      return 1;
    }
  if (!cv::imwrite(argv[2], picture))
    {
      std::fprintf(stderr, "windowshot: cannot write %s\n", argv[2]);
      return 2;
    }
  return 0;
}
