#include "media/video_decoder_msm.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/msm_vdec_standin.h"
#include "platform/settings.h"
#include "tests/media/audio_test_support.h"

namespace {

using audio_test::count;
namespace standin = msm_vdec::standin;

// Reaches the decode step that the decoder thread would call per packet.
class testable_msm : public video_decoder_msm {
 public:
  using video_decoder_msm::decode;
  using video_decoder_msm::get_input_frame;
};

bool wait_for_count(const log_capture& log, const std::string& line, int n) {
  const auto start = std::chrono::steady_clock::now();
  while (count(log, line) < n) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kHangGuardMs))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One packet's bytes in the decoder's input frame.
input_frame* fill(testable_msm& decoder, uint8_t value, int size) {
  input_frame* frame = decoder.get_input_frame();
  memset(frame->buffer, value, static_cast<size_t>(size));
  frame->size = size;
  return frame;
}

void expect_all_released() {
  const standin::state s = standin::snapshot();
  EXPECT_EQ(s.open_decoders, 0);
  EXPECT_EQ(s.open_pmem, 0);
  EXPECT_EQ(s.mappings, 0);
}

// constructed -> initialised (device configured, pmem buffers mapped and
// registered, message thread reading) -> decoding (input buffers in turn,
// the device's answers read) -> released.
TEST(VideoDecoderMsmTest, ThreadedRunsThroughItsStates) {
  standin::reset();
  log_capture log;
  testable_msm decoder;
  ASSERT_TRUE(decoder.init(64, 48));
  standin::state s = standin::snapshot();
  EXPECT_EQ(s.codec, msm_vdec::kCodecH264);
  EXPECT_EQ(s.output_format, msm_vdec::kOutputFormatNv12);
  EXPECT_EQ(s.resolution.width, 64u);
  EXPECT_EQ(s.resolution.height, 48u);
  EXPECT_EQ(s.req[msm_vdec::kBufferInput].actual_count, 4u) << "minimum count + 2";
  EXPECT_EQ(s.registered[msm_vdec::kBufferInput], 4);
  EXPECT_EQ(s.registered[msm_vdec::kBufferOutput], 4);
  EXPECT_EQ(s.open_pmem, 8);
  EXPECT_EQ(s.mappings, 8);
  EXPECT_EQ(count(log, "\n input Size=65536 min count =2 actual count = 2"), 1) << log.text();
  EXPECT_EQ(count(log, "\nallocate_buffer: Success"), 2);
  EXPECT_TRUE(wait_for_count(log, "\n Entering the async thread", 1));

  // Five packets through four input buffers: the fifth reuses the first.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(decoder.decode(fill(decoder, static_cast<uint8_t>(0x10 + i), 100 + i)));
  }
  s = standin::snapshot();
  EXPECT_EQ(s.decodes, 5);
  ASSERT_EQ(s.decode_fds.size(), 5u);
  EXPECT_EQ(s.decode_fds[4], s.decode_fds[0]);
  for (int i = 1; i < 4; ++i) EXPECT_NE(s.decode_fds[i], s.decode_fds[i - 1]);
  EXPECT_EQ(s.last_frame, std::vector<uint8_t>(104, 0x14)) << "the packet reached the device";

  // Output buffers handed over come back as "buffer done" answers.
  EXPECT_EQ(decoder.hand_out_output_buffers(), 1);
  EXPECT_EQ(standin::snapshot().output_buffers_given, 4);
  EXPECT_TRUE(decoder.decode(fill(decoder, 0x20, 50)));
  EXPECT_TRUE(wait_for_count(log, "\n VDEC_MSG_RESP_OUTPUT_BUFFER_DONE", 1));
  // Each answer the device queues, and the line count it leads to.
  struct {
    uint32_t post;  // 0: the row checks the previous answer
    const char* line;
    int total;
  } answers[] = {
      {4, "\n VDEC_MSG_RESP_OUTPUT_FLUSHED ", 1},
      {0, "\n VDEC_MSG_RESP_OUTPUT_BUFFER_DONE", 2},
      {5, "\nioctl read next msg", 1},
      {14, "\nioctl read next msg", 2},
      {9, "\nIn Default of get next message 9", 1},
  };
  for (const auto& a : answers) {
    if (a.post) standin::post_message(a.post);
    EXPECT_TRUE(wait_for_count(log, a.line, a.total)) << a.line << "\n" << log.text();
  }

  const auto start = std::chrono::steady_clock::now();
  decoder.close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  expect_all_released();
  decoder.close();  // a second close does nothing
}

// The device's last message ends the message thread; later messages stay
// unread, and the release still completes.
TEST(VideoDecoderMsmTest, ThreadedMessageThreadEndsAfterStop) {
  standin::reset();
  log_capture log;
  testable_msm decoder;
  ASSERT_TRUE(decoder.init(32, 32));
  standin::post_message(msm_vdec::kMsgStopDone);
  ASSERT_TRUE(wait_for_count(log, "\nioctl read next msg", 1));
  standin::post_message(9);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(standin::snapshot().pending_messages, 1);
  EXPECT_EQ(count(log, "In Default of get next message"), 0);
  decoder.close();
  expect_all_released();
}

// Initialisation stops at the first failure with that step's line; what
// was opened or mapped is given back when the decoder is released.
TEST(VideoDecoderMsmTest, InitStopsAtFirstFailureAndReleasesWhatItHad) {
  const std::string device = vexa::settings::msm_vidc_device();
  const std::string pmem = vexa::settings::pmem_device();
  struct row {
    const char* open_fails;
    unsigned long request;
    int succeed_first;
    const char* line;
  } rows[] = {
      {device.c_str(), 0, 0, "\n Open failed"},
      {nullptr, msm_vdec::kSetCodec, 0, "\n Set codec type failed"},
      {nullptr, msm_vdec::kSetOutputFormat, 0, "\n Set output format failed"},
      {nullptr, msm_vdec::kSetPictureRes, 0, "\n Set Resolution failed"},
      {nullptr, msm_vdec::kGetBufferReq, 0, "\n Requesting for input buffer requirements failed"},
      {nullptr, msm_vdec::kSetBufferReq, 0, "\n Set Buffer Requirements Failed"},
      {nullptr, msm_vdec::kGetBufferReq, 1, "\n Requesting for output buffer requirements failed"},
      {pmem.c_str(), 0, 0, "\nallocate_buffer: open pmem_adsp failed"},
      {nullptr, msm_vdec::kSetBuffer, 0, "\nallocate_buffer: Set Buffer IOCTL failed"},
      {nullptr, msm_vdec::kSetBuffer, 5, "\nallocate_buffer: Set Buffer IOCTL failed"},
  };
  for (const row& r : rows) {
    standin::reset();
    if (r.open_fails) standin::fail_open(r.open_fails, ENOENT);
    if (r.request) standin::fail_request(r.request, EINVAL, r.succeed_first);
    log_capture log;
    {
      testable_msm decoder;
      EXPECT_FALSE(decoder.init(64, 48)) << r.line;
      EXPECT_EQ(count(log, r.line), 1) << r.line << "\n" << log.text();
      EXPECT_EQ(count(log, "Entering the async thread"), 0) << r.line;
      // Packets still pass without a device: nothing is sent, nothing breaks.
      EXPECT_TRUE(decoder.decode(fill(decoder, 1, 10)));
      decoder.close();
      expect_all_released();
    }
  }
  standin::reset();
}

// A refused decode request is logged with its error and the stream goes
// on; a packet larger than the shared input buffer is not sent.
TEST(VideoDecoderMsmTest, DecodeFailuresDoNotEndTheStream) {
  standin::reset();
  standin::set_buffer_req(msm_vdec::kBufferInput, 2, 4096);
  log_capture log;
  testable_msm decoder;
  ASSERT_TRUE(decoder.init(64, 48));
  EXPECT_TRUE(decoder.decode(fill(decoder, 7, 4097)));
  EXPECT_EQ(count(log, "\n Decoder frame failed err = 90(Message too long)"), 1) << log.text();
  standin::fail_request(msm_vdec::kDecodeFrame, EIO);
  EXPECT_TRUE(decoder.decode(fill(decoder, 7, 4096)));
  EXPECT_EQ(count(log, "\n Decoder frame failed err = 5(Input/output error)"), 1) << log.text();
  EXPECT_EQ(standin::snapshot().decodes, 0);
  decoder.close();
  expect_all_released();
  standin::reset();
}

}  // namespace
