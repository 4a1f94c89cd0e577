/*
 * Runs one band's decode thread: run waits for a manager, then fetches an input frame from the
 * subclass, reads one packet into it, decodes it and returns the frame, until a halt or a failure.
 * Pictures and aborts reach the handler under this decoder's thread index, whatever band the
 * caller passes.
 */
#include "media/video_decoder.h"

#include <unistd.h>

#include "media/video_filter.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "runtime/benchmark_figures.h"

VEXA_FILE_LOGGER("video_decoder")

video_decoder::video_decoder()
    : m_handler(nullptr),
      m_filter(nullptr),
      m_manager(nullptr),
      m_benchmark(nullptr),
      m_thread_index(0),
      m_width(0),
      m_height(0),
      m_body_running(false) {}

video_decoder::~video_decoder() {}

bool video_decoder::init(int width, int height) {
  log_print(2, "video_decoder::init+ thread_index:%d width:%d height:%d", m_thread_index, width,
            height);
  if (m_filter) m_filter->set_size(width, height, width, height);
  m_width = width;
  m_height = height;
  bool ok = on_init(width, height);
  log_print(2, "video_decoder::init-");
  return ok;
}

void video_decoder::close() {
  log_print(2, "video_decoder::close+ thread_index:%d", m_thread_index);
  // The buffers are released only after the halt has waited for the thread, so the body never
  // decodes into freed memory.
  if (halt(true)) release();
  log_print(2, "video_decoder::close-");
}

void video_decoder::release() {
  log_print(2, "video_decoder::release+");
  on_release();
  if (m_filter) m_filter->release();
  log_print(2, "video_decoder::release-");
}

int video_decoder::read_frame(input_frame* frame) {
  media_source* manager = m_manager.load();
  if (!manager || !frame) return -1;
  int n = manager->read_video_data(m_thread_index, frame->buffer, frame->capacity);
  // The size is updated only on a positive read; an empty or lost read leaves the previous size in
  // place.
  if (n > 0) frame->size = n;
  return n;
}

void video_decoder::on_halt(bool wait) {
  log_print(2, "video_decoder::on_halt thread_index:%d", m_thread_index);
  video_decoder_handler* handler = m_handler.load();
  if (handler && m_body_running.load()) handler->on_abort(m_thread_index);
}

bool video_decoder::on_frame(AVFrame* picture, int band) {
  video_decoder_handler* handler = m_handler.load();
  if (!handler) return true;
  return handler->on_frame(picture, m_thread_index);
}

void video_decoder::on_abort(int band) {
  video_decoder_handler* handler = m_handler.load();
  if (handler) handler->on_abort(m_thread_index);
}

void video_decoder::update_statistics() {
  benchmark_figures* b = m_benchmark;
  b->m_fps.cur.fetch_add(1);
  if (!b->m_av_sync.load()) return;
  uint32_t now = benchmark_figures::now_ms();
  // Unsigned subtraction stays right across a wrap of the millisecond clock: arrival 4294967290
  // and now 6 give a delay of 12.
  uint32_t delay = now - b->m_frame_arrival_ms.load();
  b->m_decode_delay_ms.store(delay);
  b->m_video_ms.store(b->m_frame_ms.load() + delay);
  if (b->m_ping_frame.load() && b->m_cmd_channel.load())
    b->m_ping_frame_ms.store(now - b->m_start_ms.load());
}

void video_decoder::run() {
  log_print(2, "video_decoder::run+ thread_index:%d", m_thread_index);
  m_body_running = true;
  const long long wait_ms = vexa::settings::video_manager_wait_ms();
  // Starting at the limit makes the first poll log at once; with wait_ms 1000 it then logs once
  // every 100 polls of 10 ms.
  long long waited_ms = wait_ms;
  while (!m_manager.load() && !is_halting()) {
    // Looked at often so that a close is not held up; logged once a wait.
    if (waited_ms >= wait_ms) {
      log_print(4, "video_decoder::run video socket not ready");
      waited_ms = 0;
    }
    usleep(10 * 1000);
    waited_ms += 10;
  }
  bool failed = false;
  while (!is_halting() && !failed) {
    input_frame* frame = get_input_frame();
    if (!frame) {
      // When the subclass has no input frame yet, the thread polls each millisecond instead of
      // ending.
      usleep(1000);
      continue;
    }
    if (read_frame(frame) <= 0) {
      log_print(1, "video_decoder::run thread_index:%d get data failed", m_thread_index);
      failed = true;
    } else {
      // Band 0 acknowledges each packet before decoding it, whether or not the decode then
      // succeeds.
      if (m_thread_index == 0) m_manager.load()->send_video_ack();
      if (!decode(frame)) {
        log_print(1, "video_decoder::run thread_index:%d decode failed", m_thread_index);
        failed = true;
      } else if (m_thread_index == 0 && m_benchmark) {
        update_statistics();
      }
    }
    release_input_frame(frame);
  }
  // This flag is cleared before on_abort, so a later halt no longer calls the handler's on_abort
  // for this band and the failure is reported once.
  m_body_running = false;
  if (failed) on_abort(m_thread_index);
  log_print(2, "video_decoder::run- thread_index:%d", m_thread_index);
}
