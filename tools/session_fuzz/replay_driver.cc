// The replay stand-in for libFuzzer (see tools/fuzz_replay) with seeds of
// session stanzas from the own account's other resource.
#include "tools/fuzz_replay/fuzz_replay.h"

namespace {

// Opening of every session element; each seed appends the type, id and initiator attributes and
// closes the tag itself.
const char kSession[] =
    "<session xmlns=\"http://www.google.com/session\" ";

// Wraps a session element in a set iq addressed to the own viewer resource, with no from
// attribute, so the fuzz target stamps the other resource as sender; seeds of two stanzas are two
// of these in a row, read as siblings in one stream.
std::string Iq(const std::string& body) {
  return "<iq to=\"me@example.com/viewer\" type=\"set\" id=\"1\">" + body +
         "</iq>";
}

}  // namespace

int main(int argc, char** argv) {
  // Names the own account's other resource as initiator, the peer the server mode accepts.
  const std::string from = "initiator=\"me@example.com/zelserver\"";
  // Seeds that use "$SID" reach the outgoing session the target keeps waiting, since the target
  // swaps in its id. The second list holds words for mutation: session types, XML fragments, and
  // attributes, among them a foreign from that the target keeps instead of stamping its own peer.
  return FuzzReplayMain(
      argc, argv,
      {
          Iq(kSession + std::string("type=\"initiate\" id=\"5\" ") + from +
             "><d:description xmlns:d=\"Common session\"><data xmlns="
             "\"Channel Name\"/></d:description><transport xmlns=\"http://"
             "www.google.com/transport/p2p\"/></session>") +
              Iq(kSession + std::string("type=\"terminate\" id=\"5\" ") +
                 from + "><busy/></session>"),
          Iq(kSession + std::string("type=\"initiate\" id=\"6\" ") + from +
             "><description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" "
             "video_rtp=\"1\"/></session>") +
              Iq(kSession + std::string("type=\"candidates\" id=\"6\" ") +
                 from + "><candidate name=\"data\" address=\"127.0.0.1\" "
                 "port=\"9\" protocol=\"udp\" username=\"u\" password=\"p\" "
                 "preference=\"1\" type=\"local\" generation=\"0\"/>"
                 "</session>"),
          Iq(kSession + std::string("type=\"redirect\" id=\"7\" ") + from +
             "><target name=\"me@example.com/other\"/><cookie/></session>"),
          Iq(kSession + std::string("type=\"transport-info\" id=\"8\" ") +
             from + "><transport xmlns=\"http://www.google.com/transport/"
             "p2p\"><candidate name=\"rtp\"/></transport></session>"),
          "<iq type=\"error\" id=\"1\"><error type=\"cancel\"><bad-request "
          "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>",
          // Answers to the waiting outgoing session.
          Iq(kSession + std::string("type=\"transport-accept\" id=\"$SID\" "
                                    "initiator=\"me@example.com/viewer\">"
                                    "<transport xmlns=\"http://www.google.com/"
                                    "transport/p2p\"/></session>")) +
              Iq(kSession + std::string("type=\"accept\" id=\"$SID\" "
                                        "initiator=\"me@example.com/viewer\">"
                                        "<description xmlns=\"http://www."
                                        "google.com/session/dc\"/></session>")),
          Iq(kSession + std::string("type=\"redirect\" id=\"$SID\" "
                                    "initiator=\"me@example.com/viewer\">"
                                    "<target name=\"me@example.com/x\"/>"
                                    "<cookie><regarding name=\"y\"/></cookie>"
                                    "</session>")),
      },
      {"initiate", "accept", "reject", "redirect", "terminate", "candidates",
       "transport-accept", "transport-info", "info", "<x/>", "\"", "<",
       "/>", " id=\"5\"", " id=\"$SID\"", " from=\"mallory@example.net/x\"",
       " initiator=\"me@example.com/viewer\""},
      4242);
}
