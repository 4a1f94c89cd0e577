// The picture tests' tools: the reference picture of a frame of the H.264
// fixtures as the renderer should draw it, the screen read back from an X
// server, and the PSNR between the two.
#ifndef TESTS_MEDIA_PICTURE_CHECK_H_
#define TESTS_MEDIA_PICTURE_CHECK_H_

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/media/video_test_util.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Status
#undef Bool

namespace picture_check {

// BT.601 limited range, chroma sampled as GL's linear filter samples the
// half-size planes, for one picture.
inline std::vector<uint8_t> reference_rgb(const std::vector<uint8_t>& y,
                                          const std::vector<uint8_t>& cb,
                                          const std::vector<uint8_t>& cr, int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  const int cw = w / 2, ch = h / 2;
  auto sample = [&](const std::vector<uint8_t>& plane, double sx, double sy) {
    sx = std::fmin(std::fmax(sx, 0), cw - 1);
    sy = std::fmin(std::fmax(sy, 0), ch - 1);
    int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    int x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
    double fx = sx - x0, fy = sy - y0;
    double top = plane[y0 * cw + x0] * (1 - fx) + plane[y0 * cw + x1] * fx;
    double bottom = plane[y1 * cw + x0] * (1 - fx) + plane[y1 * cw + x1] * fx;
    return top * (1 - fy) + bottom * fy;
  };
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      double l = 1.164 * (y[r * w + c] - 16);
      double u = sample(cb, c / 2.0 - 0.25, r / 2.0 - 0.25) - 128;
      double v = sample(cr, c / 2.0 - 0.25, r / 2.0 - 0.25) - 128;
      double px[3] = {l + 1.596 * v, l - 0.813 * v - 0.391 * u, l + 2.018 * u};
      for (int k = 0; k < 3; ++k)
        rgb[(static_cast<size_t>(r) * w + c) * 3 + k] =
            static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, px[k]))));
    }
  }
  return rgb;
}

// The reference of frame `index` of the 1024 x 768 fixture in one or two
// bands (fixtures/video1 or video2), the bands stacked; empty when the
// fixture has no such frame.
inline std::vector<uint8_t> reference_frame(int bands, int index) {
  const int w = 1024, h = 768, bh = h / bands;
  std::vector<uint8_t> y(w * h), cb(w * h / 4), cr(w * h / 4);
  for (int b = 0; b < bands; ++b) {
    std::vector<uint8_t> f = video_test::read_file(video_test::fixture_dir(bands) + "/band" +
                                                   std::to_string(b) + ".yuv");
    size_t frame = static_cast<size_t>(w) * bh * 3 / 2;
    if (f.size() < (index + 1) * frame) return {};
    const uint8_t* p = f.data() + index * frame;
    memcpy(y.data() + b * w * bh, p, w * bh);
    memcpy(cb.data() + b * (w / 2) * (bh / 2), p + w * bh, (w / 2) * (bh / 2));
    memcpy(cr.data() + b * (w / 2) * (bh / 2), p + w * bh + (w / 2) * (bh / 2),
           (w / 2) * (bh / 2));
  }
  return reference_rgb(y, cb, cr, w, h);
}

// The screen's pixels as RGB, read from the X server; empty when it cannot
// be read.
inline std::vector<uint8_t> read_screen(const std::string& display_name, int w, int h) {
  std::vector<uint8_t> rgb;
  Display* x = XOpenDisplay(display_name.c_str());
  if (!x) return rgb;
  XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, w, h, AllPlanes, ZPixmap);
  if (image) {
    rgb.resize(static_cast<size_t>(w) * h * 3);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        unsigned long p = XGetPixel(image, c, r);
        uint8_t* o = &rgb[(static_cast<size_t>(r) * w + c) * 3];
        o[0] = (p & image->red_mask) >> 16;
        o[1] = (p & image->green_mask) >> 8;
        o[2] = p & image->blue_mask;
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return rgb;
}

// 0 for pictures of different sizes or none; 99 for equal ones.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  double mse = sum / a.size();
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace picture_check

#endif  // TESTS_MEDIA_PICTURE_CHECK_H_
