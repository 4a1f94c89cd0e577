/*
 * Keeps the bytes in one heap array, with the unread data between start_ and end_: reads move
 * start_ forward, and writes append at end_ and reallocate when the array's tail is too short.
 * Multi-byte integers pass through ReadBytes and WriteBytes as big-endian byte pairs or quads.
 */
#include "talk/base/byte_buffer.h"

#include <algorithm>
#include <cstring>

namespace talk_base {

namespace {
const size_t kDefaultCapacity = 4096;
}  // namespace

ByteBuffer::ByteBuffer()
    : bytes_(new char[kDefaultCapacity]),
      size_(kDefaultCapacity),
      start_(0),
      end_(0) {}

ByteBuffer::ByteBuffer(const char* bytes, size_t len)
    : bytes_(new char[len]), size_(len), start_(0), end_(len) {
  if (len > 0) memcpy(bytes_, bytes, len);
}

ByteBuffer::ByteBuffer(const char* bytes) : ByteBuffer(bytes, strlen(bytes)) {}

ByteBuffer::~ByteBuffer() { delete[] bytes_; }

bool ByteBuffer::ReadUInt8(uint8_t* val) {
  return ReadBytes(reinterpret_cast<char*>(val), 1);
}

bool ByteBuffer::ReadUInt16(uint16_t* val) {
  unsigned char b[2];
  if (!ReadBytes(reinterpret_cast<char*>(b), 2)) return false;
  *val = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

bool ByteBuffer::ReadUInt32(uint32_t* val) {
  unsigned char b[4];
  if (!ReadBytes(reinterpret_cast<char*>(b), 4)) return false;
  *val = (static_cast<uint32_t>(b[0]) << 24) |
         (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
  return true;
}

bool ByteBuffer::ReadString(std::string* val, size_t len) {
  // The whole length is checked first, so on a short buffer neither val nor start_ changes.
  if (len > Length()) return false;
  val->append(bytes_ + start_, len);
  start_ += len;
  return true;
}

bool ByteBuffer::ReadBytes(char* val, size_t len) {
  if (len > Length()) return false;
  if (len > 0) memcpy(val, bytes_ + start_, len);
  start_ += len;
  return true;
}

void ByteBuffer::WriteUInt8(uint8_t val) {
  WriteBytes(reinterpret_cast<const char*>(&val), 1);
}

void ByteBuffer::WriteUInt16(uint16_t val) {
  char b[2] = {static_cast<char>(val >> 8), static_cast<char>(val)};
  WriteBytes(b, 2);
}

void ByteBuffer::WriteUInt32(uint32_t val) {
  char b[4] = {static_cast<char>(val >> 24), static_cast<char>(val >> 16),
               static_cast<char>(val >> 8), static_cast<char>(val)};
  WriteBytes(b, 4);
}

void ByteBuffer::WriteString(const std::string& val) {
  WriteBytes(val.data(), val.size());
}

void ByteBuffer::WriteBytes(const char* val, size_t len) {
  if (len == 0) return;
  // Space freed at the front by reads counts toward the room, because Resize moves the unread
  // bytes to offset 0; the request is therefore the unread length plus len.
  if (end_ + len > size_) Resize(Length() + len);
  memcpy(bytes_ + end_, val, len);
  end_ += len;
}

void ByteBuffer::Resize(size_t size) {
  size_t new_size =
      size > size_ ? std::max(size, (3 * size_) / 2) : size;
  size_t len = std::min(end_ - start_, new_size);
  char* new_bytes = new char[new_size];
  if (len > 0) memcpy(new_bytes, bytes_ + start_, len);
  delete[] bytes_;
  bytes_ = new_bytes;
  start_ = 0;
  end_ = len;
  size_ = new_size;
}

void ByteBuffer::Shift(size_t size) {
  if (size > Length()) return;
  // end_ becomes the remaining count because the rest moves to offset 0; with 10 unread, Shift(4)
  // moves the last 6 to the front.
  end_ = Length() - size;
  memmove(bytes_, bytes_ + start_ + size, end_);
  start_ = 0;
}

}  // namespace talk_base
