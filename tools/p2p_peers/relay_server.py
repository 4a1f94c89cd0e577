#!/usr/bin/python3
"""A scripted relay server on 127.0.0.1 for the P2P tests.

  relay_server.py --username NAME [options]

Speaks the relay extension of STUN that the relay port uses, over UDP and
over TCP (each message framed by a 2-byte big-endian length):

  ALLOCATE (0x0003) with MAGIC-COOKIE (0x000F) first and USERNAME (0x0006):
    opens (or keeps) the client's allocation, a UDP socket of its own on
    127.0.0.1, and answers 0x0103 with MAGIC-COOKIE and MAPPED-ADDRESS
    (0x0001) = that socket's address.
  SEND (0x0004) with MAGIC-COOKIE, USERNAME, DESTINATION-ADDRESS (0x0011),
    OPTIONS (0x8001, bit 0: lock) and DATA (0x0013): sends DATA from the
    allocation's socket to the destination and answers 0x0104 with
    MAGIC-COOKIE and OPTIONS, bit 0 set when the allocation is now locked
    to that destination.
  Datagrams that reach an allocation's socket go to the client: raw from
  the locked peer, else as a DATA INDICATION (0x0115) with MAGIC-COOKIE,
  SOURCE-ADDRESS2 (0x0012) and DATA. A locked client's non-STUN packets go
  raw to the locked peer.

Every answer starts with MAGIC-COOKIE, as the relay port expects. Prints
"ready udp=<p> tcp=<p>" once it listens, then one event line per thing it
sees, flushed at once (credentials are never printed):

  allocate via=<udp|tcp> from=<ip:port> user=<ok|bad> cookie=<ok|bad>
  allocated external=<ip:port>
  send via=<udp|tcp> to=<ip:port> lock=<0|1> bytes=<n>
  raw-to-peer to=<ip:port> bytes=<n>
  from-peer from=<ip:port> bytes=<n> as=<raw|indication>
  tcp-connect from=<ip:port> / tcp-close from=<ip:port>
  ignored <why>

Options:
  --udp-port N / --tcp-port N   listening ports (0: any free one)
  --username NAME       the user name to expect (a mismatch gets 0x0113)
  --cookie HEX          the magic cookie to expect (72c64bc6)
  --dead-udp            bind UDP but never answer on it
  --no-tcp              no TCP listener
  --refuse-lock         never lock an allocation
  --allocate-error CODE answer ALLOCATE with 0x0113 and this ERROR-CODE
  --no-mapped           answer ALLOCATE without MAPPED-ADDRESS
  --drop-allocates N    ignore the first N ALLOCATE requests
"""
import argparse
import selectors
import socket
import struct
import sys

ALLOCATE, SEND = 0x0003, 0x0004
MAGIC_COOKIE, USERNAME, MAPPED, ERROR_CODE = 0x000F, 0x0006, 0x0001, 0x0009
DESTINATION, SOURCE2, DATA, OPTIONS = 0x0011, 0x0012, 0x0013, 0x8001


def log(text):
    print(text, flush=True)


def addr_text(addr):
    return "%s:%d" % addr


def attribute(kind, value):
    return struct.pack(">HH", kind, len(value)) + value


def address_value(addr):
    return struct.pack(">BBH", 0, 1, addr[1]) + socket.inet_aton(addr[0])


def parse(data):
    """(type, id, {attr: value}) or None."""
    if len(data) < 20:
        return None
    kind, length = struct.unpack(">HH", data[:4])
    if length != len(data) - 20:
        return None
    attrs = {}
    i = 20
    while i < len(data):
        if i + 4 > len(data):
            return None
        at, al = struct.unpack(">HH", data[i:i + 4])
        if i + 4 + al > len(data):
            return None
        attrs.setdefault(at, data[i + 4:i + 4 + al])
        i += 4 + al
    return kind, data[4:20], attrs


class Allocation:
    def __init__(self, server, client):
        self.server = server
        self.client = client  # ("udp", addr) or ("tcp", connection)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.setblocking(False)
        self.locked = None
        server.sel.register(self.sock, selectors.EVENT_READ, self.on_peer)

    def external(self):
        return self.sock.getsockname()

    def on_peer(self):
        try:
            data, peer = self.sock.recvfrom(65536)
        except OSError:
            return
        if self.locked == peer:
            log("from-peer from=%s bytes=%d as=raw" % (addr_text(peer), len(data)))
            self.server.to_client(self.client, data)
            return
        log("from-peer from=%s bytes=%d as=indication" % (addr_text(peer), len(data)))
        body = (attribute(MAGIC_COOKIE, self.server.cookie) +
                attribute(SOURCE2, address_value(peer)) + attribute(DATA, data))
        msg = struct.pack(">HH", 0x0115, len(body)) + b"ind-" + bytes(12) + body
        self.server.to_client(self.client, msg)

    def close(self):
        self.server.sel.unregister(self.sock)
        self.sock.close()


class TcpClient:
    def __init__(self, server, conn, addr):
        self.server, self.conn, self.addr = server, conn, addr
        self.buf = b""
        conn.setblocking(True)
        server.tcp_clients[addr] = self
        server.sel.register(conn, selectors.EVENT_READ, self.on_read)
        log("tcp-connect from=%s" % addr_text(addr))

    def on_read(self):
        try:
            chunk = self.conn.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            log("tcp-close from=%s" % addr_text(self.addr))
            self.server.sel.unregister(self.conn)
            self.server.tcp_clients.pop(self.addr, None)
            self.conn.close()
            alloc = self.server.allocations.pop(("tcp", self.addr), None)
            if alloc:
                alloc.close()
            return
        self.buf += chunk
        while len(self.buf) >= 2:
            n = struct.unpack(">H", self.buf[:2])[0]
            if len(self.buf) < 2 + n:
                break
            packet, self.buf = self.buf[2:2 + n], self.buf[2 + n:]
            self.server.on_client(("tcp", self.addr), self.conn, packet)


class Server:
    def __init__(self, args):
        self.args = args
        self.cookie = bytes.fromhex(args.cookie)
        self.username = args.username.encode()
        self.sel = selectors.DefaultSelector()
        self.allocations = {}
        self.tcp_clients = {}
        self.allocates_seen = 0
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", args.udp_port))
        self.udp.setblocking(False)
        self.sel.register(self.udp, selectors.EVENT_READ, self.on_udp)
        tcp_port = 0
        if not args.no_tcp:
            self.tcp = socket.socket()
            self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.tcp.bind(("127.0.0.1", args.tcp_port))
            self.tcp.listen(8)
            self.sel.register(self.tcp, selectors.EVENT_READ, self.on_accept)
            tcp_port = self.tcp.getsockname()[1]
        log("ready udp=%d tcp=%d" % (self.udp.getsockname()[1], tcp_port))

    def run(self):
        while True:
            for key, _ in self.sel.select():
                key.data()

    def on_accept(self):
        conn, addr = self.tcp.accept()
        TcpClient(self, conn, addr)

    def on_udp(self):
        try:
            data, addr = self.udp.recvfrom(65536)
        except OSError:
            return
        if self.args.dead_udp:
            log("ignored dead-udp from=%s" % addr_text(addr))
            return
        self.on_client(("udp", addr), None, data)

    def to_client(self, client, data):
        via, addr = client
        if via == "udp":
            self.udp.sendto(data, addr)
            return
        owner = self.tcp_clients.get(addr)
        if owner is not None:
            owner.conn.sendall(struct.pack(">H", len(data)) + data)

    def answer(self, client, kind, tid, body):
        self.to_client(client, struct.pack(">HH", kind, len(body)) + tid + body)

    def on_client(self, client, conn, data):
        via, addr = client
        msg = parse(data)
        alloc = self.allocations.get(client)
        if msg is None or data[24:24 + len(self.cookie)] != self.cookie:
            if alloc and alloc.locked:
                log("raw-to-peer to=%s bytes=%d" % (addr_text(alloc.locked), len(data)))
                alloc.sock.sendto(data, alloc.locked)
            else:
                log("ignored not-relay-stun via=%s from=%s" % (via, addr_text(addr)))
            return
        kind, tid, attrs = msg
        user_ok = attrs.get(USERNAME) == self.username
        if kind == ALLOCATE:
            self.on_allocate(client, tid, attrs, user_ok)
        elif kind == SEND:
            self.on_send(client, tid, attrs, user_ok)
        else:
            log("ignored type=0x%04x via=%s" % (kind, via))

    def on_allocate(self, client, tid, attrs, user_ok):
        via, addr = client
        cookie_ok = attrs.get(MAGIC_COOKIE) == self.cookie
        log("allocate via=%s from=%s user=%s cookie=%s" % (
            via, addr_text(addr), "ok" if user_ok else "bad",
            "ok" if cookie_ok else "bad"))
        self.allocates_seen += 1
        if self.allocates_seen <= self.args.drop_allocates:
            log("ignored dropped-allocate")
            return
        cookie = attribute(MAGIC_COOKIE, self.cookie)
        code = self.args.allocate_error or (0 if user_ok else 401)
        if code:
            err = attribute(ERROR_CODE, struct.pack(
                ">I", ((code >> 8) & 7) << 8 | (code & 255)) + b"REFUSED")
            self.answer(client, 0x0113, tid, cookie + err)
            log("allocate-error code=%d" % code)
            return
        alloc = self.allocations.get(client)
        if alloc is None:
            alloc = self.allocations[client] = Allocation(self, client)
        body = cookie
        if not self.args.no_mapped:
            body += attribute(MAPPED, address_value(alloc.external()))
        self.answer(client, 0x0103, tid, body)
        log("allocated external=%s" % addr_text(alloc.external()))

    def on_send(self, client, tid, attrs, user_ok):
        alloc = self.allocations.get(client)
        dest = attrs.get(DESTINATION)
        if alloc is None or dest is None or len(dest) != 8 or not user_ok:
            log("ignored bad-send")
            return
        to = (socket.inet_ntoa(dest[4:8]), struct.unpack(">H", dest[2:4])[0])
        options = attrs.get(OPTIONS, b"\0\0\0\0")
        want_lock = len(options) == 4 and options[3] & 1
        data = attrs.get(DATA, b"")
        if want_lock and not self.args.refuse_lock and alloc.locked is None:
            alloc.locked = to
        locked = alloc.locked == to
        log("send via=%s to=%s lock=%d bytes=%d" % (
            client[0], addr_text(to), 1 if locked else 0, len(data)))
        alloc.sock.sendto(data, to)
        body = attribute(MAGIC_COOKIE, self.cookie) + attribute(
            OPTIONS, struct.pack(">I", 1 if locked else 0))
        self.answer(client, 0x0104, tid, body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--udp-port", type=int, default=0)
    parser.add_argument("--tcp-port", type=int, default=0)
    parser.add_argument("--username", required=True)
    parser.add_argument("--cookie", default="72c64bc6")
    parser.add_argument("--dead-udp", action="store_true")
    parser.add_argument("--no-tcp", action="store_true")
    parser.add_argument("--refuse-lock", action="store_true")
    parser.add_argument("--allocate-error", type=int, default=0)
    parser.add_argument("--no-mapped", action="store_true")
    parser.add_argument("--drop-allocates", type=int, default=0)
    Server(parser.parse_args()).run()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
