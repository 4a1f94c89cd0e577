// call_responder: the desktop server's side of a cloud call, for tests.
//
// It builds a session manager, the media session client and the media
// engine in the server mode on 127.0.0.1 (the P2P transport's loopback
// setting must be on), accepts every session its own account initiates
// and gives the call the focus, so that its sound channel sends. Stanzas
// travel as lines on standard input and output; the test plays the XMPP
// server and stamps each stanza with its sender. Everything it sees is
// printed as one event line on standard output (flushed at once).
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/settings.h"
#include "session/zel_call.h"
#include "talk/base/message_handler.h"
#include "talk/base/thread.h"
#include "tools/call_responder/call_answerer.h"
#include "tools/call_responder/call_endpoint.h"
#include "tools/call_responder/stanza_pipe.h"
#include "tools/call_responder/traffic.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace {

const char kUsage[] =
    "usage: call_responder [--jid JID] [--addr A]\n"
    "\n"
    "Answers the cloud calls that its own account (JID's bare part) places,\n"
    "as a desktop server does, on the one local address A (127.0.0.1; set\n"
    "VEXA_P2P_ALLOW_LOOPBACK=1 for it). JID is me@example.com/zelserver by\n"
    "default. The first line on standard output is \"ready jid=<JID>\".\n"
    "\n"
    "Standard input, one command a line:\n"
    "  stanza FROM XML         a stanza that FROM sent to it\n"
    "  send CH BYTES SEED      the test pattern SEED on channel CH (0, 3, 4)\n"
    "  recv CH BYTES SEED      reads and checks that much of pattern SEED\n"
    "  video BYTES SEED SIZE   video messages of SIZE payload bytes on 1\n"
    "  rtp COUNT MS            COUNT numbered payloads on 2, one every MS\n"
    "  hangup                  ends the call\n"
    "  quit                    (or end of input) ends the call and exits\n"
    "Each data command runs on a thread of its own and ends with a line\n"
    "\"sent ch=..\" or \"received ch=..\".\n"
    "\n"
    "Events on standard output:\n"
    "  stanza XML              a stanza it sends\n"
    "  error-reply to=J condition=C   it refused a stanza of J\n"
    "  call-created, call-destroyed\n"
    "  state ch=N NAME         a session's state (channel by session type)\n"
    "  channel-open ch=N       a session's channel became writable\n"
    "  bye channels=N          at exit, the engine's channels left\n";

// Serialises output from the signalling thread and the data threads, so their lines never
// interleave.
std::mutex g_print_mutex;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  // Flushed per line, so the test sees each event as soon as it happens.
  fflush(stdout);
}

// Carries one input line from the reader thread to the signalling thread through Post; OnMessage
// takes ownership of it and deletes it.
struct Line : public talk_base::MessageData {
  explicit Line(const std::string& text) : text(text) {}
  std::string text;
};

class Responder : public talk_base::MessageHandler {
 public:
  // endpoint_ is declared first, so it exists before pipe_ and answerer_ take its manager and
  // client. Mode 1 is the server mode, and "s" makes this end's stanza ids s1, s2 and so on.
  Responder(const std::string& jid, uint32_t ip)
      : endpoint_(jid, 1, ip),
        pipe_(endpoint_.manager(), "s",
              [](const std::string& line) { Print("stanza " + line); }),
        answerer_(endpoint_.client(), &Print) {
    // Only error-type stanzas are reported, with the local name of the error's first child as the
    // condition, or "?" when it has none.
    pipe_.on_outgoing = [](const buzz::XmlElement* stanza) {
      if (stanza->Attr(buzz::QN_TYPE) != buzz::STR_ERROR) return;
      const buzz::XmlElement* error = stanza->FirstNamed(buzz::QN_ERROR);
      const buzz::XmlElement* condition = error ? error->FirstElement() : nullptr;
      Print("error-reply to=" + stanza->Attr(buzz::QN_TO) + " condition=" +
            (condition ? condition->Name().LocalPart() : std::string("?")));
    };
  }

  // Data threads may still be blocked in Send or Read; joining them here keeps them from outliving
  // the endpoint.
  ~Responder() override {
    for (std::thread& t : workers_) t.join();
  }

  bool quit() const { return quit_; }

  void OnMessage(talk_base::Message* msg) override {
    // The Line posted by the reader is owned and freed here.
    std::unique_ptr<Line> line(static_cast<Line*>(msg->pdata));
    Handle(line->text);
  }

  // At exit: the call ends and its channels go.
  void Finish() {
    // Terminating the call first lets the channels end, so blocked data threads return and the
    // joins below finish.
    if (cricket::ZEL_Call* call = answerer_.call()) call->Terminate();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    // The exit code is 1 when channels are still left after 10 s.
    bool gone = endpoint_.WaitForNoChannels(10000);
    Print("bye channels=" +
          std::to_string(endpoint_.engine()->live_channel_count()));
    exit_code_ = gone ? 0 : 1;
  }
  int exit_code() const { return exit_code_; }

 private:
  void Handle(const std::string& text) {
    std::istringstream in(text);
    std::string command;
    in >> command;
    cricket::ZEL_MediaEngine* engine = endpoint_.engine();
    if (command == "stanza") {
      std::string from;
      in >> from;
      std::string xml;
      // getline takes the rest of the line, including the space after FROM. Searching for '<'
      // skips that space, so "stanza a@b/c <iq/>" gives from "a@b/c" and xml "<iq/>".
      std::getline(in, xml);
      size_t start = xml.find('<');
      // bad-stanza is printed both when no '<' is present and when Deliver rejects the XML.
      if (start == std::string::npos || !pipe_.Deliver(from, xml.substr(start)))
        Print("bad-stanza");
    } else if (command == "send" || command == "recv") {
      int channel = 0;
      long long bytes = 0;
      unsigned seed = 0;
      in >> channel >> bytes >> seed;
      bool send = command == "send";
      // The lambda captures by value because Handle's locals are gone by the time the thread runs;
      // each send or read moves at most 16384 bytes.
      workers_.emplace_back([=] {
        call_peer::StreamResult r =
            send ? call_peer::SendStream(engine, channel, seed, bytes, 16384)
                 : call_peer::ReceiveStream(engine, channel, seed, bytes, 16384);
        Print(std::string(send ? "sent" : "received") + " ch=" +
              std::to_string(channel) + " " + r.Text());
      });
    } else if (command == "video") {
      long long bytes = 0;
      unsigned seed = 0;
      int size = 0;
      in >> bytes >> seed >> size;
      workers_.emplace_back([=] {
        call_peer::StreamResult r =
            call_peer::SendVideo(engine, seed, bytes, size > 0 ? size : 65536);
        Print("sent ch=1 " + r.Text());
      });
    } else if (command == "rtp") {
      int count = 0, ms = 10;
      in >> count >> ms;
      workers_.emplace_back([=] {
        // Each RTP payload is 160 bytes.
        int taken = call_peer::SendRtpPayloads(engine, count, ms, 160);
        Print("sent ch=2 payloads=" + std::to_string(taken));
      });
    } else if (command == "hangup") {
      // hangup does nothing when no call was accepted.
      if (cricket::ZEL_Call* call = answerer_.call()) call->Terminate();
    } else if (command == "quit") {
      // quit only stops the main loop; the teardown happens in Finish.
      quit_ = true;
    } else if (!command.empty()) {
      // Blank lines are ignored silently.
      Print("unknown-command " + command);
    }
  }

  call_peer::CallEndpoint endpoint_;
  call_peer::StanzaPipeEnd pipe_;
  call_peer::CallAnswerer answerer_;
  // These threads are joined only in Finish or in the destructor, so a long-running command holds
  // its thread until then.
  std::vector<std::thread> workers_;
  bool quit_ = false;
  int exit_code_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string jid = "me@example.com/zelserver";
  std::string addr = "127.0.0.1";
  // An unknown argument, or --jid or --addr with no value after it, prints the usage to stderr and
  // exits with 2; --help prints it to stdout and exits with 0.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--jid" && i + 1 < argc) {
      jid = argv[++i];
    } else if (arg == "--addr" && i + 1 < argc) {
      addr = argv[++i];
    } else {
      fputs(kUsage, arg == "--help" ? stdout : stderr);
      return arg == "--help" ? 0 : 2;
    }
  }
  in_addr ip;
  // inet_pton returns 1 only for a valid dotted IPv4 address.
  if (inet_pton(AF_INET, addr.c_str(), &ip) != 1) {
    fprintf(stderr, "call_responder: bad address %s\n", addr.c_str());
    return 2;
  }
  if ((ntohl(ip.s_addr) >> 24) == 127 && !vexa::settings::p2p_allow_loopback()) {
    fprintf(stderr,
            "call_responder: a loopback address needs VEXA_P2P_ALLOW_LOOPBACK=1\n");
    return 2;
  }

  // Wraps the main thread as the current talk_base thread, so the endpoint built next makes it the
  // signalling thread.
  talk_base::AutoThread main_thread;
  int code;
  {
    // ntohl turns the address into the host order the endpoint expects.
    Responder responder(jid, ntohl(ip.s_addr));
    // Standard input is read on a thread of its own; its lines are handled
    // on the signalling thread, in order.
    std::thread reader([&] {
      std::string line;
      while (std::getline(std::cin, line)) {
        main_thread.Post(&responder, 0, new Line(line));
        // The reader stops after quit, so it never blocks on input that is no longer needed. At
        // end of input it posts a quit of its own.
        if (line == "quit") return;
      }
      main_thread.Post(&responder, 0, new Line("quit"));
    });
    Print("ready jid=" + jid);
    while (!responder.quit()) main_thread.ProcessMessages(100);
    // By now the reader has posted quit and returned, so the join cannot hang.
    reader.join();
    responder.Finish();
    // The Responder is destroyed at the end of this scope, before main returns.
    code = responder.exit_code();
  }
  return code;
}
