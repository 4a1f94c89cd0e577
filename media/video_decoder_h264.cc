/*
 * Implements the H.264 side of video_decoder with libavcodec. on_init opens a single-threaded
 * low-delay codec and allocates the output frames, an RGB 5:6:5 buffer and a zero-padded input
 * buffer that get_input_frame hands to the thread. decode sends that buffer as one packet and
 * passes each picture it receives to on_frame.
 */
#include "media/video_decoder_h264.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "platform/log.h"
#include "platform/settings.h"

VEXA_FILE_LOGGER("video_decoder_h264")

video_decoder_h264::video_decoder_h264()
    : m_codec(nullptr),
      codec_context(nullptr),
      m_input_buffer(nullptr),
      m_input{nullptr, 0, 0},
      m_output_buffer(nullptr),
      m_output_frames{nullptr, nullptr},
      m_packet(nullptr) {}

video_decoder_h264::~video_decoder_h264() {
  halt(true);
  on_release();
}

input_frame* video_decoder_h264::get_input_frame() { return m_input_buffer ? &m_input : nullptr; }

bool video_decoder_h264::on_init(int width, int height) {
  log_print(2, "video_decoder_h264::on_init+");
  m_codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  codec_context = avcodec_alloc_context3(m_codec);
  log_print(3, "video_decoder_h264::on_init codec_context:%p", static_cast<void*>(codec_context));
  if (codec_context) {
    codec_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // One decoding thread: a picture leaves with the packet that completes it.
    codec_context->thread_count = 1;
  }
  // A codec that fails to open loses its context and m_codec is cleared, so on_init returns false
  // and decode then consumes packets without decoding them.
  if (m_codec && codec_context && avcodec_open2(codec_context, m_codec, nullptr) < 0) {
    log_print(0, "video_decoder_h264::on_init codec open failed");
    avcodec_free_context(&codec_context);
    m_codec = nullptr;
  } else if (!codec_context) {
    m_codec = nullptr;
  }

  // Sized as an RGB 5:6:5 picture, 2 bytes a pixel.
  int size = width > 0 && height > 0
                 ? av_image_get_buffer_size(AV_PIX_FMT_RGB565LE, width, height, 1)
                 : 0;
  if (m_output_buffer) {
    log_print(1, "video_decoder_h264::on_init output buffer re-alloc");
    av_freep(&m_output_buffer);
  }
  for (AVFrame*& frame : m_output_frames) {
    if (!frame) frame = av_frame_alloc();
    else av_frame_unref(frame);
  }
  // A 1280x720 picture needs 1280 x 720 x 2 = 1843200 bytes, and the planes of frame 1 then point
  // into that buffer.
  if (size > 0 && m_output_frames[1]) {
    m_output_buffer = static_cast<uint8_t*>(av_malloc(size));
    if (m_output_buffer)
      av_image_fill_arrays(m_output_frames[1]->data, m_output_frames[1]->linesize,
                           m_output_buffer, AV_PIX_FMT_RGB565LE, width, height, 1);
  }
  log_print(3, "video_decoder_h264::on_init pre-alloc output frame:%p buff:%p size:%ld",
            static_cast<void*>(m_output_frames[0]), static_cast<void*>(m_output_buffer),
            static_cast<long>(size));

  if (m_input_buffer) {
    log_print(1, "video_decoder_h264::on_init input buffer re-alloc");
    av_freep(&m_input_buffer);
  }
  // Until the size is known, room for a packet of the largest screen.
  long long capacity = size > 0 ? size + 8 : vexa::settings::video_unknown_size_capacity();
  // Out-of-range values fall back to 2 x 1024 x 768 + 8 = 1572872 bytes.
  if (capacity < 1 || capacity > (1 << 30)) capacity = 2 * 1024 * 768 + 8;
  // libavcodec may read past the data: the padding stays zeroed.
  m_input_buffer =
      static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(capacity) + AV_INPUT_BUFFER_PADDING_SIZE));
  // The capacity excludes the padding, so decode's padding memset after any packet no larger than
  // the capacity stays inside the allocation.
  m_input = {m_input_buffer, 0, m_input_buffer ? static_cast<int32_t>(capacity) : 0};
  if (!m_packet) m_packet = av_packet_alloc();
  log_print(3, "video_decoder_h264::on_init pre-alloc input frame:%p buff:%p cap:%ld",
            static_cast<void*>(&m_input), static_cast<void*>(m_input_buffer),
            static_cast<long>(m_input.capacity));
  log_print(2, "video_decoder_h264::on_init-");
  return m_codec != nullptr;
}

bool video_decoder_h264::decode(input_frame* frame) {
  // A zero-size frame, or one larger than its buffer, fails the stream; without a codec or packet
  // the data is dropped but the stream goes on.
  if (!frame || !frame->buffer || frame->size <= 0 || frame->size > frame->capacity) return false;
  if (!m_codec || !m_packet) return true;
  // A shorter packet than the last one leaves old bytes behind it.
  memset(frame->buffer + frame->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  m_packet->data = frame->buffer;
  m_packet->size = frame->size;
  int result = avcodec_send_packet(codec_context, m_packet);
  // The packet only borrows the input buffer for the send; clearing data and size leaves it
  // holding nothing between calls.
  m_packet->data = nullptr;
  m_packet->size = 0;
  if (result < 0) {
    log_print(1, "video_decoder_h264::decode no valid picture");
    return false;
  }
  bool ok = true;
  // Drains every picture the packet completed; EAGAIN means the codec needs more input and ends
  // the loop without an error.
  for (;;) {
    AVFrame* picture = get_output_frame();
    result = avcodec_receive_frame(codec_context, picture);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
    if (result < 0) {
      log_print(1, "video_decoder_h264::decode no valid picture");
      ok = false;
      break;
    }
    // Each picture decodes into the same frame, so it is unreferenced once the handler returns;
    // the handler's result for the last picture becomes the return value.
    ok = on_frame(picture, 0);
    av_frame_unref(picture);
    release_output_frame(picture, true);
  }
  return ok;
}

void video_decoder_h264::on_release() {
  if (m_output_buffer || m_output_frames[0]) {
    log_print(3, "video_decoder_h264::on_release output frame:%p buff:%p",
              static_cast<void*>(m_output_frames[0]), static_cast<void*>(m_output_buffer));
    // av_freep, av_frame_free, av_packet_free and avcodec_free_context all null their pointer, so
    // a second on_release, as from the destructor after close, frees nothing twice.
    av_freep(&m_output_buffer);
    av_frame_free(&m_output_frames[0]);
    av_frame_free(&m_output_frames[1]);
  }
  if (m_input_buffer) {
    log_print(3, "video_decoder_h264::on_release input frame:%p buff:%p",
              static_cast<void*>(&m_input), static_cast<void*>(m_input_buffer));
    av_freep(&m_input_buffer);
    m_input = {nullptr, 0, 0};
  }
  av_packet_free(&m_packet);
  if (codec_context) {
    log_print(3, "video_decoder_h264::on_release codec_context:%p",
              static_cast<void*>(codec_context));
    avcodec_free_context(&codec_context);
  }
  m_codec = nullptr;
}
