// Non-blocking byte streams.
//
// A read or write that cannot proceed now returns SR_BLOCK, and a stream
// whose readiness changes raises SignalEvent on its owner's thread. The four
// self-contained streams here (null, file, memory, string) never block and
// never raise events; adapters stack on any stream and own it.
#ifndef TALK_BASE_STREAM_H_
#define TALK_BASE_STREAM_H_

#include <cstddef>
#include <cstdio>
#include <string>

#include "talk/base/sigslot.h"

namespace talk_base {

enum StreamState { SS_CLOSED = 0, SS_OPENING = 1, SS_OPEN = 2 };

enum StreamResult { SR_ERROR = 0, SR_SUCCESS = 1, SR_BLOCK = 2, SR_EOS = 3 };

enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

class StreamInterface {
 public:
  virtual ~StreamInterface();
  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;

  virtual StreamState GetState() const = 0;
  // On SR_SUCCESS at least one byte was stored (unless buffer_len is 0);
  // read and error may be null.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                            int* error) = 0;
  // On SR_SUCCESS *written may be less than data_len.
  virtual StreamResult Write(const void* data, size_t data_len,
                             size_t* written, int* error) = 0;
  virtual void Close() = 0;
  // The total size when the stream knows it.
  virtual bool GetSize(size_t* size) const { return false; }
  // Prepares for a total size; true when possible or meaningless.
  virtual bool ReserveSize(size_t size) { return true; }
  virtual bool Rewind() { return false; }

  // Writes until everything is written or a result other than SR_SUCCESS
  // comes; *written is the total either way. A write that reports success
  // but takes nothing ends it with SR_ERROR and EIO.
  StreamResult WriteAll(const void* data, size_t data_len, size_t* written,
                        int* error);
  // Fills the whole buffer unless a result other than SR_SUCCESS comes; a
  // read that reports success but gives nothing ends it with SR_ERROR and
  // EIO.
  StreamResult ReadAll(void* buffer, size_t buffer_len, size_t* read,
                       int* error);
  // Appends one line (without its line feed; a carriage return stays) to
  // *line. A line cut short by SR_BLOCK or SR_EOS is returned as a line; the
  // next call then reports the result.
  StreamResult ReadLine(std::string* line);

  // (stream, SE_* flags, error); the error goes with SE_CLOSE.
  sigslot::signal3<StreamInterface*, int, int> SignalEvent;

 protected:
  StreamInterface() {}
};

// Copies source into sink through buffer until the source ends. Returns
// SR_SUCCESS at the end of the source, or the first other result of a read
// or write (bytes read in that round are then not written); SR_ERROR when
// a read or write reports success but moves nothing.
StreamResult Flow(StreamInterface* source, char* buffer, size_t buffer_len,
                  StreamInterface* sink);

// The sink that discards; reading from it is an error.
class NullStream : public StreamInterface {
 public:
  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;
  void Close() override {}
  bool GetSize(size_t* size) const override;
};

// A stdio file; every write is flushed.
class FileStream : public StreamInterface {
 public:
  FileStream() : file_(nullptr) {}
  ~FileStream() override;

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;
  void Close() override;
  bool GetSize(size_t* size) const override;
  bool Rewind() override { return SetPosition(0); }

  // Closes any open file first; mode is a stdio mode.
  virtual bool Open(const std::string& filename, const char* mode);
  // The sharing mode has no effect on this platform.
  virtual bool OpenWithShare(const std::string& filename, const char* mode,
                             int shflag);
  virtual bool DisableBuffering();

  void Flush();
  bool GetPosition(size_t* position) const;
  bool SetPosition(size_t position);
  static bool GetFileSize(const std::string& filename, size_t* size);

 private:
  FILE* file_;
};

// A growable buffer with one position for reads and writes.
class MemoryStream : public StreamInterface {
 public:
  MemoryStream();
  MemoryStream(const void* data, size_t length);
  explicit MemoryStream(const char* text);
  ~MemoryStream() override;

  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;
  void Close() override {}
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override { return SetPosition(0); }

  // False beyond the data length.
  bool SetPosition(size_t position);
  bool GetPosition(size_t* position) const;
  // The stored bytes in place (null while nothing was ever stored).
  const char* GetBuffer() const { return buffer_; }
  // Replaces the contents with a copy; the position is kept.
  void SetContents(const void* data, size_t length);
  size_t capacity() const { return capacity_; }

 private:
  size_t capacity_;
  char* buffer_;
  size_t data_length_;
  size_t position_;
};

// Reads from and appends to a caller's string, which must outlive it.
class StringStream : public StreamInterface {
 public:
  explicit StringStream(std::string& str);
  // Read-only: writes fail.
  explicit StringStream(const std::string& str);

  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;
  void Close() override {}
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;

 private:
  std::string& str_;
  size_t read_pos_;
  bool read_only_;
};

// Base of the stream adapters: owns the wrapped stream, forwards every
// operation and re-raises its events as its own, so listeners of a stack of
// adapters only ever see the outermost object.
class StreamAdapterInterface : public StreamInterface,
                               public sigslot::has_slots {
 public:
  explicit StreamAdapterInterface(StreamInterface* stream);
  ~StreamAdapterInterface() override;

  StreamState GetState() const override { return stream_->GetState(); }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override {
    return stream_->Read(buffer, buffer_len, read, error);
  }
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override {
    return stream_->Write(data, data_len, written, error);
  }
  void Close() override { stream_->Close(); }
  bool GetSize(size_t* size) const override { return stream_->GetSize(size); }
  bool ReserveSize(size_t size) override { return stream_->ReserveSize(size); }
  bool Rewind() override { return stream_->Rewind(); }

  virtual void OnEvent(StreamInterface* stream, int events, int err);

  // Holds stream instead of the current one, which is deleted when it is a
  // different object.
  void Attach(StreamInterface* stream);
  // Gives the held stream to the caller; null when none is held.
  StreamInterface* Detach();

 protected:
  StreamInterface* stream() const { return stream_; }

 private:
  StreamInterface* stream_;
};

}  // namespace talk_base

#endif  // TALK_BASE_STREAM_H_
