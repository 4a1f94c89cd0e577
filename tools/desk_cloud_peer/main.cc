// desk_cloud_peer: a desktop server's resource on the cloud service, for
// tests (see kUsage).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/desk_cloud_peer/address_answers.h"
#include "tools/desk_cloud_peer/answer_spoofer.h"
#include "tools/desk_cloud_peer/call_side.h"
#include "tools/desk_cloud_peer/desk_call.h"
#include "tools/desk_cloud_peer/desk_login.h"
#include "tools/desk_cloud_peer/discovery_mode.h"
#include "tools/desk_cloud_peer/peer_events.h"
#include "tools/desk_cloud_peer/session_answerer.h"
#include "xmpp/jid.h"

namespace {

const char kUsage[] =
    "usage: desk_cloud_peer --jid USER@DOMAIN/RESOURCE [--computer-name NAME]\n"
    "                       [--address HOST:PORT[:VPORT:APORT[:TYPE]]]... [--no-address]\n"
    "                       [--answer-delay-ms N] [--answer-hold] [--discovery]\n"
    "       desk_cloud_peer --jid USER@DOMAIN/RESOURCE --spoof-to JID [--spoof-ms N]\n"
    "                       [--spoof-mask M] [--address ...]...\n"
    "       desk_cloud_peer --jid USER@DOMAIN/RESOURCE --session-answer MODE\n"
    "\n"
    "Logs in as a desktop server does: the cloud module in the server mode,\n"
    "the account and resource of JID (a desktop server's resource starts with\n"
    "\"zel\"; a type and \":1\" after it announce its address list), announcing\n"
    "NAME (a name, then the 32 hexadecimal digits of its identity). It answers\n"
    "the address-list and info requests of the account's other resources with\n"
    "the --address entries (video and audio ports default to PORT + 1 and\n"
    "PORT + 2, the type to 0), with an empty list after --no-address, or with\n"
    "this machine's adapters; each answer after N ms with --answer-delay-ms\n"
    "and, with --answer-hold, only once a line \"release-answer\" on standard\n"
    "input lets it go (a line per answer: the one waiting or else the next).\n"
    "With --discovery the module's gateway discovery runs (SSDP_* settings)\n"
    "and, without --address, the answers carry its list: gateway mappings,\n"
    "then the adapters it searches from.\n"
    "\n"
    "With --spoof-to it logs in as a plain client instead and, asked nothing,\n"
    "sends JID an info answer with mask M (0) and the --address entries every\n"
    "N ms (50).\n"
    "\n"
    "With --session-answer it logs in as a plain client that announces itself\n"
    "like a desktop server and answers session messages in one fixed way:\n"
    "ignore (nothing at all), reject or terminate (every initiate); events\n"
    "\"session-message type=T from=JID sid=ID\", \"rejected sid=ID\",\n"
    "\"terminated sid=ID\".\n"
    "\n"
    "Otherwise its cloud module accepts the calls of the account's viewer.\n"
    "\n"
    "The password comes from VEXA_XMPP_PASSWORD; the server, ports and trust\n"
    "anchors from the cloud settings (VEXA_XMPP_PUBLIC_TALK_SERVER,\n"
    "VEXA_CLOUD_XMPP_PORT, VEXA_TLS_CA_FILE, ...). It runs until \"quit\" or the\n"
    "end of standard input.\n"
    "\n"
    "Events on standard output, one line each:\n"
    "  state N code=C                  a login state of the module\n"
    "  logged-in jid=JID               the module logged in as JID\n"
    "  presence jid=JID show=N         a contact's presence\n"
    "  asked from=JID query=Q mask=M  a request it answers (Q: 0 list, 1 info)\n"
    "  answer to=JID query=Q mask=M entries=N ms=T   the answer about to go out\n"
    "                                  (T: the monotonic clock in ms)\n"
    "  spoofer logged-in jid=JID, spoofed to=JID, spoofer closed\n"
    "  threads before=N, threads after=N   with --discovery: the process's\n"
    "                                  threads before the login and after the\n"
    "                                  logout\n"
    "  bye                             at exit\n";

int Usage(const std::string& why) {
  fprintf(stderr, "desk_cloud_peer: %s\n%s\n%s", why.c_str(), kUsage,
          desk_cloud_peer::desk_session_options::kUsage);
  return 2;
}

bool ParseNumber(const std::string& text, long min, long max, long* out) {
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string jid_text, computer_name = "desk_cloud_peer", spoof_to, session_answer;
  std::vector<buzz::UpnpAddressInfo> entries;
  bool use_entries = false;
  desk_cloud_peer::desk_session_options session_options;
  bool discovery = false, hold = false;
  long delay_ms = 0, spoof_ms = 50, spoof_mask = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      fputs(desk_cloud_peer::kCallCommands, stdout);
      printf("\n%s", desk_cloud_peer::desk_session_options::kUsage);
      return 0;
    }
    std::string error;
    if (session_options.parse(argc, argv, &i, &error)) {
      if (!error.empty()) return Usage(error);
      continue;
    }
    if (arg == "--no-address") {
      use_entries = true;
      continue;
    }
    if (arg == "--discovery") {
      discovery = true;
      continue;
    }
    if (arg == "--answer-hold") {
      hold = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value of " + arg);
    std::string value = argv[++i];
    if (arg == "--jid") {
      jid_text = value;
    } else if (arg == "--computer-name") {
      computer_name = value;
    } else if (arg == "--address") {
      buzz::UpnpAddressInfo entry;
      if (!desk_cloud_peer::ParseAddress(value, &entry)) return Usage("bad --address " + value);
      entries.push_back(entry);
      use_entries = true;
    } else if (arg == "--answer-delay-ms") {
      if (!ParseNumber(value, 0, 600000, &delay_ms)) return Usage("bad --answer-delay-ms");
    } else if (arg == "--session-answer") {
      if (!desk_cloud_peer::SessionAnswerer::KnownMode(value))
        return Usage("bad --session-answer " + value);
      session_answer = value;
    } else if (arg == "--spoof-to") {
      spoof_to = value;
    } else if (arg == "--spoof-ms") {
      if (!ParseNumber(value, 1, 600000, &spoof_ms)) return Usage("bad --spoof-ms");
    } else if (arg == "--spoof-mask") {
      if (!ParseNumber(value, 0, 0xFFFFFFFFL, &spoof_mask)) return Usage("bad --spoof-mask");
    } else {
      return Usage("unknown option " + arg);
    }
  }
  buzz::Jid jid(jid_text);
  if (!jid.IsValid() || jid.Node().empty() || jid.Resource().empty())
    return Usage("--jid needs USER@DOMAIN/RESOURCE");
  // Takes the password only from the environment. An unset variable ends the run with the usage
  // text, but a variable set to an empty value is passed on as it is.
  const char* password = getenv("VEXA_XMPP_PASSWORD");
  if (password == nullptr) return Usage("VEXA_XMPP_PASSWORD is not set");

  // Discovery is chosen and the thread count is taken before any of the objects below exist. The
  // "after" count printed at exit can then be compared with this one.
  desk_cloud_peer::ChooseDiscovery(discovery);
  const int threads_before = discovery ? desk_cloud_peer::ReportThreads("before") : 0;
  // All five objects are built in every mode, but only the one the options choose is started. The
  // shutdown sequence below calls the stop of each of them.
  desk_cloud_peer::DeskLogin desk;
  desk_cloud_peer::AnswerSpoofer spoofer;
  desk_cloud_peer::SessionAnswerer answerer;
  desk_cloud_peer::CallSide call;
  desk_cloud_peer::DeskCall session(session_options);
  // --session-answer wins over --spoof-to, and the desktop login runs only when neither was given.
  if (!session_answer.empty()) {
    answerer.Start({jid.BareJid().ToString(), jid.Resource(), password, computer_name,
                    session_answer});
  } else if (spoof_to.empty()) {
    // The answer list, its delay and the hold flag are installed before the module's login starts.
    // The delay has already been range-checked, so the cast to int cannot overflow.
    desk_cloud_peer::InstallAnswers(entries, use_entries, static_cast<int>(delay_ms), hold);
    if (!desk.Start(jid.BareJid().ToString(), jid.Resource(), password, computer_name))
      return Usage("the cloud module did not start");
    // The call session listens, and channel states are routed to it, before the link is attempted.
    if (session_options.enabled) {
      session.Listen();
      desk_cloud_peer::CallSide::SetStateListener(&desk_cloud_peer::DeskCall::OnChannelState);
    }
    // A failed link is only reported as an event: the tool keeps running and still reads commands.
    // The session is attached to the call only after a successful link.
    if (!call.Link(desk.context(), 30000)) desk_cloud_peer::PeerEvent("link failed");
    else if (session_options.enabled) session.Attach(desk.context(), call.call());
  } else {
    // The casts below are exact because the values were range-checked while parsing: the interval
    // is at most 600000 and the mask at most 0xFFFFFFFF.
    desk_cloud_peer::AnswerSpoofer::Options options;
    options.account = jid.BareJid().ToString();
    options.resource = jid.Resource();
    options.password = password;
    options.target = spoof_to;
    options.interval_ms = static_cast<int>(spoof_ms);
    options.mask = static_cast<uint32_t>(spoof_mask);
    options.entries = entries;
    spoofer.Start(options);
  }

  std::string line;
  // Reads one command per line until "quit" or the end of input. "release-answer" is handled here,
  // and every other line goes to the call side, in whichever mode is running.
  while (std::getline(std::cin, line) && line != "quit") {
    if (line == "release-answer") {
      desk_cloud_peer::ReleaseAnswer();
      continue;
    }
    if (!call.Command(line)) desk_cloud_peer::PeerEvent("unknown-command " + line);
  }
  // A held answer would keep the login from ending.
  desk_cloud_peer::ReleaseAllAnswers();
  // Each object is stopped in turn. The call session is detached while the module it was attached
  // to is still running, and the call side is stopped last.
  spoofer.Stop();
  answerer.Stop();
  session.Detach();
  desk.Stop();
  call.Stop();
  // With --discovery the thread count is printed again after the logout, next to the count taken
  // before the login.
  if (discovery) desk_cloud_peer::ReportThreads("after", threads_before);
  // "bye" is always the last event line before a normal exit.
  desk_cloud_peer::PeerEvent("bye");
  return 0;
}
