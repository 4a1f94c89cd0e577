/*
 * Drives an MSM hardware H.264 decoder through ioctl requests on a device file. on_init sizes a
 * local input frame, then calls open_device, which sets the codec, the NV12 output format, the
 * resolution and the buffer requirements. It then calls allocate_buffer for each direction to map
 * pmem buffers and register them with the driver, and finally starts message_loop on its own
 * thread. decode copies each packet into the next shared input buffer, taking them in turn, and
 * submits it. The class and the message thread share one msm_decoder_context. on_release sets its
 * stopping flag, closes the device, joins the thread and frees the buffers.
 */
#include "media/video_decoder_msm.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/log.h"
#include "platform/settings.h"

VEXA_FILE_LOGGER("video_decoder_msm")

namespace {

// Wraps the in and out pointers in one ioctl_msg and returns the ioctl result unchanged; every
// caller treats a negative value as failure.
int request(int fd, unsigned long code, void* in, void* out) {
  msm_vdec::ioctl_msg msg{in, out};
  return msm_vdec::ioctl(fd, code, &msg);
}

}  // namespace

// The context lives from here until the destructor; on_release only empties it, so the same object
// can be initialised again.
video_decoder_msm::video_decoder_msm()
    : m_context(new msm_decoder_context),
      m_frame_info{},
      m_input_index(0),
      m_input{nullptr, 0, 0} {}

// on_release still reads m_context, so the delete has to come last.
video_decoder_msm::~video_decoder_msm() {
  halt(true);
  on_release();
  delete m_context;
}

// Example: 1280x800 gives 2 * 1280 * 800 = 2,048,000 bytes. The 2L keeps the product in long, so a
// large size cannot overflow int. A zero or negative size falls back to the configured capacity.
bool video_decoder_msm::on_init(int width, int height) {
  on_release();  // a second init starts from a closed device
  // Room for one packet: a whole picture in RGB 5:6:5; before the size is
  // known, the tablet's screen.
  long capacity = 2L * width * height;
  if (capacity <= 0) capacity = vexa::settings::video_unknown_size_capacity();
  m_input_buffer.assign(static_cast<size_t>(capacity), 0);
  m_input = {m_input_buffer.data(), 0, static_cast<int32_t>(capacity)};
  log_print(3, "video_decoder_msm::on_init pre-alloc input frame:%p buff:%p cap:%ld",
            static_cast<void*>(&m_input), static_cast<void*>(m_input.buffer), capacity);

  // A failure returns false without cleaning up; whatever was opened stays in the context until
  // the next on_init or the destructor calls on_release.
  if (open_device() < 0) return false;
  if (allocate_buffer(msm_vdec::kBufferInput) < 0) return false;
  if (allocate_buffer(msm_vdec::kBufferOutput) < 0) return false;
  // Cleared before the thread starts, so the flag left by an earlier release cannot end the new
  // loop at its first failed read.
  m_context->stopping = false;
  // Records whether pthread_create succeeded, so that on_release joins only a thread that exists.
  m_context->message_thread_running =
      pthread_create(&m_context->message_thread, nullptr, &video_decoder_msm::message_loop,
                     m_context) == 0;
  return m_context->message_thread_running;
}

// Takes the size from m_width and m_height, not from on_init's arguments. Returns 1 on success and
// -1 at the first failed step; on failure an opened fd stays in the context for on_release to
// close.
int video_decoder_msm::open_device() {
  msm_decoder_context* ctx = m_context;
  ctx->width = static_cast<uint32_t>(m_width);
  ctx->height = static_cast<uint32_t>(m_height);
  ctx->codec_type = msm_vdec::kCodecH264;

  ctx->video_driver_fd =
      msm_vdec::open(vexa::settings::msm_vidc_device().c_str(), O_RDWR | O_NONBLOCK);
  if (ctx->video_driver_fd < 0) {
    log_print(0, "\n Open failed");
    return -1;
  }
  const int fd = ctx->video_driver_fd;
  uint32_t codec = ctx->codec_type;
  if (request(fd, msm_vdec::kSetCodec, &codec, nullptr) < 0) {
    log_print(0, "\n Set codec type failed");
    return -1;
  }
  uint32_t format = msm_vdec::kOutputFormatNv12;
  if (request(fd, msm_vdec::kSetOutputFormat, &format, nullptr) < 0) {
    log_print(0, "\n Set output format failed");
    return -1;
  }
  msm_vdec::picture_res resolution{ctx->width, ctx->height};
  if (request(fd, msm_vdec::kSetPictureRes, &resolution, nullptr) < 0) {
    log_print(0, "\n Set Resolution failed");
    return -1;
  }
  log_print(3, "\n After Set Resolution");
  log_print(3, "\n Query Input bufffer requirements");

  ctx->input_req.buffer_type = msm_vdec::kBufferInput;
  if (request(fd, msm_vdec::kGetBufferReq, nullptr, &ctx->input_req) < 0) {
    log_print(0, "\n Requesting for input buffer requirements failed");
    return -1;
  }
  log_print(3, "\n input Size=%d min count =%d actual count = %d", ctx->input_req.buffer_size,
            ctx->input_req.min_count, ctx->input_req.actual_count);
  // Two buffers beyond the driver's minimum, e.g. a minimum of 4 gives 6 input buffers. The output
  // count stays as the driver reported it.
  ctx->input_req.actual_count = ctx->input_req.min_count + 2;
  if (request(fd, msm_vdec::kSetBufferReq, &ctx->input_req, nullptr) < 0) {
    log_print(0, "\n Set Buffer Requirements Failed");
    return -1;
  }
  log_print(3, "\n Query output buffer requirements");

  ctx->output_req.buffer_type = msm_vdec::kBufferOutput;
  if (request(fd, msm_vdec::kGetBufferReq, nullptr, &ctx->output_req) < 0) {
    log_print(0, "\n Requesting for output buffer requirements failed");
    return -1;
  }
  log_print(3, "\n output Size=%d min count =%d actual count = %d", ctx->output_req.buffer_size,
            ctx->output_req.min_count, ctx->output_req.actual_count);
  return 1;
}

// Builds one table of actual_count records for the direction, each with its own pmem fd mapped for
// buffer_size, and registers every buffer with kSetBuffer. It needs open_device's requirements and
// refuses a second allocation for the same direction. On failure it returns -1 and leaves the
// partial table in the context; free_buffers copes with it.
int video_decoder_msm::allocate_buffer(int direction) {
  msm_decoder_context* ctx = m_context;
  if (!ctx) {
    log_print(0, "\nallocate_buffer: context is NULL");
    return -1;
  }
  if (direction != msm_vdec::kBufferInput && direction != msm_vdec::kBufferOutput) {
    log_print(0, "\nallocate_buffer: Wrong buffer directions");
    return -1;
  }
  const bool input = direction == msm_vdec::kBufferInput;
  if (input && ctx->ptr_inputbuffer) {
    log_print(0, "\nallocate_buffer: decoder_context->ptr_inputbuffer is set");
    return -1;
  }
  if (!input && ctx->ptr_outputbuffer) {
    log_print(0, "\nallocate_buffer: Double allcoate output");
    return -1;
  }
  const msm_vdec::buffer_req& req = input ? ctx->input_req : ctx->output_req;
  const uint32_t count = req.actual_count;

  // Only output buffers get response records, one per buffer, each later pointing at that buffer's
  // record.
  if (!input) {
    ctx->ptr_respbuffer = count ? static_cast<msm_vdec::output_frameinfo*>(
                                      calloc(count, sizeof(msm_vdec::output_frameinfo)))
                                : nullptr;
    if (!ctx->ptr_respbuffer) {
      log_print(0, "\n Allocate failure ptr_respbuffer");
      return -1;
    }
  }
  // A count of zero leaves the table null, which counts as an allocation failure.
  auto** table = count ? static_cast<msm_vdec::buffer_payload**>(
                             calloc(count, sizeof(msm_vdec::buffer_payload*)))
                       : nullptr;
  if (!table) {
    log_print(0, "\nallocate_buffer: vdec_bufferpayload failure");
    return -1;
  }
  if (input) {
    ctx->ptr_inputbuffer = table;
    // The count is stored before any record exists. The table is zeroed by calloc, so free_buffers
    // can walk the whole count after a partial failure and skip the null entries.
    ctx->input_count = count;
    log_print(3, "\nallocate_buffer: IN");
  } else {
    ctx->ptr_outputbuffer = table;
    ctx->output_count = count;
    log_print(3, "\nallocate_buffer: OUT");
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto* record = static_cast<msm_vdec::buffer_payload*>(calloc(1, sizeof(msm_vdec::buffer_payload)));
    if (!record) {
      log_print(0, "\nallocate_buffer: ptemp [i] calloc failure");
      return -1;
    }
    // -1 marks a record whose pmem device was never opened, so free_buffers does not close it.
    record->pmem_fd = -1;
    table[i] = record;
    if (!input) ctx->ptr_respbuffer[i].payload = record;
  }

  const std::string pmem = vexa::settings::pmem_device();
  for (uint32_t i = 0; i < count; ++i) {
    msm_vdec::buffer_payload* record = table[i];
    record->pmem_fd = msm_vdec::open(pmem.c_str(), O_RDWR);
    if (record->pmem_fd < 0) {
      log_print(0, "\nallocate_buffer: open pmem_adsp failed");
      return -1;
    }
    void* address = msm_vdec::mmap(nullptr, req.buffer_size, PROT_READ | PROT_WRITE, MAP_SHARED,
                                   record->pmem_fd, 0);
    if (address == MAP_FAILED) {
      log_print(0, "\nallocate_buffer: MMAP failed");
      return -1;
    }
    record->bufferaddr = static_cast<uint8_t*>(address);
    record->offset = 0;
    record->length = req.buffer_size;
    log_print(3, "\n pmem fd = %d virt addr = %p", record->pmem_fd, address);
    msm_vdec::set_buffer_cmd cmd{direction, *record};
    if (request(ctx->video_driver_fd, msm_vdec::kSetBuffer, &cmd, nullptr) < 0) {
      log_print(0, "\nallocate_buffer: Set Buffer IOCTL failed");
      return -1;
    }
  }
  log_print(3, "\nallocate_buffer: Success");
  // The next decode starts again at input buffer 0.
  m_input_index = 0;
  return 1;
}

// Queues every output buffer with kFillOutputBuffer, passing the record's own address alongside
// its contents.
int video_decoder_msm::hand_out_output_buffers() {
  msm_decoder_context* ctx = m_context;
  for (uint32_t i = 0; i < ctx->output_count; ++i) {
    msm_vdec::buffer_payload* record = ctx->ptr_outputbuffer[i];
    log_print(3, "\n Client Data on output = %p", static_cast<void*>(record));
    msm_vdec::fill_buffer_cmd cmd{*record, record};
    if (request(ctx->video_driver_fd, msm_vdec::kFillOutputBuffer, &cmd, nullptr) < 0) {
      log_print(0, "\n Decoder frame failed");
      return -1;
    }
  }
  return 1;
}

bool video_decoder_msm::decode(input_frame* frame) {
  msm_decoder_context* ctx = m_context;
  // Without registered input buffers (a failed init) there is nothing to
  // send the frame in.
  if (!frame || ctx->input_count == 0 || !ctx->ptr_inputbuffer) return true;
  // The index moves on even when this frame is then rejected. Example: with 6 input buffers, index
  // 5 wraps to 0.
  msm_vdec::buffer_payload* input = ctx->ptr_inputbuffer[m_input_index];
  m_input_index = (m_input_index + 1) % ctx->input_count;
  // A frame larger than the buffer's mapped length is dropped and logged as EMSGSIZE, and the
  // stream goes on.
  if (!input || !input->bufferaddr || frame->size < 0 ||
      static_cast<uint32_t>(frame->size) > input->length) {
    log_print(1, "\n Decoder frame failed err = %d(%s)", EMSGSIZE, strerror(EMSGSIZE));
    return true;
  }
  // The hardware reads the frame from the shared buffer, not from ours.
  memcpy(input->bufferaddr, frame->buffer, static_cast<size_t>(frame->size));
  // m_frame_info is a member reused for every packet; all four fields it sends are overwritten
  // here.
  m_frame_info.bufferaddr = input->bufferaddr;
  m_frame_info.datalen = static_cast<uint32_t>(frame->size);
  m_frame_info.pmem_fd = input->pmem_fd;
  m_frame_info.pmem_offset = input->offset;
  if (request(ctx->video_driver_fd, msm_vdec::kDecodeFrame, &m_frame_info, nullptr) < 0) {
    const int err = errno;
    log_print(1, "\n Decoder frame failed err = %d(%s)", err, strerror(err));
  }
  return true;
}

// Hands out the same frame each time, backed by the vector sized in on_init; release has nothing
// to free because the class owns that storage.
input_frame* video_decoder_msm::get_input_frame() { return &m_input; }

void video_decoder_msm::release_input_frame(input_frame*) {}

// Runs on its own thread with only the context. It reads messages with kGetNextMsg and only logs
// them. A failed read is retried unless stopping is set, and the loop also ends on the stop-done
// message.
void* video_decoder_msm::message_loop(void* context) {
  auto* ctx = static_cast<msm_decoder_context*>(context);
  if (!ctx) {
    log_print(0, "\n context NULL");
    return nullptr;
  }
  log_print(3, "\n Entering the async thread");
  for (;;) {
    msm_vdec::msg_info msg{};
    log_print(4, "\n Sizeof vdec_msginfo = %d ", static_cast<int>(sizeof(msg)));
    log_print(4, "\n Address of Vdec msg in async thread %p", static_cast<void*>(&msg));
    if (request(ctx->video_driver_fd, msm_vdec::kGetNextMsg, nullptr, &msg) < 0) {
      log_print(1, "\n Error in ioctl read next msg");
      if (ctx->stopping.load()) break;  // the device is being closed
      continue;
    }
    switch (msg.code) {
      case 1:
      case 3:
        break;
      case msm_vdec::kMsgOutputFlushed:
        log_print(3, "\n VDEC_MSG_RESP_OUTPUT_FLUSHED ");
        log_print(3, "\n VDEC_MSG_RESP_OUTPUT_BUFFER_DONE");
        break;
      case msm_vdec::kMsgOutputBufferDone:
        log_print(3, "\n VDEC_MSG_RESP_OUTPUT_BUFFER_DONE");
        break;
      case 5:
      case 6:
      case 7:
      case 8:
      case 14:
        log_print(3, "\nioctl read next msg");
        break;
      default:
        log_print(3, "\nIn Default of get next message %d", static_cast<int>(msg.code));
        break;
    }
    // Checked after the switch, so the stop-done code ends the loop whatever case logged it.
    if (msg.code == msm_vdec::kMsgStopDone) break;
  }
  return nullptr;
}

void video_decoder_msm::on_release() {
  msm_decoder_context* ctx = m_context;
  if (!ctx) return;
  // The message thread shares the context: it must be gone before the
  // device and the tables are.
  ctx->stopping = true;
  // Closing before the join makes the thread's next read fail, so it sees stopping and the join
  // can return.
  if (ctx->video_driver_fd >= 0) {
    msm_vdec::close(ctx->video_driver_fd);
  }
  if (ctx->message_thread_running) {
    pthread_join(ctx->message_thread, nullptr);
    ctx->message_thread_running = false;
  }
  // Together with the null tables and zero counts that free_buffers leaves, this makes a second
  // call only close nothing and join nothing.
  ctx->video_driver_fd = -1;
  free_buffers(msm_vdec::kBufferInput);
  free_buffers(msm_vdec::kBufferOutput);
  m_input_index = 0;
}

// Unmaps, closes and frees each record, then frees the table. Response records are freed even when
// the output table is null. The count goes back to 0, so decode then sees no input buffers and
// drops packets.
void video_decoder_msm::free_buffers(int direction) {
  msm_decoder_context* ctx = m_context;
  const bool input = direction == msm_vdec::kBufferInput;
  msm_vdec::buffer_payload**& table = input ? ctx->ptr_inputbuffer : ctx->ptr_outputbuffer;
  uint32_t& count = input ? ctx->input_count : ctx->output_count;
  if (!input) {
    free(ctx->ptr_respbuffer);
    ctx->ptr_respbuffer = nullptr;
  }
  if (!table) return;
  for (uint32_t i = 0; i < count; ++i) {
    msm_vdec::buffer_payload* record = table[i];
    if (!record) continue;
    if (record->bufferaddr) msm_vdec::munmap(record->bufferaddr, record->length);
    if (record->pmem_fd >= 0) msm_vdec::close(record->pmem_fd);
    free(record);
  }
  free(table);
  table = nullptr;
  count = 0;
}
