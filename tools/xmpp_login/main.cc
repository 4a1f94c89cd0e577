// xmpp_login: logs in to an XMPP server (or registers an account) with the
// client of this program, for tests and by hand.
//
//   xmpp_login --host HOST --port PORT --domain DOMAIN --user NAME
//              [--resource RES] [--register] [--stay SECONDS]
//
// The password comes from VEXA_XMPP_PASSWORD, trust anchors from
// VEXA_TLS_CA_FILE. Output, one line each:
//   state <START|OPENING|OPEN|CLOSED>   every state change of the client
//   bound <full JID>                    once bound
//   registered <bare JID>               with --register, when created
//   stanza <name> <from>                with --stay, each stanza received
//                                       (the account's bare JID when the
//                                       stanza names no sender)
//   error <engine error> <sub-code>     last line of a failure
// With --stay it announces itself available, stays logged in that long,
// answers requests as the client does, and then logs out. Exit status 0
// when bound (or registered), 1 when that failed or the stream failed
// while staying, 2 for bad usage. Waiting to be bound or registered ends
// after VEXA_XMPP_LOGIN_TIMEOUT_MS with "error 11 0".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/settings.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "tools/xmpp_peers/task_pump.h"
#include "tools/xmpp_peers/xmpp_tcp_socket.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_client.h"
#include "xmpp/xmpp_task.h"

namespace {

const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;

void Line(const std::string& text) {
  printf("%s\n", text.c_str());
  fflush(stdout);
}

int Usage(const char* why) {
  fprintf(stderr,
          "xmpp_login: %s\nusage: xmpp_login --host HOST --port PORT "
          "--domain DOMAIN --user NAME [--resource RES] [--register] "
          "[--stay SECONDS]\n(password in VEXA_XMPP_PASSWORD)\n",
          why);
  return kExitUsage;
}

const char* StateName(int state) {
  switch (state) {
    case buzz::XmppEngine::STATE_START:
      return "START";
    case buzz::XmppEngine::STATE_OPENING:
      return "OPENING";
    case buzz::XmppEngine::STATE_OPEN:
      return "OPEN";
    case buzz::XmppEngine::STATE_CLOSED:
      return "CLOSED";
  }
  return "NONE";
}

// Prints every stanza that reaches the client after login; takes none.
class StanzaPrinter : public buzz::XmppTask {
 public:
  explicit StanzaPrinter(talk_base::Task* parent)
      : XmppTask(parent, buzz::XmppEngine::HL_PEEK) {}
  bool HandleStanza(const buzz::XmlElement* stanza) override {
    std::string from = stanza->HasAttr(buzz::QN_FROM)
                           ? stanza->Attr(buzz::QN_FROM)
                           : GetClient()->jid().BareJid().ToString();
    Line("stanza " + stanza->Name().LocalPart() + " " + from);
    return false;
  }

 protected:
  int ProcessStart() override { return STATE_BLOCKED; }
};

class Session : public sigslot::has_slots {
 public:
  explicit Session(buzz::XmppClient* client) : client_(client) {
    client->SignalStateChange.connect(this, &Session::OnStateChange);
  }
  int state = buzz::XmppEngine::STATE_NONE;
  bool stay = false;

 private:
  void OnStateChange(buzz::XmppEngine::State s) {
    state = s;
    Line(std::string("state ") + StateName(s));
    if (s == buzz::XmppEngine::STATE_OPEN) {
      Line("bound " + client_->jid().ToString());
      if (stay) {
        (new StanzaPrinter(client_))->Start();
        buzz::XmlElement presence(buzz::QN_PRESENCE);
        client_->SendStanza(&presence);
      }
    }
  }
  buzz::XmppClient* client_;
};

bool ParseInt(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host, domain, user, resource;
  long port = 0, stay = -1;
  bool register_mode = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--register") {
      register_mode = true;
    } else if (!has_value) {
      return Usage(("bad or incomplete argument " + arg).c_str());
    } else if (arg == "--host") {
      host = argv[++i];
    } else if (arg == "--domain") {
      domain = argv[++i];
    } else if (arg == "--user") {
      user = argv[++i];
    } else if (arg == "--resource") {
      resource = argv[++i];
    } else if (arg == "--port") {
      if (!ParseInt(argv[++i], 1, 65535, &port)) return Usage("bad --port");
    } else if (arg == "--stay") {
      if (!ParseInt(argv[++i], 0, 86400, &stay)) return Usage("bad --stay");
    } else {
      return Usage(("unknown argument " + arg).c_str());
    }
  }
  if (host.empty() || domain.empty() || user.empty() || port == 0)
    return Usage("--host, --port, --domain and --user are needed");
  const char* password = getenv("VEXA_XMPP_PASSWORD");
  if (password == nullptr) return Usage("VEXA_XMPP_PASSWORD is not set");
  buzz::Jid account(user, domain, "");
  if (!account.IsValid()) return Usage("user and domain make no address");

  buzz::XmppClientSettings settings;
  settings.user = user;
  settings.host = domain;
  settings.pass =
      talk_base::CryptString(talk_base::InsecureCryptStringImpl(password));
  settings.resource = resource;
  settings.server = talk_base::SocketAddress(host, static_cast<int>(port));
  settings.register_password = register_mode ? password : "";

  talk_base::PhysicalSocketServer ss;
  talk_base::AutoThread thread(&ss);
  int result = kExitFailed;
  {
    xmpp_peers::TaskPump pump;
    auto* client = new buzz::XmppClient(&pump);
    Session session(client);
    session.stay = stay >= 0;
    client->Connect(settings, "", new xmpp_peers::XmppTcpSocket(&ss), nullptr,
                    register_mode);
    client->Start();

    const int64_t timeout = vexa::settings::xmpp_login_timeout_ms();
    uint64_t start = talk_base::Time64();
    uint64_t bound_at = 0;
    for (;;) {
      thread.ProcessMessages(50);
      uint64_t now = talk_base::Time64();
      if (session.state == buzz::XmppEngine::STATE_CLOSED) break;
      if (session.state == buzz::XmppEngine::STATE_OPEN) {
        if (bound_at == 0) bound_at = now;
        if (now - bound_at >= static_cast<uint64_t>(stay > 0 ? stay : 0) * 1000)
          break;
      } else if (now - start >= static_cast<uint64_t>(timeout)) {
        Line("error " +
             std::to_string(buzz::XmppEngine::ERROR_NETWORK_TIMEOUT) + " 0");
        return kExitFailed;
      }
    }

    int subcode = 0;
    int error = client->GetError(&subcode);
    if (session.state == buzz::XmppEngine::STATE_OPEN) {
      client->Disconnect();
      thread.ProcessMessages(0);
      result = kExitOk;
    } else if (register_mode && error == buzz::XmppEngine::ERROR_NONE) {
      Line("registered " + account.ToString());
      result = kExitOk;
    } else {
      Line("error " + std::to_string(error) + " " + std::to_string(subcode));
    }
  }
  return result;
}
