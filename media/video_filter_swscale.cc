/*
 * Scaling stage of the filter chain. On every call, process builds or reuses a libswscale context
 * for the stored source and destination sizes, then converts the input planes into the output
 * picture. on_release frees that context.
 */
#include "media/video_filter_swscale.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/log.h"

VEXA_FILE_LOGGER("video_filter_swscale")

video_filter_swscale::video_filter_swscale(video_filter* next)
    : video_filter(next), m_scaler(nullptr) {}

// Calls this class's on_release directly, because the base destructor can no longer reach the
// override.
video_filter_swscale::~video_filter_swscale() { on_release(); }

video_filter_picture* video_filter_swscale::process(video_filter_picture* in,
                                                    video_filter_picture* out) {
  if (!out || !in) return nullptr;
  // The cached context is reused while the sizes match, so new sizes from set_size take effect on
  // the next picture.
  m_scaler = sws_getCachedContext(m_scaler, m_src_width, m_src_height, AV_PIX_FMT_YUV420P,
                                  m_dst_width, m_dst_height, AV_PIX_FMT_RGB565LE,
                                  SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!m_scaler) {
    log_print(1, "video_filter_swscale::process no scaler for %dx%d -> %dx%d", m_src_width,
              m_src_height, m_dst_width, m_dst_height);
    return nullptr;
  }
  sws_scale(m_scaler, in->data, in->linesize, 0, m_src_height, out->data, out->linesize);
  return out;
}

void video_filter_swscale::on_release() {
  if (m_scaler) {
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
  }
}
