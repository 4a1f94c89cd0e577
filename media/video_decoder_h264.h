// Decodes H.264 in software with libavcodec: one access unit in, zero or
// more pictures out, with low delay (no frame reordering held back).
#ifndef MEDIA_VIDEO_DECODER_H264_H_
#define MEDIA_VIDEO_DECODER_H264_H_

#include "media/video_decoder.h"

struct AVCodec;
struct AVCodecContext;
struct AVPacket;

class video_decoder_h264 : public video_decoder {
 public:
  video_decoder_h264();
  // Halts the thread and frees what close did not.
  ~video_decoder_h264() override;

  // The decode target.
  AVFrame* get_output_frame() { return m_output_frames[0]; }
  void release_output_frame(AVFrame* frame, bool used) {}

 protected:
  // Decodes the whole packet as one unit, as the desktop server sends it.
  // False for an empty frame or when the codec refuses the data; without an
  // open codec the packet is consumed.
  bool decode(input_frame* frame) override;
  input_frame* get_input_frame() override;
  void release_input_frame(input_frame* frame) override {}
  bool on_init(int width, int height) override;
  void on_release() override;

 private:
  const AVCodec* m_codec;
  AVCodecContext* codec_context;
  uint8_t* m_input_buffer;
  input_frame m_input;
  uint8_t* m_output_buffer;
  // The first is the decode target, the second points into m_output_buffer.
  AVFrame* m_output_frames[2];
  AVPacket* m_packet;
};

#endif  // MEDIA_VIDEO_DECODER_H264_H_
