// A session manager without a network: the command path reads scripted
// 64-byte messages (then a short read, or blocks until the path is closed),
// written messages are kept, and aborts are counted.
#ifndef TESTS_VIEWER_FAKE_CONTROL_MANAGER_H_
#define TESTS_VIEWER_FAKE_CONTROL_MANAGER_H_

#include <string.h>

#include <atomic>
#include <vector>

#include "runtime/lock_auto_mutex.h"
#include "runtime/sync_queue.h"
#include "viewer/control_manager.h"
#include "viewer/lan_protocol.h"

class fake_control_manager : public control_manager {
 public:
  struct message {
    uint8_t bytes[lan_protocol::kCmdMsgSize];
    int length;  // what the read returns
  };

  ~fake_control_manager() override { m_reads.clear(); }

  // Queues one read result: the first length bytes of bytes (length 64 is a
  // whole message, anything else a short or failed read).
  void queue_read(const uint8_t* bytes, int length) {
    message* m = new message;
    memset(m->bytes, 0, sizeof(m->bytes));
    if (bytes != nullptr && length > 0) memcpy(m->bytes, bytes, length > 64 ? 64 : length);
    m->length = length;
    m_reads.push(m);
  }
  // Ends the command path: a blocked read returns 0.
  void close_path() { m_reads.close(); }

  std::vector<std::vector<uint8_t>> sent() {
    lock_auto_mutex guard(m_sent_lock);
    return m_sent;
  }

  std::atomic<int> aborts{0};
  std::atomic<int> notified_aborts{0};

  // Reads begun so far: a test waits for the reader to be inside one.
  std::atomic<int> reads{0};

  int read_cmd_data(void* buffer, int length) override {
    ++reads;
    message* m = m_reads.pop(true);
    if (m == nullptr) return 0;
    int n = m->length;
    if (n > 0) memcpy(buffer, m->bytes, n < length ? n : length);
    delete m;
    return n;
  }
  int send_cmd_msg(const void* buffer, int length) override {
    lock_auto_mutex guard(m_sent_lock);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    m_sent.emplace_back(p, p + length);
    return length;
  }
  void abort(bool notify) override {
    ++aborts;
    if (notify) ++notified_aborts;
  }

  connect_status connect_to_server(_server_info*) override { return 7; }
  void set_keepalive(bool) override {}
  int read_control_data(void*, int) override { return -1; }
  int read_video_data(int, void*, int) override { return -1; }
  int read_audio_data(void*, int) override { return -1; }
  void send_control_msg(int, control_msg*, int) override {}
  int send_video_ack() override { return 0; }
  bool is_lan_session() override { return true; }

 protected:
  connect_status do_auth() override { return 7; }

 private:
  sync_queue<message> m_reads;
  lock_mutex m_sent_lock;
  std::vector<std::vector<uint8_t>> m_sent;
};

#endif  // TESTS_VIEWER_FAKE_CONTROL_MANAGER_H_
