/*
 * Implements the shared copy loops of StreamInterface, the four self-contained streams and the
 * adapter base that forwards to one owned stream. WriteAll, ReadAll and Flow drive the virtual
 * Read and Write in loops and treat a success that moves nothing as an error, so they cannot spin;
 * ReadLine pulls one byte per call. MemoryStream keeps position at or below data length, and data
 * length at or below capacity, across Write, SetPosition and SetContents. StreamAdapterInterface
 * keeps its slot connected to exactly the stream it holds.
 */
#include "talk/base/stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace talk_base {

// Dropping every connection here keeps listeners from holding a link to a signal that is being
// destroyed.
StreamInterface::~StreamInterface() { SignalEvent.disconnect_all(); }

namespace {

// A stream that reports success without moving a byte would be asked again
// for ever: that answer ends the copy as an error.
StreamResult NoProgress(int* error) {
  if (error) *error = EIO;
  return SR_ERROR;
}

}  // namespace

StreamResult StreamInterface::WriteAll(const void* data, size_t data_len,
                                       size_t* written, int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0, current;
  while (total < data_len) {
    // Resetting current each round makes a Write that reports success without setting *written
    // count as no progress. Example: 10 bytes taken as 4 then 6 end with total 10 and SR_SUCCESS;
    // if the second call returns SR_BLOCK instead, *written is 4 and SR_BLOCK is returned.
    current = 0;
    result = Write(static_cast<const char*>(data) + total, data_len - total,
                   &current, error);
    if (result != SR_SUCCESS) break;
    if (current == 0) {
      result = NoProgress(error);
      break;
    }
    total += current;
  }
  if (written) *written = total;
  return result;
}

StreamResult StreamInterface::ReadAll(void* buffer, size_t buffer_len,
                                      size_t* read, int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total = 0, current;
  // A zero-length buffer skips the loop and returns SR_SUCCESS with *read set to 0.
  while (total < buffer_len) {
    current = 0;
    result = Read(static_cast<char*>(buffer) + total, buffer_len - total,
                  &current, error);
    if (result != SR_SUCCESS) break;
    if (current == 0) {
      result = NoProgress(error);
      break;
    }
    total += current;
  }
  if (read) *read = total;
  return result;
}

StreamResult StreamInterface::ReadLine(std::string* line) {
  StreamResult result = SR_SUCCESS;
  for (;;) {
    char ch;
    // One byte per call, so no byte past the line feed is taken from the stream.
    result = Read(&ch, 1, nullptr, nullptr);
    if (result != SR_SUCCESS) break;
    if (ch == '\n') break;
    line->push_back(ch);
  }
  // Since *line is only ever appended to, text it already held on entry also turns a failing
  // result into SR_SUCCESS.
  if (!line->empty()) result = SR_SUCCESS;
  return result;
}

StreamResult Flow(StreamInterface* source, char* buffer, size_t buffer_len,
                  StreamInterface* sink) {
  bool end_of_stream = false;
  do {
    size_t read_pos = 0;
    // Each round fills the whole buffer before writing, unless the source ends first. Example with
    // buffer_len 4 and a 3-byte source: the round reads 3, the next read gives SR_EOS, the 3 bytes
    // are written and Flow returns SR_SUCCESS.
    while (read_pos < buffer_len) {
      size_t count = 0;
      StreamResult result = source->Read(buffer + read_pos,
                                         buffer_len - read_pos, &count,
                                         nullptr);
      if (result == SR_EOS) {
        end_of_stream = true;
        break;
      }
      if (result != SR_SUCCESS) return result;
      if (count == 0) return NoProgress(nullptr);
      read_pos += count;
    }
    // A 4-byte source with buffer_len 4 instead needs a second round whose read gives SR_EOS at
    // once, leaving read_pos 0 and one empty write.
    size_t write_pos = 0;
    do {
      size_t count = 0;
      StreamResult result = sink->Write(buffer + write_pos,
                                        read_pos - write_pos, &count, nullptr);
      if (result != SR_SUCCESS) return result;
      // The one write of an empty round may take nothing.
      if (count == 0 && write_pos < read_pos) return NoProgress(nullptr);
      write_pos += count;
    } while (write_pos < read_pos);
  } while (!end_of_stream);
  return SR_SUCCESS;
}

// NullStream

StreamResult NullStream::Read(void*, size_t, size_t*, int* error) {
  // Reads fail with -1 as the error code rather than an errno value.
  if (error) *error = -1;
  return SR_ERROR;
}

StreamResult NullStream::Write(const void*, size_t data_len, size_t* written,
                               int*) {
  // Every byte counts as written, so WriteAll and Flow finish at once.
  if (written) *written = data_len;
  return SR_SUCCESS;
}

bool NullStream::GetSize(size_t* size) const {
  if (size) *size = 0;
  return true;
}

// FileStream

FileStream::~FileStream() { Close(); }

StreamState FileStream::GetState() const {
  return file_ != nullptr ? SS_OPEN : SS_CLOSED;
}

StreamResult FileStream::Read(void* buffer, size_t buffer_len, size_t* read,
                              int* error) {
  // With no file open, reads and writes report end of stream rather than an error.
  if (file_ == nullptr) return SR_EOS;
  size_t result = fread(buffer, 1, buffer_len, file_);
  // fread gives 0 both at end of file and on error; feof tells the two apart.
  if (result == 0 && buffer_len > 0) {
    if (feof(file_)) return SR_EOS;
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (read) *read = result;
  return SR_SUCCESS;
}

StreamResult FileStream::Write(const void* data, size_t data_len,
                               size_t* written, int* error) {
  if (file_ == nullptr) return SR_EOS;
  size_t result = fwrite(data, 1, data_len, file_);
  // Flushing each write makes the bytes visible to other readers of the file, and to GetSize,
  // which asks the descriptor through fstat.
  fflush(file_);
  if (result == 0 && data_len > 0) {
    if (error) *error = errno;
    return SR_ERROR;
  }
  if (written) *written = result;
  return SR_SUCCESS;
}

void FileStream::Close() {
  if (file_ != nullptr) {
    fclose(file_);
    file_ = nullptr;
  }
}

bool FileStream::GetSize(size_t* size) const {
  if (size == nullptr || file_ == nullptr) return false;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0) return false;
  *size = static_cast<size_t>(st.st_size);
  return true;
}

bool FileStream::Open(const std::string& filename, const char* mode) {
  Close();
  file_ = fopen(filename.c_str(), mode);
  return file_ != nullptr;
}

bool FileStream::OpenWithShare(const std::string& filename, const char* mode,
                               int) {
  Close();
  return Open(filename, mode);
}

bool FileStream::DisableBuffering() {
  if (file_ == nullptr) return false;
  return setvbuf(file_, nullptr, _IONBF, 0) == 0;
}

void FileStream::Flush() {
  if (file_ != nullptr) fflush(file_);
}

bool FileStream::GetPosition(size_t* position) const {
  if (position == nullptr || file_ == nullptr) return false;
  long result = ftell(file_);
  if (result < 0) return false;
  *position = static_cast<size_t>(result);
  return true;
}

bool FileStream::SetPosition(size_t position) {
  if (file_ == nullptr) return false;
  return fseek(file_, static_cast<long>(position), SEEK_SET) == 0;
}

bool FileStream::GetFileSize(const std::string& filename, size_t* size) {
  struct stat st;
  if (stat(filename.c_str(), &st) != 0) return false;
  *size = static_cast<size_t>(st.st_size);
  return true;
}

// MemoryStream

MemoryStream::MemoryStream()
    : capacity_(0), buffer_(nullptr), data_length_(0), position_(0) {}

MemoryStream::MemoryStream(const void* data, size_t length) : MemoryStream() {
  SetContents(data, length);
}

MemoryStream::MemoryStream(const char* text) : MemoryStream() {
  SetContents(text, strlen(text));
}

MemoryStream::~MemoryStream() { delete[] buffer_; }

StreamResult MemoryStream::Read(void* buffer, size_t buffer_len, size_t* read,
                                int* error) {
  // At or past the end, the result is SR_EOS with -1 in *error; a zero-length read before the end
  // succeeds with 0 bytes.
  if (position_ >= data_length_) {
    if (error) *error = -1;
    return SR_EOS;
  }
  size_t count = std::min(buffer_len, data_length_ - position_);
  memcpy(buffer, buffer_ + position_, count);
  position_ += count;
  if (read) *read = count;
  return SR_SUCCESS;
}

StreamResult MemoryStream::Write(const void* data, size_t data_len,
                                 size_t* written, int* error) {
  size_t new_end = position_ + data_len;
  if (new_end > capacity_) {
    // Growth rounds the needed end up to the next multiple of 256 above it and at least doubles.
    // Example: from capacity 0, writing 10 bytes gives (10|0xFF)+1 = 256; then writing 300 more at
    // position 10 needs 310, giving max(512, 512) = 512.
    size_t new_capacity = std::max((new_end | 0xFF) + 1, 2 * capacity_);
    char* new_buffer = new (std::nothrow) char[new_capacity];
    // On allocation failure the old buffer and contents stay as they were.
    if (new_buffer == nullptr) {
      if (written) *written = 0;
      if (error) *error = ENOMEM;
      return SR_ERROR;
    }
    if (data_length_ > 0) memcpy(new_buffer, buffer_, data_length_);
    delete[] buffer_;
    buffer_ = new_buffer;
    capacity_ = new_capacity;
  }
  if (data_len > 0) memcpy(buffer_ + position_, data, data_len);
  position_ = new_end;
  // Writing before the end overwrites in place; the data length only grows.
  if (data_length_ < position_) data_length_ = position_;
  if (written) *written = data_len;
  if (error) *error = 0;
  return SR_SUCCESS;
}

bool MemoryStream::GetSize(size_t* size) const {
  if (size == nullptr) return false;
  *size = data_length_;
  return true;
}

bool MemoryStream::ReserveSize(size_t size) {
  if (static_cast<int32_t>(size) < 0) return false;
  // Never shrinks: a request at or below the current capacity succeeds without change.
  if (capacity_ >= size) return true;
  char* new_buffer = new (std::nothrow) char[size];
  if (new_buffer == nullptr) return false;
  if (data_length_ > 0) memcpy(new_buffer, buffer_, data_length_);
  delete[] buffer_;
  buffer_ = new_buffer;
  capacity_ = size;
  return true;
}

bool MemoryStream::SetPosition(size_t position) {
  if (position > data_length_) return false;
  position_ = position;
  return true;
}

bool MemoryStream::GetPosition(size_t* position) const {
  if (position == nullptr) return false;
  *position = position_;
  return true;
}

void MemoryStream::SetContents(const void* data, size_t length) {
  delete[] buffer_;
  // The new buffer is exactly length bytes, so the next write that goes past it reallocates.
  buffer_ = length > 0 ? new char[length] : nullptr;
  if (length > 0) memcpy(buffer_, data, length);
  capacity_ = length;
  data_length_ = length;
  // A position past the new end would read outside the buffer.
  if (position_ > data_length_) position_ = data_length_;
}

// StringStream

StringStream::StringStream(std::string& str)
    : str_(str), read_pos_(0), read_only_(false) {}

// The cast lets both constructors share the reference; read_only_ stops Write and ReserveSize from
// changing the string.
StringStream::StringStream(const std::string& str)
    : str_(const_cast<std::string&>(str)), read_pos_(0), read_only_(true) {}

StreamResult StringStream::Read(void* buffer, size_t buffer_len, size_t* read,
                                int*) {
  size_t available = std::min(buffer_len, str_.size() - read_pos_);
  // A zero-length request also returns SR_EOS, since nothing is then available.
  if (available == 0) return SR_EOS;
  memcpy(buffer, str_.data() + read_pos_, available);
  read_pos_ += available;
  if (read) *read = available;
  return SR_SUCCESS;
}

StreamResult StringStream::Write(const void* data, size_t data_len,
                                 size_t* written, int* error) {
  if (read_only_) {
    if (error) *error = -1;
    return SR_ERROR;
  }
  // Writes always append at the end, whatever the read position.
  str_.append(static_cast<const char*>(data), data_len);
  if (written) *written = data_len;
  return SR_SUCCESS;
}

bool StringStream::GetSize(size_t* size) const {
  *size = str_.size();
  return true;
}

bool StringStream::ReserveSize(size_t size) {
  if (read_only_) return false;
  str_.reserve(size);
  return true;
}

bool StringStream::Rewind() {
  // Only the read position restarts; written text stays.
  read_pos_ = 0;
  return true;
}

// StreamAdapterInterface

StreamAdapterInterface::StreamAdapterInterface(StreamInterface* stream)
    : stream_(nullptr) {
  Attach(stream);
}

StreamAdapterInterface::~StreamAdapterInterface() {
  delete stream_;
}

void StreamAdapterInterface::OnEvent(StreamInterface*, int events, int err) {
  SignalEvent(this, events, err);
}

void StreamAdapterInterface::Attach(StreamInterface* stream) {
  // The old stream's slot is cut first, so re-attaching the same stream leaves exactly one
  // connection.
  if (stream_ != nullptr) {
    stream_->SignalEvent.disconnect(this);
    if (stream_ != stream) delete stream_;
  }
  stream_ = stream;
  if (stream_ != nullptr)
    stream_->SignalEvent.connect(this, &StreamAdapterInterface::OnEvent);
}

StreamInterface* StreamAdapterInterface::Detach() {
  // After Detach the destructor deletes nothing, so the caller owns the stream.
  if (stream_ == nullptr) return nullptr;
  stream_->SignalEvent.disconnect(this);
  StreamInterface* stream = stream_;
  stream_ = nullptr;
  return stream;
}

}  // namespace talk_base
