// A growable byte queue for building and parsing protocol messages.
//
// Integers are written and read in network byte order. Writes append at the
// end; reads consume from the front and either take everything they need or
// fail and change nothing, so a truncated message is never half-read.
#ifndef TALK_BASE_BYTE_BUFFER_H_
#define TALK_BASE_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace talk_base {

class ByteBuffer {
 public:
  // Empty, with a 4096-byte array.
  ByteBuffer();
  // The bytes become the unread data; the array holds exactly them.
  ByteBuffer(const char* bytes, size_t len);
  // As above with the text's length (no terminator).
  explicit ByteBuffer(const char* bytes);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const char* Data() const { return bytes_ + start_; }
  size_t Length() const { return end_ - start_; }
  // Bytes allocated; for tests of the growth rule.
  size_t Capacity() const { return size_; }

  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt32(uint32_t* val);
  // Appends the next len bytes to val (which is not cleared first).
  bool ReadString(std::string* val, size_t len);
  bool ReadBytes(char* val, size_t len);

  void WriteUInt8(uint8_t val);
  void WriteUInt16(uint16_t val);
  void WriteUInt32(uint32_t val);
  void WriteString(const std::string& val);
  void WriteBytes(const char* val, size_t len);

  // Drops the first size unread bytes and moves the rest to the front;
  // does nothing when fewer than size bytes are unread.
  void Shift(size_t size);

 private:
  void Resize(size_t size);

  char* bytes_;
  size_t size_;
  size_t start_;
  size_t end_;
};

}  // namespace talk_base

#endif  // TALK_BASE_BYTE_BUFFER_H_
