// STUN transactions: a StunRequest owns one request message, transmits it
// on a back-off schedule until an answer arrives or its attempts run out,
// and then runs exactly one of its handlers; a StunRequestManager holds the
// pending requests of one owner (a port, a connection, a relay entry) by
// transaction id, schedules their transmissions and routes answers to them.
//
// Threads: a manager, its requests and its owner live on the manager's
// thread; transmissions and time-outs run there as posted messages, and
// answers must be checked there. The manager owns every request handed to
// it; a request ends (and is deleted) on its answer, its time-out, Clear or
// the manager's destruction, and the owner keeps no pointer to it. A
// handler may hand a new request to the same manager.
#ifndef P2P_STUN_REQUEST_H_
#define P2P_STUN_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "p2p/stun.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"

namespace talk_base {
class Thread;
}  // namespace talk_base

namespace cricket {

class StunRequestManager;

// The one message a request handles: its next transmission.
const uint32_t MSG_STUN_SEND = 1;

// The base schedule sends 9 times.
const int kStunMaxTransmissions = 9;

class StunRequest : public talk_base::MessageHandler {
 public:
  // A random 16-character transaction id.
  StunRequest();
  // Takes the message and its transaction id.
  explicit StunRequest(StunMessage* request);
  ~StunRequest() override;

  const std::string& id() const { return id_; }
  StunRequestManager* manager() { return manager_; }
  // The message's type; the message must exist (after the first send).
  int type();
  // Once only.
  void set_manager(StunRequestManager* manager);
  // Milliseconds since the last transmission.
  uint32_t Elapsed() const;

  void OnMessage(talk_base::Message* msg) override;

 protected:
  // Fills in the type and attributes of the new message (the transaction
  // id is set already and must stay).
  virtual void Prepare(StunMessage* request) {}
  virtual void OnResponse(StunMessage* response) {}
  virtual void OnErrorResponse(StunMessage* response) {}
  virtual void OnTimeout() {}
  // The pause before the next transmission. The base doubles it from the
  // stun_retransmit_ms setting (100 ms) up to 16 times that and sets
  // timeout_ at its ninth call: sends at 0, 100, 300, 700, 1500, 3100,
  // 4700, 6300 and 7900 ms, time-out at 9500 ms.
  virtual int GetNextDelay();

  int count_;
  bool timeout_;
  uint32_t tstamp_;

 private:
  friend class StunRequestManager;

  StunRequestManager* manager_;
  std::string id_;
  StunMessage* msg_;
};

class StunRequestManager {
 public:
  explicit StunRequestManager(talk_base::Thread* thread);
  // Deletes every pending request without running a handler.
  ~StunRequestManager();
  StunRequestManager(const StunRequestManager&) = delete;
  StunRequestManager& operator=(const StunRequestManager&) = delete;

  talk_base::Thread* thread() { return thread_; }
  bool empty() const { return requests_.empty(); }
  size_t size() const { return requests_.size(); }

  // Takes ownership; the first transmission follows after delay ms.
  void Send(StunRequest* request);
  void SendDelayed(StunRequest* request, int delay);
  // Forgets a request of this manager (not deleted) and its messages.
  void Remove(StunRequest* request);
  // Withdraws and deletes every pending request; no handler runs.
  void Clear();

  // Hands an answer to the request with its transaction id; true when one
  // took it (and has ended). False for an unknown id, a type that answers
  // another request type (logged; the request keeps its schedule), and, in
  // the raw form, fewer than 20 bytes or bytes that do not parse.
  bool CheckResponse(StunMessage* msg);
  bool CheckResponse(const char* data, size_t size);

  // Every transmission: the bytes, their count, the request.
  sigslot::signal3<const void*, size_t, StunRequest*> SignalSendPacket;

 private:
  typedef std::map<std::string, StunRequest*> RequestMap;

  talk_base::Thread* thread_;
  RequestMap requests_;
};

}  // namespace cricket

#endif  // P2P_STUN_REQUEST_H_
