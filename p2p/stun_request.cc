/*
 * Runs STUN transactions on one thread: a request is posted to itself as MSG_STUN_SEND, and each
 * delivery either transmits through the manager's SignalSendPacket and reposts with the next
 * back-off delay, or, once timeout_ is set, ends the request. Answer routing and removal both rely
 * on the manager's map keyed by transaction id, so a request leaves the map before any handler
 * runs and is deleted right after it.
 */
#include "p2p/stun_request.h"

#include <algorithm>
#include <vector>

#include "platform/settings.h"
#include "talk/base/check.h"
#include "talk/base/helpers.h"
#include "talk/base/logging.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"

namespace cricket {

// The message is built lazily on the first transmission, so Prepare runs on the manager's thread
// at send time.
StunRequest::StunRequest()
    : count_(0),
      timeout_(false),
      tstamp_(0),
      manager_(nullptr),
      id_(CreateRandomString(kStunTransactionIdLength)),
      msg_(nullptr) {}

StunRequest::StunRequest(StunMessage* request)
    : count_(0),
      timeout_(false),
      tstamp_(0),
      manager_(nullptr),
      id_(request->transaction_id()),
      msg_(request) {}

// Remove is a no-op if the request already left the map; clearing the thread drops any posted
// transmission so none reaches a deleted object.
StunRequest::~StunRequest() {
  TB_CHECK(manager_ != nullptr, "StunRequest::~StunRequest");
  manager_->Remove(this);
  manager_->thread()->Clear(this);
  delete msg_;
}

int StunRequest::type() {
  TB_CHECK(msg_ != nullptr, "StunRequest::type");
  return msg_->type();
}

void StunRequest::set_manager(StunRequestManager* manager) {
  TB_CHECK(manager_ == nullptr, "StunRequest::set_manager");
  manager_ = manager;
}

// Unsigned subtraction stays correct across a wrap of the 32-bit clock; before the first send
// tstamp_ is 0.
uint32_t StunRequest::Elapsed() const { return talk_base::Time() - tstamp_; }

void StunRequest::OnMessage(talk_base::Message* msg) {
  TB_CHECK(manager_ != nullptr, "StunRequest::OnMessage");
  TB_CHECK(msg->message_id == MSG_STUN_SEND, "StunRequest::OnMessage");

  if (msg_ == nullptr) {
    msg_ = new StunMessage();
    msg_->SetTransactionID(id_);
    Prepare(msg_);
    TB_CHECK(msg_->transaction_id() == id_, "StunRequest::Prepare");
  }

  // timeout_ was set by the GetNextDelay call of the previous run, so this run sends nothing.
  if (timeout_) {
    // Out of the map first: the handler may clear the manager.
    manager_->Remove(this);
    OnTimeout();
    delete this;
    return;
  }

  tstamp_ = talk_base::Time();
  talk_base::ByteBuffer buf;
  msg_->Write(&buf);
  manager_->SignalSendPacket(buf.Data(), buf.Length(), this);
  manager_->thread()->PostDelayed(GetNextDelay(), this, MSG_STUN_SEND);
}

int StunRequest::GetNextDelay() {
  // With a 100 ms unit: n = 0 gives 100, n = 3 gives 800, and every n from 4 on gives 1600; n = 8
  // also sets timeout_.
  int n = count_++;
  if (n == kStunMaxTransmissions - 1) timeout_ = true;
  int unit = static_cast<int>(vexa::settings::stun_retransmit_ms());
  return std::min(1 << std::min(n, 4), 16) * unit;
}

StunRequestManager::StunRequestManager(talk_base::Thread* thread)
    : thread_(thread) {}

StunRequestManager::~StunRequestManager() {
  Clear();
  SignalSendPacket.disconnect_all();
}

void StunRequestManager::Send(StunRequest* request) { SendDelayed(request, 0); }

void StunRequestManager::SendDelayed(StunRequest* request, int delay) {
  // set_manager stops the program on a second call, so a request can be handed over only once; a
  // duplicate id also stops it.
  request->set_manager(this);
  TB_CHECK(requests_.find(request->id()) == requests_.end(),
           "requests_.find(request->id()) == requests_.end()");
  requests_[request->id()] = request;
  thread_->PostDelayed(delay, request, MSG_STUN_SEND);
}

void StunRequestManager::Remove(StunRequest* request) {
  TB_CHECK(request->manager() == this, "request->manager() == this");
  RequestMap::iterator iter = requests_.find(request->id());
  // Unknown ids return quietly, which lets the destructor call Remove after CheckResponse, Clear
  // or the time-out path already did.
  if (iter == requests_.end()) return;
  TB_CHECK(iter->second == request, "iter->second == request");
  requests_.erase(iter);
  thread_->Clear(request);
}

void StunRequestManager::Clear() {
  std::vector<StunRequest*> pending;
  // Copied first because Remove erases map entries during the loop; the later delete calls Remove
  // again, which then finds nothing.
  for (const auto& entry : requests_) pending.push_back(entry.second);
  for (StunRequest* request : pending) {
    Remove(request);
    delete request;
  }
}

bool StunRequestManager::CheckResponse(StunMessage* msg) {
  RequestMap::iterator iter = requests_.find(msg->transaction_id());
  if (iter == requests_.end()) return false;
  StunRequest* request = iter->second;
  // Not sent yet: nothing can answer it.
  if (request->msg_ == nullptr) return false;
  // For a request of type 0x0001, 0x0101 counts as success and 0x0111 as error; any other type
  // leaves the request pending.
  const int type = request->type();
  const bool success = msg->type() == GetStunResponseType(type);
  if (!success && msg->type() != GetStunErrorResponseType(type)) {
    LOG(LS_ERROR) << "Received response with wrong type: " << msg->type()
                  << " (expecting " << GetStunResponseType(type) << ")";
    return false;
  }
  // Out of the map first: the handler may clear the manager or send anew.
  Remove(request);
  if (success)
    request->OnResponse(msg);
  else
    request->OnErrorResponse(msg);
  delete request;
  return true;
}

bool StunRequestManager::CheckResponse(const char* data, size_t size) {
  if (size < kStunHeaderSize) return false;
  // The header holds a 2-byte type, a 2-byte length, then the 16-byte id, so bytes 4 to 19 are the
  // id; the size check keeps this read in range, and unknown ids skip the full parse.
  std::string id(data + 4, kStunTransactionIdLength);
  if (requests_.find(id) == requests_.end()) return false;
  talk_base::ByteBuffer buf(data, size);
  StunMessage msg;
  if (!msg.Read(&buf)) return false;
  return CheckResponse(&msg);
}

}  // namespace cricket
