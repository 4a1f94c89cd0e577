// A queued message and its payloads.
#ifndef TALK_BASE_MESSAGE_DATA_H_
#define TALK_BASE_MESSAGE_DATA_H_

#include <cstdint>

namespace talk_base {

class MessageHandler;

// Wildcard of Clear; never a real id.
const uint32_t MQID_ANY = static_cast<uint32_t>(-1);
// A disposal message: its data is deleted on the queue's thread, and it is
// never delivered.
const uint32_t MQID_DISPOSE = static_cast<uint32_t>(-2);

// A time-sensitive message taken later than this after its post is logged
// as late (the default of the msg_latency_ms setting).
const int kMsgLatencyMs = 150;

const int kWaitForever = -1;

class MessageData {
 public:
  MessageData() {}
  virtual ~MessageData() {}
};

// One value of type T. For a pointer type the object pointed to is not
// deleted with the data.
template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

// Deletes its object when the data itself is deleted. Posted with a null
// handler and MQID_DISPOSE, it lets an object end outside the call stack
// that decided it.
template <class T>
class DisposeData : public MessageData {
 public:
  explicit DisposeData(T* data) : data_(data) {}
  ~DisposeData() override { delete data_; }
  DisposeData(const DisposeData&) = delete;
  DisposeData& operator=(const DisposeData&) = delete;

 private:
  T* data_;
};

struct Message {
  Message()
      : phandler(nullptr), message_id(0), pdata(nullptr), ts_deadline(0) {}
  MessageHandler* phandler;
  uint32_t message_id;
  MessageData* pdata;
  // 0, or for a time-sensitive message the low 32 bits of Time64() by
  // which it should have been taken.
  uint32_t ts_deadline;
};

}  // namespace talk_base

#endif  // TALK_BASE_MESSAGE_DATA_H_
