#!/usr/bin/python3
"""A scripted STUN server on 127.0.0.1 for the P2P tests.

  stun_server.py [--port N] [options]

Answers RFC 3489 binding requests (type 0x0001) on UDP with a binding
response (0x0101) carrying MAPPED-ADDRESS (0x0001): family 1 and the
sender's address and port. Prints "ready port=<p>" once it listens, then
one event line per datagram it sees, flushed at once:

  request id=<hex> from=<ip:port>       a binding request
  answer <kind> to=<ip:port>            what it sent back
  ignored <why> from=<ip:port>          what it did not answer

Misbehaviour on demand:
  --mapped IP:PORT[,IP:PORT...]  report these addresses, one answer after
                                 the other (the last one repeats)
  --family N          family byte of MAPPED-ADDRESS (1)
  --no-mapped         answer without MAPPED-ADDRESS
  --error CODE        answer with a binding error response (0x0111) whose
                      ERROR-CODE carries CODE (class CODE>>8 & 7, number
                      CODE & 255) and the reason "SCRIPTED"
  --no-error-code     with --error: leave out the ERROR-CODE attribute
  --silent N          ignore the first N requests (-1: all)
  --wrong-id          answer with another transaction id
  --other-port        answer from a second socket (another source port)
  --optional-attr     add a SOFTWARE attribute (0x8022, comprehension-
                      optional) before MAPPED-ADDRESS
  --required-attr     add an XOR-MAPPED-ADDRESS attribute (0x0020,
                      comprehension-required for an RFC 3489 client)
"""
import argparse
import socket
import struct
import sys


def addr_text(addr):
    return "%s:%d" % addr


def attribute(kind, value):
    return struct.pack(">HH", kind, len(value)) + value


def address_value(family, addr):
    return struct.pack(">BBH", 0, family, addr[1]) + socket.inet_aton(addr[0])


def parse_addr(text):
    host, port = text.rsplit(":", 1)
    return (host, int(port))


def main():
    parser = argparse.ArgumentParser(add_help=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mapped", default="")
    parser.add_argument("--family", type=int, default=1)
    parser.add_argument("--no-mapped", action="store_true")
    parser.add_argument("--error", type=int, default=0)
    parser.add_argument("--no-error-code", action="store_true")
    parser.add_argument("--silent", type=int, default=0)
    parser.add_argument("--wrong-id", action="store_true")
    parser.add_argument("--other-port", action="store_true")
    parser.add_argument("--optional-attr", action="store_true")
    parser.add_argument("--required-attr", action="store_true")
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    out = sock
    if args.other_port:
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        out.bind(("127.0.0.1", 0))
    mapped = [parse_addr(a) for a in args.mapped.split(",") if a]
    print("ready port=%d" % sock.getsockname()[1], flush=True)

    seen = 0
    answers = 0
    while True:
        data, peer = sock.recvfrom(65536)
        if len(data) < 20:
            print("ignored short from=%s" % addr_text(peer), flush=True)
            continue
        kind, length = struct.unpack(">HH", data[:4])
        tid = data[4:20]
        if kind != 0x0001 or length != len(data) - 20:
            print("ignored type=0x%04x from=%s" % (kind, addr_text(peer)),
                  flush=True)
            continue
        print("request id=%s from=%s" % (tid.hex(), addr_text(peer)),
              flush=True)
        seen += 1
        if args.silent < 0 or seen <= args.silent:
            print("ignored silent from=%s" % addr_text(peer), flush=True)
            continue
        if args.wrong_id:
            tid = bytes(reversed(tid))
        attrs = b""
        if args.error:
            kind = 0x0111
            if not args.no_error_code:
                code = args.error
                attrs += attribute(0x0009, struct.pack(
                    ">I", ((code >> 8) & 7) << 8 | (code & 255)) + b"SCRIPTED")
            what = "error"
        else:
            kind = 0x0101
            if args.optional_attr:
                attrs += attribute(0x8022, b"scripted")
            if args.required_attr:
                attrs += attribute(0x0020, address_value(1, peer))
            report = peer
            if mapped:
                report = mapped[min(answers, len(mapped) - 1)]
            if not args.no_mapped:
                attrs += attribute(0x0001, address_value(args.family, report))
            what = "mapped=%s" % addr_text(report)
        answers += 1
        out.sendto(struct.pack(">HH", kind, len(attrs)) + tid + attrs, peer)
        print("answer %s to=%s" % (what, addr_text(peer)), flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
