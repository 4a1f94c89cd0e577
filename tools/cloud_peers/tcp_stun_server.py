#!/usr/bin/python3
"""A scripted STUN server over TCP on 127.0.0.1 for the server mode's
reachability probes. Each connection carries one RFC 3489 binding request
(a 20-byte header and its attributes, no length prefix) and gets one binding
response (0x0101) with MAPPED-ADDRESS (family 1): by default the client's
own address and port.

  tcp_stun_server.py [--port N] [options]

It prints one line per thing it sees or does, flushed at once:
  ready port=<p>
  request id=<hex> from=<ip:port>
  answer <what> to=<ip:port>
  ignored <why> from=<ip:port>

Misbehaviour on demand:
  --mapped-ip IP     report this address with the client's own port
  --mapped IP:PORT[,IP:PORT...]  report these, one per answer (the last
                     one repeats)
  --wrong-id         answer with another transaction id
  --wrong-type       answer with a binding error response (0x0111)
  --no-mapped        answer without MAPPED-ADDRESS
  --split            send the answer in two parts, 100 ms apart
  --oversize         announce an answer longer than 1024 bytes
  --silent           read the request and never answer (the connection
                     stays open)
  --close            close the connection without an answer
  --fail-first N     close the first N connections without an answer
"""
import argparse
import socket
import struct
import sys
import threading
import time

lock = threading.Lock()
held = []


def say(line):
    with lock:
        print(line, flush=True)


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def attribute(kind, value):
    return struct.pack(">HH", kind, len(value)) + value


def serve(conn, peer, args, index, mapped):
    text = "%s:%d" % peer
    header = recv_exact(conn, 20)
    if header is None:
        say("ignored short from=%s" % text)
        conn.close()
        return
    kind, length = struct.unpack(">HH", header[:4])
    body = recv_exact(conn, length) if length else b""
    tid = header[4:20]
    if kind != 0x0001 or body is None:
        say("ignored type=0x%04x from=%s" % (kind, text))
        conn.close()
        return
    say("request id=%s from=%s" % (tid.hex(), text))
    if args.silent:
        with lock:
            held.append(conn)
        return
    if args.close or index < args.fail_first:
        say("answer closed to=%s" % text)
        conn.close()
        return
    if args.wrong_id:
        tid = bytes(reversed(tid))
    report = (args.mapped_ip or peer[0], peer[1])
    if mapped:
        report = mapped[min(index - args.fail_first, len(mapped) - 1)]
    attrs = b""
    if not args.no_mapped:
        attrs += attribute(0x0001, struct.pack(">BBH", 0, 1, report[1])
                           + socket.inet_aton(report[0]))
    answer_type = 0x0111 if args.wrong_type else 0x0101
    announced = 2000 if args.oversize else len(attrs)
    message = struct.pack(">HH", answer_type, announced) + tid + attrs
    # Said before it is sent: a client that probes again once it has an
    # answer finds its answers listed in the order it got them.
    say("answer mapped=%s:%d to=%s" % (report[0], report[1], text))
    if args.split:
        conn.sendall(message[:7])
        time.sleep(0.1)
        conn.sendall(message[7:])
    else:
        conn.sendall(message)
    # The client reads one answer and closes.
    try:
        conn.settimeout(5)
        conn.recv(1)
    except OSError:
        pass
    conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mapped-ip", default="")
    parser.add_argument("--mapped", default="")
    parser.add_argument("--wrong-id", action="store_true")
    parser.add_argument("--wrong-type", action="store_true")
    parser.add_argument("--no-mapped", action="store_true")
    parser.add_argument("--split", action="store_true")
    parser.add_argument("--oversize", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--close", action="store_true")
    parser.add_argument("--fail-first", type=int, default=0)
    args = parser.parse_args()
    mapped = []
    for item in filter(None, args.mapped.split(",")):
        host, port = item.rsplit(":", 1)
        mapped.append((host, int(port)))

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(16)
    print("ready port=%d" % server.getsockname()[1], flush=True)
    index = 0
    while True:
        conn, peer = server.accept()
        threading.Thread(target=serve, args=(conn, peer, args, index, mapped),
                         daemon=True).start()
        index += 1


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
