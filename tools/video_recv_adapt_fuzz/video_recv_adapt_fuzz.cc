// Feeds peer bytes to the video channel's message reassembly the way the
// channel hands them over: block by block, through Invoke. The input is a
// list of records, each one block:
//
//   0x00-0x7f n   a block of the next n + 1 input bytes (fewer at the end)
//   0x80-0xbf     a block of fill: a 3-byte little-endian length and one
//                 byte repeated that often
//   0xc0-0xff     a block of one message: a 3-byte little-endian payload
//                 length and the payload's byte; the header carries the
//                 number after the one the adapter saw last (that of the
//                 message it holds, else of the one it delivered last)
//
// Fill and message blocks let a small input carry messages up to the
// buffer's size and blocks that run past it. A block holds at most the
// buffer's size and 64 KiB; at most 3 MiB go in.
//
// One adapter serves input after input, as a new adapter's megabyte buffer
// costs more under ASan than the rest of a run: each input ends by feeding
// what completes the message it left open, which leaves the adapter as it
// was new (nothing held, no sequence number remembered). A broken adapter
// is replaced.
//
// Checks, against the stream of every byte fed so far: each payload
// delivered is the payload of the message at the stream's delivery point
// (its header announced exactly that length, no more than the largest
// payload), so messages come whole, in order and none skipped; after each
// block the adapter holds every byte not delivered, and no complete message
// among them; a broken stream delivers nothing more, holds nothing, and
// broke for a reason: the message at the delivery point announced a length
// beyond the largest payload, or the message delivered last is followed by
// a header with another sequence number.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>

#include "cloud/video_recv_adapt.h"

namespace {

const size_t kMaxBlock = VideoRecvAdapt::kBufferSize + 65536;
const size_t kMaxStream = 3 << 20;
const uint32_t kHeader = VideoMessageHeader::kSize;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Everything fed, and how far delivery has got.
struct Stream {
  std::string bytes;
  size_t delivered = 0;  // start of the first message not delivered
  bool any = false;      // a message was delivered
  uint32_t last_sequence = 0;
  int calls = 0;

  // Everything forgotten; the buffer's room stays for the next input.
  void Reset() {
    bytes.clear();
    delivered = 0;
    any = false;
    last_sequence = 0;
    calls = 0;
  }
  const uint8_t* At(size_t at) const {
    return reinterpret_cast<const uint8_t*>(bytes.data() + at);
  }
  // The number after the one the adapter saw last.
  uint32_t NextSequence() const {
    if (bytes.size() >= delivered + kHeader)
      return VideoMessageHeader::Read(At(delivered)).sequence + 1;
    return any ? last_sequence + 1 : 0;
  }
};

void OnMessage(void* user, int type, const void* data, int length) {
  Stream* stream = static_cast<Stream*>(user);
  Check(type == 1);
  Check(length >= 0 && static_cast<uint32_t>(length) <= VideoRecvAdapt::kMaxPayload);
  const size_t at = stream->delivered;
  Check(stream->bytes.size() >= at + kHeader + length);
  VideoMessageHeader header = VideoMessageHeader::Read(stream->At(at));
  Check(header.payload_length == static_cast<uint32_t>(length));
  Check(std::equal(stream->At(at + kHeader), stream->At(at + kHeader + length),
                   static_cast<const uint8_t*>(data)));
  stream->delivered = at + kHeader + length;
  stream->any = true;
  stream->last_sequence = header.sequence;
  ++stream->calls;
}

// Feeds block and checks what the adapter did with it.
void Feed(VideoRecvAdapt* adapter, Stream* stream, std::string* block) {
  const bool was_broken = adapter->broken();
  const int calls = stream->calls;
  stream->bytes += *block;
  adapter->m_data = &(*block)[0];
  adapter->m_length = static_cast<int>(block->size());
  adapter->Invoke();

  if (adapter->broken()) {
    Check(adapter->held() == 0);
    if (was_broken) {
      Check(stream->calls == calls);
      return;
    }
    // Why it broke: the message at the delivery point cannot be held, or
    // its number does not follow the one delivered before it.
    Check(stream->bytes.size() >= stream->delivered + kHeader);
    VideoMessageHeader next = VideoMessageHeader::Read(stream->At(stream->delivered));
    Check(next.payload_length > VideoRecvAdapt::kMaxPayload ||
          (stream->any && next.sequence != stream->last_sequence + 1));
    return;
  }
  const size_t held = stream->bytes.size() - stream->delivered;
  Check(adapter->held() == held);
  if (held >= kHeader) {
    VideoMessageHeader next = VideoMessageHeader::Read(stream->At(stream->delivered));
    Check(next.payload_length <= VideoRecvAdapt::kMaxPayload);
    Check(held < kHeader + next.payload_length);
  }
}

// Completes the message held (a header cut short gets zeros); true when
// the adapter is then as new.
bool Complete(VideoRecvAdapt* adapter, Stream* stream, std::string* block) {
  if (adapter->broken()) return false;
  const size_t held = stream->bytes.size() - stream->delivered;
  if (held == 0) return true;
  block->assign(held < kHeader ? kHeader - held : 0, '\0');
  std::string header = stream->bytes.substr(stream->delivered, kHeader) + *block;
  uint32_t length =
      VideoMessageHeader::Read(reinterpret_cast<const uint8_t*>(header.data())).payload_length;
  if (length > VideoRecvAdapt::kMaxPayload) return false;
  block->append(kHeader + length - std::max<size_t>(held, kHeader), 'c');
  Feed(adapter, stream, block);
  return !adapter->broken() && adapter->held() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VideoRecvAdapt* adapter = nullptr;
  static Stream stream;
  static std::string block;
  if (adapter == nullptr) adapter = new VideoRecvAdapt(&stream, &OnMessage);
  stream.Reset();
  Check(adapter->held() == 0 && !adapter->broken());

  size_t at = 0;
  while (at < size && stream.bytes.size() < kMaxStream) {
    uint8_t record = data[at++];
    if (record < 0x80) {
      size_t n = std::min<size_t>(record + 1u, size - at);
      block.assign(reinterpret_cast<const char*>(data + at), n);
      at += n;
    } else {
      if (size - at < 4) break;
      uint32_t n = data[at] | data[at + 1] << 8 | data[at + 2] << 16;
      char fill = static_cast<char>(data[at + 3]);
      at += 4;
      block.clear();
      if (record >= 0xc0) {
        VideoMessageHeader header = {};
        header.sequence = stream.NextSequence();
        header.payload_length = n;
        block.resize(kHeader);
        header.Write(reinterpret_cast<uint8_t*>(&block[0]));
      }
      block.append(std::min<size_t>(n, kMaxBlock - block.size()), fill);
    }
    block.resize(std::min(block.size(), kMaxStream - stream.bytes.size()));
    Feed(adapter, &stream, &block);
  }
  if (!Complete(adapter, &stream, &block)) {
    delete adapter;
    adapter = nullptr;
  }
  return 0;
}
