// Feeds peer bytes to the XMPP engine the way a socket delivers them: in
// pieces, into a stream that has been opened for login or registration.
// The first byte picks the piece size (0: each piece ends after a '>', so
// that stream restarts fall between pieces and a login can complete), the
// second the mode (1 register, 2 TLS required). Checks that
// hold for any input: the engine stays in a valid state, a stream that
// failed is closed for good and refuses more input, and every call writes
// at most once.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "talk/base/crypt_string.h"
#include "xmpp/plain_sasl_handler.h"
#include "xmpp/xmpp_engine.h"

namespace {

class Output : public buzz::XmppOutputHandler {
 public:
  void WriteOutput(const char* bytes, size_t len) override { ++writes; }
  bool StartTls(const std::string& server_name) override { return true; }
  void CloseConnection() override { ++closes; }
  int writes = 0;
  int closes = 0;
};

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t piece = data[0] % 128;
  bool register_mode = data[1] & 1;
  data += 2;
  size -= 2;

  Output output;
  std::unique_ptr<buzz::XmppEngine> engine(buzz::XmppEngine::Create());
  engine->SetOutputHandler(&output);
  engine->SetUser(buzz::Jid("alice@vexa.test"));
  engine->SetUseTls(data[-1] & 2);
  engine->SetRequestedResource("res");
  engine->SetSaslHandler(new buzz::PlainSaslHandler(
      buzz::Jid("alice@vexa.test"),
      talk_base::CryptString(talk_base::InsecureCryptStringImpl("secret")),
      true));
  engine->SetAllowPlain(true);
  engine->SetServerDomain("xmpp.vexa.test");
  if (register_mode) {
    engine->SetRegisterMode();
    engine->SetRegisterData("alice", "secret", "a@mail.test");
  }
  engine->Connect();

  for (size_t at = 0, len = 0; at < size; at += len) {
    if (piece != 0) {
      len = std::min(piece, size - at);
    } else {
      const void* gt = memchr(data + at, '>', size - at);
      len = gt ? static_cast<const uint8_t*>(gt) - (data + at) + 1 : size - at;
    }
    int writes = output.writes;
    buzz::XmppReturnStatus status =
        engine->HandleInput(reinterpret_cast<const char*>(data + at), len);
    int state = engine->GetState();
    Check(state >= buzz::XmppEngine::STATE_OPENING &&
          state <= buzz::XmppEngine::STATE_CLOSED);
    Check(output.writes - writes <= 1);
    if (status != buzz::XMPP_RETURN_OK) {
      Check(state == buzz::XmppEngine::STATE_CLOSED);
      break;
    }
  }
  if (engine->GetState() == buzz::XmppEngine::STATE_CLOSED) {
    Check(output.closes == 1);
    Check(engine->HandleInput("<a/>", 4) == buzz::XMPP_RETURN_BADSTATE);
  }
  return 0;
}
