#!/usr/bin/python3
"""A scripted XMPP server on 127.0.0.1 for the cloud tests: one client stream
at a time through STARTTLS (or direct TLS), SASL PLAIN, resource binding
(optionally preceded by the product's server list) and the session, then it
answers pings and reports every stanza it reads.

Usage:
  scripted_xmpp_server.py --cert CERT --key KEY [--direct-tls]
                          [--password PW] [--server-list-bytes N]
                          [--server-host HOST]

It prints one line per thing it sees:
  ready port=<port>
  connected
  tls
  auth user=<user> ok|bad        (against --password; the password itself
                                  is never printed)
  serverlist bytes=<n> names=<count>
  bound jid=<full JID> ms=<time>
  ping id=<id> ms=<time>          (time: this process's monotonic clock, ms)
  stanza <name> type=<type> id=<id> child=<first child's name>
  presence type=<type> ver=<caps ver>
  closed
With --server-list-bytes the binding is preceded by a server list of about
that many bytes whose names are long made-up host names and, last, HOST
(default 127.0.0.1, the name the client connected to).
"""
import argparse
import base64
import socket
import ssl
import sys
import threading
import time
import xml.etree.ElementTree as ET

STREAM = "http://etherx.jabber.org/streams"
CLIENT = "jabber:client"
TLS = "urn:ietf:params:xml:ns:xmpp-tls"
SASL = "urn:ietf:params:xml:ns:xmpp-sasl"
BIND = "urn:ietf:params:xml:ns:xmpp-bind"
SESSION = "urn:ietf:params:xml:ns:xmpp-session"
PING = "urn:xmpp:ping"
CAPS = "http://jabber.org/protocol/caps"

lock = threading.Lock()


def say(line):
    with lock:
        print(line, flush=True)


def now_ms():
    return int(time.monotonic() * 1000)


def local(tag):
    return tag.split("}", 1)[1] if "}" in tag else tag


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;")
            .replace(">", "&gt;").replace("'", "&apos;"))


class Stream:
    """Reads one XML stream: the header, then whole stanzas."""

    def __init__(self, conn):
        self.conn = conn
        self.restart()

    def restart(self):
        """A new stream: whatever the client sent before its new header
        (the product's identity element follows its SASL request at once)
        is dropped."""
        self.parser = ET.XMLPullParser(events=("start", "end"))
        self.depth = 0
        self.pending = []
        self.syncing = True
        self.raw = b""

    def send(self, text):
        self.conn.sendall(text.encode())

    def next(self):
        """("header", attrs), ("stanza", element) or None at the end."""
        while not self.pending:
            data = self.conn.recv(65536)
            if not data:
                return None
            if self.syncing:
                self.raw += data
                at = self.raw.find(b"<stream:stream")
                if at < 0:
                    continue
                data = self.raw[at:]
                self.syncing = False
                self.raw = b""
            self.parser.feed(data)
            for event, element in self.parser.read_events():
                if event == "start":
                    if self.depth == 0:
                        self.pending.append(("header", dict(element.attrib)))
                    self.depth += 1
                else:
                    self.depth -= 1
                    if self.depth == 1:
                        self.pending.append(("stanza", element))
                    elif self.depth == 0:
                        self.pending.append(("end", None))
        return self.pending.pop(0)

    def expect(self, kind):
        item = self.next()
        if item is None or item[0] != kind:
            raise EOFError
        return item[1]

    def open(self, features):
        header = self.expect("header")
        self.domain = header.get("to", "")
        self.send("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                  "xmlns:stream='http://etherx.jabber.org/streams' id='s1' "
                  f"from='{escape(self.domain)}' version='1.0'>"
                  f"<stream:features>{features}</stream:features>")


def server_list(total, host):
    names = []
    size = 0
    n = 0
    while size < total:
        name = f"bridge-{n:04d}.cloud-service.vexa.test"
        names.append(name)
        size += len(name) + 20
        n += 1
    names.append(host)
    body = "".join(f"<server ip='{escape(name)}'/>" for name in names)
    return f"<serverlist xmlns='jabber:client'>{body}</serverlist>", names


def serve(conn, args, context):
    say("connected")
    if args.direct_tls:
        conn = context.wrap_socket(conn, server_side=True)
        say("tls")
    stream = Stream(conn)
    if not args.direct_tls:
        stream.open(f"<starttls xmlns='{TLS}'><required/></starttls>")
        stanza = stream.expect("stanza")
        if local(stanza.tag) != "starttls":
            raise EOFError
        stream.send(f"<proceed xmlns='{TLS}'/>")
        conn = context.wrap_socket(conn, server_side=True)
        stream = Stream(conn)
        say("tls")

    stream.open(f"<mechanisms xmlns='{SASL}'><mechanism>PLAIN</mechanism>"
                "</mechanisms>")
    auth = stream.expect("stanza")
    fields = base64.b64decode(auth.text or "").split(b"\0")
    user = fields[1].decode(errors="replace") if len(fields) > 2 else ""
    good = len(fields) > 2 and fields[2].decode(errors="replace") == args.password
    say(f"auth user={user} {'ok' if good else 'bad'}")
    if not good:
        stream.send(f"<failure xmlns='{SASL}'><not-authorized/></failure>"
                    "</stream:stream>")
        return
    stream.send(f"<success xmlns='{SASL}'/>")
    stream.restart()

    stream.open(f"<bind xmlns='{BIND}'/><session xmlns='{SESSION}'>"
                "<optional/></session>")
    bind = stream.expect("stanza")
    resource = bind.findtext(f"{{{BIND}}}bind/{{{BIND}}}resource") or "r"
    jid = f"{user}@{stream.domain}/{resource}"
    if args.server_list_bytes:
        text, names = server_list(args.server_list_bytes, args.server_host)
        stream.send(text)
        say(f"serverlist bytes={len(text)} names={len(names)}")
    stream.send(f"<iq type='result' id='{escape(bind.get('id', ''))}'>"
                f"<bind xmlns='{BIND}'><jid>{escape(jid)}</jid></bind></iq>")
    say(f"bound jid={jid} ms={now_ms()}")
    session = stream.expect("stanza")
    stream.send(f"<iq type='result' id='{escape(session.get('id', ''))}'/>")

    while True:
        item = stream.next()
        if item is None or item[0] == "end":
            return
        stanza = item[1]
        name = local(stanza.tag)
        kind = stanza.get("type", "")
        sid = stanza.get("id", "")
        child = local(stanza[0].tag) if len(stanza) else ""
        if name == "iq" and kind == "get" and stanza.find(f"{{{PING}}}ping") is not None:
            say(f"ping id={sid} ms={now_ms()}")
            stream.send(f"<iq type='result' id='{escape(sid)}'/>")
            continue
        if name == "presence":
            caps = stanza.find(f"{{{CAPS}}}c")
            ver = caps.get("ver", "") if caps is not None else ""
            say(f"presence type={kind or 'available'} ver={ver}")
            continue
        say(f"stanza {name} type={kind} id={sid} child={child}")
        if name == "iq" and kind in ("get", "set"):
            stream.send(f"<iq type='error' id='{escape(sid)}'><error type='cancel'>"
                        "<service-unavailable "
                        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--direct-tls", action="store_true")
    parser.add_argument("--password", default="")
    parser.add_argument("--server-list-bytes", type=int, default=0)
    parser.add_argument("--server-host", default="127.0.0.1")
    args = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    say(f"ready port={listener.getsockname()[1]}")
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, args, context)
        except (EOFError, OSError, ET.ParseError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass
            say("closed")


if __name__ == "__main__":
    sys.exit(main())
