// Picture tests under X: a private Xvfb, a read-back of its screen, and the
// picture the screen should show for a frame of the H.264 fixtures (the
// ffmpeg tool's decode, converted as the renderer's shaders convert it), with
// PSNR over the whole picture or over the rows of one band.
#ifndef TESTS_MEDIA_SCREEN_PICTURE_H_
#define TESTS_MEDIA_SCREEN_PICTURE_H_

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/media/video_test_util.h"

// Last: Xlib's macros clash with names in other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Status
#undef Bool

namespace screen_picture {

const int kWidth = 1024;
const int kHeight = 768;

// An X server of its own, 1024 x 768 x 24, on the first free display; it
// writes that display's number to its standard output once it listens.
class private_xvfb {
 public:
  // The display name (":N"), or "" when Xvfb did not start.
  std::string start() {
    if (!m_server.spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                         "-nolisten", "tcp", "-noreset"},
                        {})) {
      return "";
    }
    std::string number;
    if (!m_server.next_line(&number, 15000) || number.empty()) return "";
    m_display = ":" + number;
    return m_display;
  }
  const std::string& display() const { return m_display; }

  // A started server for a test suite to keep, or null when Xvfb did not
  // start (the suite then skips what needs a picture).
  static private_xvfb* start_new() {
    private_xvfb* xvfb = new private_xvfb();
    if (!xvfb->start().empty()) return xvfb;
    delete xvfb;
    return nullptr;
  }

 private:
  test_support::child m_server;
  std::string m_display;
};

// The screen's pixels as RGB rows; empty when the server cannot be read.
inline std::vector<uint8_t> read_screen(const std::string& display_name, int w = kWidth,
                                        int h = kHeight) {
  std::vector<uint8_t> rgb;
  Display* x = XOpenDisplay(display_name.c_str());
  if (!x) return rgb;
  XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, w, h, AllPlanes, ZPixmap);
  if (image) {
    rgb.resize(static_cast<size_t>(w) * h * 3);
    // Xvfb's 24-bit screen comes as 32-bit little-endian pixels, 0x00RRGGBB:
    // read them directly, which is many times faster than pixel by pixel.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                        image->blue_mask == 0xff;
    for (int r = 0; r < h; ++r) {
      const uint8_t* line = reinterpret_cast<const uint8_t*>(image->data) +
                            static_cast<size_t>(r) * image->bytes_per_line;
      for (int c = 0; c < w && direct; ++c) {
        uint8_t* o = &rgb[(static_cast<size_t>(r) * w + c) * 3];
        o[0] = line[c * 4 + 2];
        o[1] = line[c * 4 + 1];
        o[2] = line[c * 4];
      }
      for (int c = 0; c < w && !direct; ++c) {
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

// PSNR in dB of rows [first, first + rows) of two RGB pictures `width`
// pixels wide (all rows when rows is 0); 0 when they cannot be compared, 99
// when equal.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width = kWidth,
                   int first = 0, int rows = 0) {
  if (a.size() != b.size() || a.empty()) return 0;
  size_t begin = static_cast<size_t>(first) * width * 3;
  size_t end = rows > 0 ? begin + static_cast<size_t>(rows) * width * 3 : a.size();
  if (end > a.size() || begin >= end) return 0;
  double sum = 0;
  for (size_t i = begin; i < end; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  double mse = sum / (end - begin);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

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

// What the screen shows for frame `index` of the fixture with `bands` bands
// (1024 x 768, the bands stacked); empty when the fixture has no such frame.
inline std::vector<uint8_t> fixture_picture(int bands, int index) {
  const int w = kWidth, h = kHeight, bh = h / bands;
  std::vector<uint8_t> y(w * h), cb(w * h / 4), cr(w * h / 4);
  for (int b = 0; b < bands; ++b) {
    std::vector<uint8_t> f = video_test::read_file(video_test::fixture_dir(bands) + "/band" +
                                                   std::to_string(b) + ".yuv");
    const size_t frame = static_cast<size_t>(w) * bh * 3 / 2;
    if (index < 0 || f.size() < (index + 1) * frame) return {};
    const uint8_t* p = f.data() + index * frame;
    const size_t luma = static_cast<size_t>(w) * bh, chroma = luma / 4;
    memcpy(y.data() + b * luma, p, luma);
    memcpy(cb.data() + b * chroma, p + luma, chroma);
    memcpy(cr.data() + b * chroma, p + luma + chroma, chroma);
  }
  return reference_rgb(y, cb, cr, w, h);
}

}  // namespace screen_picture

#endif  // TESTS_MEDIA_SCREEN_PICTURE_H_
