// The replay stand-in for libFuzzer (see tools/fuzz_replay) with seeds of
// XMPP streams: a whole login, and a registration.
#include <string>

#include "tools/fuzz_replay/fuzz_replay.h"

namespace {

// One whole login stream with three stream headers: the first, the one after the TLS proceed, and
// the one after SASL success. Cutting at each '>' puts every restart between pieces. After that
// come an unknown serverlist element, the bind result and the session result, an iq get that uses
// a prefixed namespace attribute, a message with an entity and a character reference, and a stream
// error that ends the stream.
const char kLogin[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s' version='1.0'>"
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
    "</stream:features><proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
    "<stream:stream xmlns='jabber:client' xmlns:stream="
    "'http://etherx.jabber.org/streams' id='t' version='1.0'>"
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>"
    "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"
    "<stream:stream xmlns='jabber:client' xmlns:stream="
    "'http://etherx.jabber.org/streams' id='u' version='1.0'>"
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>"
    "<serverlist><s ip='xmpp.vexa.test'/></serverlist>"
    "<iq type='result' id='0'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<jid>alice@vexa.test/res</jid></bind></iq><iq type='result' id='1'/>"
    "<iq type='get' id='q' from='b@x/y'><p:q xmlns:p='urn:p' p:a='1'/></iq>"
    "<message from='b@x'><body>a&amp;b&#65;</body></message>"
    "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
    "</stream:error></stream:stream>";

// A registration stream that has no XML declaration and empty features. It holds a register query
// result, then an iq error with a 409 code and a separate conflict error, and the stream is never
// closed.
const char kRegister[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream="
    "'http://etherx.jabber.org/streams' id='s' version='1.0'>"
    "<stream:features/><iq type='result' id='0'><query "
    "xmlns='jabber:iq:register'/></iq><iq type='error' id='1'><error "
    "code='409'/><error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-"
    "stanzas'/></error></iq>";

}  // namespace

// The length-2 std::string keeps a leading zero byte, which a C string would end on. The fuzzer
// reads byte 0 modulo 128 as the piece size and byte 1 as the mode bits. So the seeds are: login
// with TLS required, split at '>'; login in 64-byte pieces without TLS; registration split at '>';
// and registration with TLS in 19-byte pieces. The single zero byte in the second list also needs
// std::string, since a literal would read as empty.
int main(int argc, char** argv) {
  // Two prefix bytes: piece size (0: up to each '>') and mode (1 register,
  // 2 TLS required).
  return FuzzReplayMain(
      argc, argv,
      {std::string("\x00\x02", 2) + kLogin, std::string("\x40\x00", 2) + kLogin,
       std::string("\x00\x01", 2) + kRegister,
       std::string("\x13\x03", 2) + kRegister},
      {"<",
       ">",
       "/>",
       "</",
       "'",
       "\"",
       "&",
       "&lt;",
       ":",
       "=",
       "xmlns",
       "xmlns:p='u'",
       "<?x y?>",
       "<!DOCTYPE a>",
       "\xc3",
       "<stream:stream>",
       "</stream:stream>",
       "<iq type='get' id='1'>",
       "<a><a><a><a>",
       std::string(1, '\0')},
      20240);
}
