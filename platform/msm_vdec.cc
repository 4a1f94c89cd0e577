// The stand-in MSM decoder and pmem devices (see msm_vdec.h).
#include "platform/msm_vdec.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/msm_vdec_standin.h"
#include "platform/settings.h"

namespace msm_vdec {

namespace {

// with_decoder marks an output buffer queued by kFillOutputBuffer and not yet returned by a
// decode. A buffer can be queued only while this is false.
struct registered_buffer {
  buffer_payload payload;
  bool with_decoder = false;  // an output buffer handed over for filling
};

// State of one open decoder descriptor. It is held by shared_ptr, so an ioctl blocked in
// kGetNextMsg keeps it alive after close removes it from the map; closed and message_ready wake
// such a reader. decodes, last_frame and decode_fds record decode calls for snapshot().
struct decoder_device {
  uint32_t codec = 0;
  uint32_t output_format = 0;
  picture_res resolution{0, 0};
  buffer_req req[2]{};
  std::vector<registered_buffer> buffers[2];
  int output_buffers_given = 0;
  int decodes = 0;
  std::vector<uint8_t> last_frame;
  std::vector<int> decode_fds;
  std::deque<msg_info> messages;
  bool closed = false;
  std::condition_variable message_ready;
};

// What a fresh decoder reports: the output size follows the resolution.
buffer_req initial_req(buffer_dir dir) {
  // Input requirements: minimum and actual count 2, size 65536, alignment 2048. Output: count 4,
  // alignment 4096, and size 0, which is filled in when the picture resolution is set.
  return dir == kBufferInput ? buffer_req{kBufferInput, 2, 2, 64 * 1024, 2048}
                             : buffer_req{kBufferOutput, 4, 4, 0, 4096};
}

// Process-wide registry guarded by lock. It holds the open decoders by descriptor, the last
// decoder opened (for snapshot), the pmem descriptors, the current mappings, the injected
// failures, and the requirements copied into each new decoder.
struct devices {
  std::mutex lock;
  std::map<int, std::shared_ptr<decoder_device>> decoders;
  std::shared_ptr<decoder_device> last_decoder;
  std::set<int> pmem_fds;
  std::map<uint8_t*, std::pair<int, size_t>> mappings;  // address -> fd, length
  struct failing {
    int err;
    int succeed_first;
  };
  std::map<unsigned long, failing> failing_requests;
  std::map<std::string, int> failing_opens;
  buffer_req default_req[2] = {initial_req(kBufferInput), initial_req(kBufferOutput)};
};

devices& all() {
  static devices* d = new devices;  // outlives every static destructor
  return *d;
}

int fail(int err) {
  errno = err;
  return -1;
}

// A buffer the device accepts: an open pmem descriptor, mapped at the given
// address for at least the given length.
bool valid_pmem_locked(const buffer_payload& b, uint32_t min_length) {
  devices& d = all();
  // The descriptor must come from opening the pmem device, and bufferaddr must be the exact start
  // of a recorded mapping of that descriptor. For example, a 4096-byte mapping accepts a length of
  // 4096 when min_length is at most 4096, but not a length of 8192.
  if (!d.pmem_fds.count(b.pmem_fd)) return false;
  auto m = d.mappings.find(b.bufferaddr);
  return m != d.mappings.end() && m->second.first == b.pmem_fd && b.length >= min_length &&
         m->second.second >= b.length;
}

void post_locked(decoder_device& dev, const msg_info& msg) {
  dev.messages.push_back(msg);
  // notify_all wakes every reader blocked in kGetNextMsg; each one re-checks the queue under the
  // lock.
  dev.message_ready.notify_all();
}

int decoder_request_locked(std::unique_lock<std::mutex>& guard, decoder_device& dev,
                           unsigned long request, const ioctl_msg& msg) {
  switch (request) {
    case kSetCodec: {
      // A missing argument or any codec other than H.264 gives EINVAL and leaves the codec
      // unchanged.
      if (!msg.in || *static_cast<uint32_t*>(msg.in) != kCodecH264) return fail(EINVAL);
      dev.codec = kCodecH264;
      return 0;
    }
    case kSetOutputFormat: {
      if (!msg.in || *static_cast<uint32_t*>(msg.in) != kOutputFormatNv12) return fail(EINVAL);
      dev.output_format = kOutputFormatNv12;
      return 0;
    }
    case kSetPictureRes: {
      auto* res = static_cast<picture_res*>(msg.in);
      if (!res || res->width == 0 || res->height == 0) return fail(EINVAL);
      dev.resolution = *res;
      // The output size is the NV12 picture size rounded up to 4096 bytes, and it is set only
      // while it is still 0. For 640x480, 460800 bytes round up to 113 pages of 4096, giving
      // 462848 bytes. A size from set_buffer_req or from an earlier resolution is kept.
      const uint32_t picture = res->width * res->height * 3 / 2;
      buffer_req* out = &dev.req[kBufferOutput];
      if (out->buffer_size == 0) out->buffer_size = (picture + 4095) / 4096 * 4096;
      return 0;
    }
    case kGetBufferReq: {
      auto* req = static_cast<buffer_req*>(msg.out);
      // Requirements can be read only after a resolution is set, because the output size depends
      // on it. The buffer_type the caller puts in the record selects which requirements are
      // returned.
      if (!req || (req->buffer_type != kBufferInput && req->buffer_type != kBufferOutput) ||
          dev.resolution.width == 0) {
        return fail(EINVAL);
      }
      *req = dev.req[req->buffer_type];
      return 0;
    }
    case kSetBufferReq: {
      auto* req = static_cast<buffer_req*>(msg.in);
      if (!req || (req->buffer_type != kBufferInput && req->buffer_type != kBufferOutput)) {
        return fail(EINVAL);
      }
      buffer_req& have = dev.req[req->buffer_type];
      // Only actual_count may change: it must be at least min_count, and the size must match
      // exactly. With min 4 and size 462848, {actual 6, size 462848} passes, while {actual 3}
      // fails.
      if (req->actual_count < have.min_count || req->buffer_size != have.buffer_size) {
        return fail(EINVAL);
      }
      have.actual_count = req->actual_count;
      return 0;
    }
    case kSetBuffer: {
      auto* cmd = static_cast<set_buffer_cmd*>(msg.in);
      if (!cmd || (cmd->buffer_type != kBufferInput && cmd->buffer_type != kBufferOutput)) {
        return fail(EINVAL);
      }
      const buffer_req& req = dev.req[cmd->buffer_type];
      auto& list = dev.buffers[cmd->buffer_type];
      // At most actual_count buffers can be registered per direction, so kSetBufferReq must come
      // first to register more than the default count. Each buffer must be a valid pmem mapping of
      // at least buffer_size bytes.
      if (list.size() >= req.actual_count || !valid_pmem_locked(cmd->buffer, req.buffer_size)) {
        return fail(EINVAL);
      }
      list.push_back({cmd->buffer, false});
      return 0;
    }
    case kFillOutputBuffer: {
      auto* cmd = static_cast<fill_buffer_cmd*>(msg.in);
      if (!cmd) return fail(EINVAL);
      // Buffers are matched by mapped address. Queuing a buffer that is already with the decoder,
      // or one that was never registered, fails.
      for (auto& b : dev.buffers[kBufferOutput]) {
        if (b.payload.bufferaddr == cmd->buffer.bufferaddr && !b.with_decoder) {
          b.with_decoder = true;
          ++dev.output_buffers_given;
          return 0;
        }
      }
      return fail(EINVAL);
    }
    case kDecodeFrame: {
      auto* frame = static_cast<frame_info*>(msg.in);
      if (!frame) return fail(EINVAL);
      const registered_buffer* input = nullptr;
      // The input buffer is found by descriptor; if one descriptor was registered several times,
      // the last match is used.
      for (const auto& b : dev.buffers[kBufferInput]) {
        if (b.payload.pmem_fd == frame->pmem_fd) input = &b;
      }
      // The bytes must lie inside the registered input buffer.
      if (!input || frame->bufferaddr < input->payload.bufferaddr ||
          frame->bufferaddr + frame->datalen >
              input->payload.bufferaddr + input->payload.length) {
        return fail(EINVAL);
      }
      // The frame's bytes are copied for snapshot. Then a message for the consumed input is
      // queued, followed by one kMsgOutputBufferDone for the first output buffer the decoder
      // holds, if any. That buffer is released, so it must be queued again before it can be
      // filled. With no buffer held, only the input message is posted.
      dev.last_frame.assign(frame->bufferaddr, frame->bufferaddr + frame->datalen);
      dev.decode_fds.push_back(frame->pmem_fd);
      ++dev.decodes;
      msg_info done{};
      done.code = 1;  // input buffer consumed
      post_locked(dev, done);
      for (auto& b : dev.buffers[kBufferOutput]) {
        if (!b.with_decoder) continue;
        b.with_decoder = false;
        msg_info out{};
        out.code = kMsgOutputBufferDone;
        out.output_frame.bufferaddr = b.payload.bufferaddr;
        // The length is the NV12 size, width*height*3/2; for 640x480 that is 460800.
        out.output_frame.len = dev.resolution.width * dev.resolution.height * 3 / 2;
        post_locked(dev, out);
        break;
      }
      return 0;
    }
    case kGetNextMsg: {
      auto* out = static_cast<msg_info*>(msg.out);
      if (!out) return fail(EINVAL);
      // The wait releases the registry lock, so other calls can run meanwhile, including the close
      // that sets closed. Messages queued before the close are still delivered; EBADF comes only
      // once the queue is empty.
      dev.message_ready.wait(guard, [&] { return dev.closed || !dev.messages.empty(); });
      if (dev.messages.empty()) return fail(EBADF);  // closed while waiting
      *out = dev.messages.front();
      dev.messages.pop_front();
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

}  // namespace

int open(const char* path, int flags) {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  // Injected open failures are checked first, so even a device path fails with the injected errno.
  auto failing = d.failing_opens.find(path ? path : "");
  if (failing != d.failing_opens.end()) return fail(failing->second);
  const std::string name = path ? path : "";
  if (name == vexa::settings::msm_vidc_device()) {
    // The decoder descriptor is a real descriptor on /dev/null, so its number is unique and close
    // can pass it to the system; every request on it is answered here.
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    auto dev = std::make_shared<decoder_device>();
    dev->req[kBufferInput] = d.default_req[kBufferInput];
    dev->req[kBufferOutput] = d.default_req[kBufferOutput];
    d.decoders[fd] = dev;
    d.last_decoder = dev;
    return fd;
  }
  if (name == vexa::settings::pmem_device()) {
    // pmem descriptors are anonymous memory files, and mmap sets their size.
    int fd = memfd_create("pmem_adsp", MFD_CLOEXEC);
    if (fd < 0) return -1;
    d.pmem_fds.insert(fd);
    return fd;
  }
  return fail(ENOENT);
}

int ioctl(int fd, unsigned long request, void* arg) {
  devices& d = all();
  std::unique_lock<std::mutex> guard(d.lock);
  auto it = d.decoders.find(fd);
  // A pmem descriptor accepts no requests (ENOTTY); an unknown descriptor gives EBADF.
  if (it == d.decoders.end()) return fail(d.pmem_fds.count(fd) ? ENOTTY : EBADF);
  auto failing = d.failing_requests.find(request);
  // An injected failure lets succeed_first calls through before it starts failing. With 2, the
  // counter goes from 2 to 1 and from 1 to 0; the third call sees 0 and fails, as does every later
  // call. This check comes before the argument check.
  if (failing != d.failing_requests.end() && failing->second.succeed_first-- <= 0) {
    return fail(failing->second.err);
  }
  if (!arg) return fail(EFAULT);
  std::shared_ptr<decoder_device> dev = it->second;  // kept while a read waits
  return decoder_request_locked(guard, *dev, request, *static_cast<ioctl_msg*>(arg));
}

int close(int fd) {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  auto it = d.decoders.find(fd);
  if (it != d.decoders.end()) {
    // A waiting message read returns with an error once the device is gone.
    it->second->closed = true;
    it->second->message_ready.notify_all();
    d.decoders.erase(it);
  } else if (!d.pmem_fds.erase(fd)) {
    return fail(EBADF);
  }
  // The registry entry is removed first, then the real descriptor is closed. After that the device
  // lives on only while a waiting reader holds it.
  return ::close(fd);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  if (!d.pmem_fds.count(fd)) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  // The allocator hands out the memory when it is mapped.
  if (ftruncate(fd, static_cast<off_t>(length) + offset) != 0) return MAP_FAILED;
  void* p = ::mmap(addr, length, prot, flags, fd, offset);
  // Mappings are keyed by the returned address, which valid_pmem_locked compares with bufferaddr.
  if (p != MAP_FAILED) d.mappings[static_cast<uint8_t*>(p)] = {fd, length};
  return p;
}

int munmap(void* addr, size_t length) {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  // The record is dropped by start address, even when only part of the region is unmapped.
  d.mappings.erase(static_cast<uint8_t*>(addr));
  return ::munmap(addr, length);
}

namespace standin {

// Clears injected failures and restores the default requirements. Open devices and mappings are
// untouched, and decoders already open keep the requirements they copied.
void reset() {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  d.failing_requests.clear();
  d.failing_opens.clear();
  d.default_req[kBufferInput] = initial_req(kBufferInput);
  d.default_req[kBufferOutput] = initial_req(kBufferOutput);
}

void set_buffer_req(buffer_dir dir, uint32_t min_count, uint32_t size) {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  // Applies to decoders opened afterwards; actual_count starts equal to min_count.
  d.default_req[dir].min_count = min_count;
  d.default_req[dir].actual_count = min_count;
  d.default_req[dir].buffer_size = size;
}

void fail_request(unsigned long request, int err, int succeed_first) {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  d.failing_requests[request] = {err, succeed_first};
}

void fail_open(const char* path, int err) {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  d.failing_opens[path] = err;
}

void post_message(uint32_t code) {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  msg_info msg{};
  msg.code = code;
  // The message is queued on every open decoder, waking any blocked reader.
  for (auto& entry : d.decoders) post_locked(*entry.second, msg);
}

state snapshot() {
  devices& d = all();
  std::lock_guard<std::mutex> guard(d.lock);
  state s;
  s.open_decoders = static_cast<int>(d.decoders.size());
  s.open_pmem = static_cast<int>(d.pmem_fds.size());
  s.mappings = static_cast<int>(d.mappings.size());
  // The decoder fields describe the most recently opened decoder, even after it is closed, because
  // last_decoder keeps it alive.
  if (const auto& dev = d.last_decoder) {
    s.codec = dev->codec;
    s.output_format = dev->output_format;
    s.resolution = dev->resolution;
    for (int i = 0; i < 2; ++i) {
      s.req[i] = dev->req[i];
      s.registered[i] = static_cast<int>(dev->buffers[i].size());
    }
    s.output_buffers_given = dev->output_buffers_given;
    s.decodes = dev->decodes;
    s.last_frame = dev->last_frame;
    s.decode_fds = dev->decode_fds;
    s.pending_messages = static_cast<int>(dev->messages.size());
  }
  return s;
}

}  // namespace standin
}  // namespace msm_vdec
