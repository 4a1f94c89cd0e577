// A descriptor in the loop whose events are raised as long as they are
// requested (the requested flags do not change by themselves). The
// descriptor stays the caller's.
#ifndef TALK_BASE_FILE_DISPATCHER_H_
#define TALK_BASE_FILE_DISPATCHER_H_

#include "talk/base/async_file.h"
#include "talk/base/dispatcher.h"

namespace talk_base {

class PhysicalSocketServer;

class FileDispatcher : public Dispatcher, public AsyncFile {
 public:
  // Requests read events, registers, makes the descriptor non-blocking.
  FileDispatcher(int fd, PhysicalSocketServer* ss);
  ~FileDispatcher() override;

  uint32_t GetRequestedEvents() override { return flags_; }
  void OnPreEvent(uint32_t ff) override {}
  void OnEvent(uint32_t ff, int err) override;
  int GetDescriptor() override { return fd_; }

  bool IsReadable() override;
  void SetReadable(bool value) override;
  bool IsWritable() override;
  void SetWritable(bool value) override;

 private:
  PhysicalSocketServer* ss_;
  int fd_;
  uint32_t flags_;
};

}  // namespace talk_base

#endif  // TALK_BASE_FILE_DISPATCHER_H_
