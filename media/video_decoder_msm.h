// A video decoder that hands the H.264 stream to the platform's MSM
// hardware decoder instead of decoding it in software.
//
// The decoder device is configured and fed through requests; it answers
// through a message queue that a thread of this class reads. Input and
// output buffers are pmem buffers shared with the hardware. The controller
// never creates this class (every session decodes in software), and it
// never hands a picture to its handler.
#ifndef MEDIA_VIDEO_DECODER_MSM_H_
#define MEDIA_VIDEO_DECODER_MSM_H_

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "media/video_decoder.h"
#include "platform/msm_vdec.h"

// What the class and its message thread share about the device.
struct msm_decoder_context {
  uint32_t codec_type = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  msm_vdec::buffer_req input_req{};
  msm_vdec::buffer_req output_req{};
  // One record per buffer, as many as the direction's actual count.
  msm_vdec::buffer_payload** ptr_inputbuffer = nullptr;
  msm_vdec::buffer_payload** ptr_outputbuffer = nullptr;
  uint32_t input_count = 0;
  uint32_t output_count = 0;
  // One per output buffer, each pointing at that buffer's record.
  msm_vdec::output_frameinfo* ptr_respbuffer = nullptr;
  int video_driver_fd = -1;
  pthread_t message_thread{};
  bool message_thread_running = false;
  // Set before the device is closed: the message thread ends on its next
  // failed read instead of trying again.
  std::atomic<bool> stopping{false};
};

class video_decoder_msm : public video_decoder {
 public:
  video_decoder_msm();
  ~video_decoder_msm() override;

  // Hands every output buffer to the decoder; 1, or -1 at the first failure.
  // Nothing in the program calls it.
  int hand_out_output_buffers();

 protected:
  // One request per packet, input buffers used in turn. Always true: a
  // failed request does not end the stream.
  bool decode(input_frame* frame) override;
  input_frame* get_input_frame() override;
  void release_input_frame(input_frame* frame) override;
  // Input buffer, device, pmem buffers and message thread, stopping at the
  // first failure; true when all of them stand.
  bool on_init(int width, int height) override;
  // Stops the message thread, closes the device, unmaps and frees the
  // buffers.
  void on_release() override;

 private:
  int open_device();
  int allocate_buffer(int direction);
  void free_buffers(int direction);
  static void* message_loop(void* context);

  msm_decoder_context* m_context;
  msm_vdec::frame_info m_frame_info;
  uint32_t m_input_index;
  std::vector<uint8_t> m_input_buffer;
  input_frame m_input;
};

#endif  // MEDIA_VIDEO_DECODER_MSM_H_
