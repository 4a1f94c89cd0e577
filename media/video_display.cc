#include "media/video_display.h"

#include <GLES2/gl2.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include "media/video_render_gl2.h"
#include "platform/log.h"
#include "platform/pdl.h"
#include "platform/settings.h"
#include "runtime/lock_auto_mutex.h"
#include "runtime/upgrade_notice.h"

VEXA_FILE_LOGGER("video_display")

namespace {

int clamp_bands(int count) {
  if (count < 1) return 1;
  if (count > video_display::kMaxBands) return video_display::kMaxBands;
  return count;
}

// Bytes of the whole-frame buffer: Y, then Cb and Cr of (H * (W/2)) / 2 each.
size_t frame_bytes(int w, int h) {
  return static_cast<size_t>(w) * h + 2 * ((static_cast<size_t>(h) * (w / 2)) / 2);
}

}  // namespace

video_display::video_display(int band_count)
    : m_open(false),
      m_band_count(clamp_bands(band_count)),
      m_epoch(0),
      m_video_width(0),
      m_video_height(0),
      m_surface_width(0),
      m_surface_height(0),
      m_render(new video_render_gl2),
      m_frame(nullptr),
      m_frame_width(0),
      m_frame_height(0),
      m_first_frame(false),
      m_stream_started(false),
      m_frames_drawn(0),
      m_observer(nullptr) {
  memset(m_grant, 0, sizeof(m_grant));
  memset(m_copied, 0, sizeof(m_copied));
  memset(m_fresh, 0, sizeof(m_fresh));
  memset(m_copying, 0, sizeof(m_copying));
  memset(m_band_closed, 0, sizeof(m_band_closed));
  memset(m_bands, 0, sizeof(m_bands));
}

video_display::~video_display() {
  halt(true);
  delete m_render;
  free_buffers();
}

bool video_display::init() {
  log_print(2, "video_display::init+");
  log_print(2, "video_display::init-");
  return true;
}

void video_display::set_video(int width, int height, int band_count) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_video_width = width > 0 ? width : 0;
  m_video_height = height > 0 ? height : 0;
  if (band_count < 1 || band_count > kMaxBands)
    log_print(1, "video_display::set_video band count %d out of range", band_count);
  m_band_count = clamp_bands(band_count);
  memset(m_band_closed, 0, sizeof(m_band_closed));
  init_bounds_locked();
}

void video_display::init_bounds_locked() {
  log_print(3, "video_display::init_bounds+");
  int n = m_band_count, w = m_video_width, h = m_video_height;
  for (int i = 0; i < n; ++i) {
    band_rect& b = m_bands[i];
    b.x = 0;
    b.width = static_cast<float>(w);
    if (i == 0) {
      b.y = 0;
      b.height = static_cast<float>(((h / n) / 2) * 2);
    } else {
      b.y = m_bands[i - 1].y + m_bands[i - 1].height;
      b.height = i == n - 1 ? h - b.y : m_bands[i - 1].height;
    }
    log_print(3, "sb%d:( %d,%d,%d,%d )", i, static_cast<int>(b.x), static_cast<int>(b.y),
              static_cast<int>(b.width), static_cast<int>(b.height));
  }
  log_print(3, "video_display::init_bounds-");
}

video_display::band_rect video_display::band(int index) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (index < 0 || index >= kMaxBands) return band_rect{0, 0, 0, 0};
  return m_bands[index];
}

void video_display::copy_frame(std::vector<uint8_t>* out, int* width, int* height) {
  lock_auto_mutex guard(m_buffer_lock);
  if (m_frame) out->assign(m_frame, m_frame + frame_bytes(m_frame_width, m_frame_height));
  else out->clear();
  if (width) *width = m_frame_width;
  if (height) *height = m_frame_height;
}

void video_display::set_surface(int width, int height) {
  log_print(3, "video_display::set_surface witdh: %d , height: %d", width, height);
  m_surface_width = width;
  m_surface_height = height;
}

void video_display::session_open() {
  log_print(2, "video_display::session_open+");
  m_render->reset();
  m_render->set_video(m_video_width, m_video_height);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    memset(m_grant, 0, sizeof(m_grant));
    memset(m_fresh, 0, sizeof(m_fresh));
    memset(m_band_closed, 0, sizeof(m_band_closed));
    memset(m_copied, 0, sizeof(m_copied));
    m_first_frame = false;
    m_stream_started = false;
    m_open = true;
  }
  log_print(2, "video_display::session_open-");
}

void video_display::session_close() {
  log_print(2, "video_display::session_close+");
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = false;
    ++m_epoch;
    memset(m_grant, 0, sizeof(m_grant));
    m_cond.notify_all();
  }
  log_print(2, "video_display::session_close-");
}

void video_display::close() {
  log_print(2, "video_display::close+");
  halt(true);
  log_print(2, "video_display::close-");
}

void video_display::on_halt(bool wait) {
  log_print(2, "video_display::on_halt+,thread number:%d", m_band_count.load());
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cond.notify_all();
  }
  log_print(2, "video_display::on_halt-");
}

void video_display::notify_start_stream() {
  if (g_upgrade_pending.load() || !m_first_frame.load()) return;
  if (m_stream_started.exchange(true)) return;
  PDL_CallJS("start_stream", nullptr, 0);
}

void video_display::on_abort(int band) {
  if (band >= 0 && band < kMaxBands) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_band_closed[band] = true;
  }
  session_close();
}

bool video_display::on_frame(AVFrame* picture, int band) {
  if (is_halting() || band < 0 || band >= kMaxBands) return true;
  uint64_t epoch;
  {
    std::unique_lock<std::mutex> guard(m_lock);
    epoch = m_epoch;
    m_cond.wait(guard, [&] {
      return m_grant[band] || m_epoch != epoch || m_band_closed[band] || is_halting();
    });
    if (m_band_closed[band] || !m_grant[band] || m_epoch != epoch) return true;
    m_grant[band] = false;
    m_copying[band] = true;
  }
  if (picture) copy_band(picture, band);
  std::lock_guard<std::mutex> guard(m_lock);
  m_copying[band] = false;
  if (m_epoch == epoch) {
    m_fresh[band] = true;
    ++m_copied[band];
  }
  m_cond.notify_all();
  return true;
}

void video_display::copy_band(const AVFrame* picture, int band) {
  lock_auto_mutex guard(m_buffer_lock);
  // A decoder let go by a closing session must not write any more: the
  // display frees the buffer at the session's end.
  if (!m_open) return;
  int w, h, y, band_h;
  {
    std::lock_guard<std::mutex> bands(m_lock);
    w = m_video_width;
    h = m_video_height;
    y = static_cast<int>(m_bands[band].y);
    band_h = static_cast<int>(m_bands[band].height);
  }
  if (w <= 0 || h <= 0 || band_h <= 0 || y + band_h > h) return;
  if (!m_frame || m_frame_width != w || m_frame_height != h) {
    av_free(m_frame);
    m_frame = static_cast<uint8_t*>(av_mallocz(frame_bytes(w, h)));
    m_frame_width = m_frame ? w : 0;
    m_frame_height = m_frame ? h : 0;
    if (!m_frame) return;
  }
  int cw = picture->width < w ? picture->width : w;
  int ch = picture->height < band_h ? picture->height : band_h;
  if (cw <= 0 || ch <= 0) return;
  uint8_t* cb = m_frame + static_cast<size_t>(w) * h;
  uint8_t* cr = cb + (static_cast<size_t>(h) * (w / 2)) / 2;
  for (int r = 0; r < ch; ++r)
    memcpy(m_frame + static_cast<size_t>(w) * (y + r),
           picture->data[0] + static_cast<ptrdiff_t>(r) * picture->linesize[0], cw);
  for (int r = 0; r < ch / 2; ++r) {
    size_t at = static_cast<size_t>(w / 2) * (y / 2 + r);
    memcpy(cb + at, picture->data[1] + static_cast<ptrdiff_t>(r) * picture->linesize[1], cw / 2);
    memcpy(cr + at, picture->data[2] + static_cast<ptrdiff_t>(r) * picture->linesize[2], cw / 2);
  }
}

void video_display::free_buffers() {
  lock_auto_mutex guard(m_buffer_lock);
  av_free(m_frame);
  m_frame = nullptr;
  m_frame_width = m_frame_height = 0;
}

int video_display::fresh_bands_locked(int n) const {
  int fresh = 0;
  for (int i = 0; i < n; ++i) fresh += m_fresh[i] ? 1 : 0;
  return fresh;
}

void video_display::grant_locked(int n) {
  // A band still copying the picture of its last grant gets no second one:
  // that picture has not been drawn yet.
  for (int i = 0; i < n; ++i)
    if (!m_fresh[i] && !m_copying[i]) m_grant[i] = true;
  m_cond.notify_all();
}

bool video_display::copying_locked(int n) const {
  for (int i = 0; i < n; ++i)
    if (m_copying[i]) return true;
  return false;
}

// One cycle: wait for the first picture, then give the other bands the band
// wait to bring theirs, take the frame, upload it and draw it. The first
// wait has no bound: with nothing new there is nothing to draw. The second
// one has: a band whose server sends nothing more, or fewer pictures than
// the other band's, would otherwise keep the other band's newer pictures
// off the screen for as long as it stays silent.
//
// Every band without an undrawn picture holds a grant to copy one. The
// grants are handed out again as soon as the upload has read the frame, not
// after the swap: a decoder then copies its next picture while this one is
// drawn and swapped, the longest part of a cycle, and the next cycle finds
// it there instead of waking the decoder and waiting for its copy. While
// the frame is taken and uploaded no band holds a grant, so a frame shows
// exactly the pictures counted for it; a band that missed its cycle gets
// its grant back with the others.
void video_display::draw_cycle() {
  const int n = m_band_count;
  const auto band_wait = std::chrono::milliseconds(vexa::settings::display_band_wait_ms());
  drawn_frame frame;
  uint64_t epoch;
  {
    std::unique_lock<std::mutex> guard(m_lock);
    epoch = m_epoch;
    grant_locked(n);
    auto ended = [&] { return m_epoch != epoch || is_halting(); };
    m_cond.wait(guard, [&] { return ended() || fresh_bands_locked(n) > 0; });
    m_cond.wait_until(guard, std::chrono::steady_clock::now() + band_wait,
                      [&] { return ended() || fresh_bands_locked(n) == n; });
    // A copy that has started is short and needs no lock this thread holds.
    m_cond.wait(guard, [&] { return ended() || !copying_locked(n); });
    memset(m_grant, 0, sizeof(m_grant));
    memset(m_fresh, 0, sizeof(m_fresh));
    frame.bands = n;
    memcpy(frame.pictures, m_copied, sizeof(frame.pictures));
    frame.taken = std::chrono::steady_clock::now();
  }
  g_render_lock.lock();
  bool drawn = false;
  {
    lock_auto_mutex guard(m_buffer_lock);
    if (m_frame) {
      m_render->clear();
      m_render->upload(m_frame, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, m_frame_width,
                       m_frame_height);
      drawn = true;
    }
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_epoch == epoch && !is_halting()) grant_locked(n);
  }
  if (drawn) m_render->draw();
  g_render_lock.unlock();
  if (drawn) {
    m_render->swap();
    frame.index = m_frames_drawn++;
    frame.swapped = std::chrono::steady_clock::now();
    if (draw_observer* observer = m_observer.load()) observer->on_drawn(frame);
  }
}

void video_display::idle(bool drawing_before) {
  const long long period_ms = vexa::settings::display_idle_ms();
  for (long long slept = 0; slept < period_ms; slept += 10) {
    if (is_halting() || (!drawing_before && m_open)) return;
    usleep(10 * 1000);
  }
}

void video_display::run() {
  log_print(2, "video_display::run+");
  bool drawing = false;
  m_render->init(m_video_width, m_video_height);
  while (!is_halting()) {
    if (!drawing && m_open) {
      m_render->clear();
      m_render->swap();
      drawing = true;
      log_print(2, "video_display::draw session start!!!");
    }
    bool was_drawing = drawing;
    while (drawing) {
      if (!m_first_frame.load()) {
        m_first_frame = true;
        log_print(2, "get first frame....");
        notify_start_stream();
      }
      // Also left on a halt, so that closing the display never waits for a
      // session that nobody closes any more.
      if (!m_open || is_halting()) {
        drawing = false;
        log_print(2, "video_display::draw session stop!!!");
        free_buffers();
        break;
      }
      draw_cycle();
    }
    idle(was_drawing);
  }
  log_print(2, "video_display::run-");
}
