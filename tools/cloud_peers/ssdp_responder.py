#!/usr/bin/python3
"""A scripted SSDP responder (an Internet gateway device's search answer) on
127.0.0.1 for the gateway-discovery tests. It listens on UDP where the
discovery's group setting points and answers each search it receives with
one unicast reply to the search's source.

  ssdp_responder.py [--port N] [options]

It prints one line per thing it sees or does, flushed at once:
  ready port=<p>
  search from=<ip:port> bytes=<hex of the whole datagram>
  reply to=<ip:port> from=<ip> bytes=<n>

Replies (default: a right one):
  --status TEXT     status line ("HTTP/1.1 200 OK")
  --st TEXT         search target ("urn:schemas-upnp-org:device:
                    InternetGatewayDevice:1"); --no-st leaves the line out
  --location TEXT   location ("http://127.0.0.1:5431/igd.xml");
                    --no-location leaves the line out
  --lower           header names in lower case (default: capitals)
  --from IP         send replies from a socket bound to IP (another source)
  --size N          pad the reply with an extra header to exactly N bytes
  --replies N       replies per search (1)
  --silent          answer nothing
"""
import argparse
import socket
import sys

IGD = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"


def build_reply(args):
    lines = [args.status]
    names = ("cache-control", "location", "server", "st", "usn")
    if not args.lower:
        names = tuple(n.upper() for n in names)
    lines.append("%s: max-age=120" % names[0])
    if not args.no_location:
        lines.append("%s: %s" % (names[1], args.location))
    lines.append("%s: Linux/5.10 UPnP/1.0 scripted/1.0" % names[2])
    if not args.no_st:
        lines.append("%s: %s" % (names[3], args.st))
    lines.append("%s: uuid:scripted-igd::%s" % (names[4], args.st))
    text = "\r\n".join(lines) + "\r\n"
    if args.size:
        # One more header whose value fills the reply up to the size.
        filler = args.size - len(text) - len("X-PAD: \r\n") - 2
        if filler < 0:
            raise SystemExit("--size too small")
        text += "X-PAD: " + "p" * filler + "\r\n"
    text += "\r\n"
    return text.encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--status", default="HTTP/1.1 200 OK")
    parser.add_argument("--st", default=IGD)
    parser.add_argument("--no-st", action="store_true")
    parser.add_argument("--location", default="http://127.0.0.1:5431/igd.xml")
    parser.add_argument("--no-location", action="store_true")
    parser.add_argument("--lower", action="store_true")
    parser.add_argument("--from", dest="source", default="")
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--replies", type=int, default=1)
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    out = sock
    if args.source:
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        out.bind((args.source, 0))
    reply = build_reply(args)
    print("ready port=%d" % sock.getsockname()[1], flush=True)

    while True:
        data, peer = sock.recvfrom(65536)
        print("search from=%s:%d bytes=%s" % (peer[0], peer[1], data.hex()),
              flush=True)
        if args.silent:
            continue
        for _ in range(args.replies):
            out.sendto(reply, peer)
            print("reply to=%s:%d from=%s bytes=%d"
                  % (peer[0], peer[1], out.getsockname()[0], len(reply)),
                  flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
