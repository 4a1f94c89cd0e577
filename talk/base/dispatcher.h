// A participant of the socket server's select() loop.
#ifndef TALK_BASE_DISPATCHER_H_
#define TALK_BASE_DISPATCHER_H_

#include <cstdint>

namespace talk_base {

enum DispatcherEvent {
  DE_READ = 1,
  DE_WRITE = 2,
  DE_CONNECT = 4,  // reported instead of DE_WRITE while a connect is awaited
  DE_CLOSE = 8,
};

class Dispatcher {
 public:
  virtual ~Dispatcher() {}
  virtual uint32_t GetRequestedEvents() = 0;
  // Both run on the server's thread, for each pass in which the descriptor
  // was ready; OnPreEvent first.
  virtual void OnPreEvent(uint32_t ff) = 0;
  virtual void OnEvent(uint32_t ff, int err) = 0;
  virtual int GetDescriptor() = 0;
};

}  // namespace talk_base

#endif  // TALK_BASE_DISPATCHER_H_
