#!/usr/bin/python3
"""A scripted HTTP relay-session server for the P2P tests.

  http_relay_server.py [--hosts IP,IP,...] [options]

Listens with one TCP socket per address (127.0.0.1 by default), all on the
same port, so that each address stands for one relay host. Each
connection gets one answer to one request, then is closed. Prints
"ready port=<p>" once it listens, then one event line per request, flushed
at once:

  request host=<ip> path=<path> talk-auth=<v> google-auth=<v>
          session-type=<v> agent=<v>     (one line)
  answer host=<ip> status=<code>

Behaviour on demand:
  --port N              the port (0: one that is free on every address)
  --status IP=CODE      answer requests to that address with CODE and an
                        empty body (repeatable; others answer 200)
  --reply FILE          the body of a 200 answer (default: a short reply
                        with user name, password and cookie)
  --delay IP=SECONDS    wait that long before answering on that address
  --hold IP=FILE        answer on that address only once FILE exists
"""
import argparse
import os
import socket
import sys
import threading
import time

DEFAULT_REPLY = (b"username=RelayUserAbc\r\npassword=RelayPassXyz\r\n"
                 b"magic_cookie=cookie0\r\n")
REASONS = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}


def pairs(items, convert):
    table = {}
    for item in items:
        key, value = item.split("=", 1)
        table[key] = convert(value)
    return table


def open_sockets(hosts, port):
    """Listening sockets on every host at one port; a port of 0 is probed."""
    for _ in range(50):
        sockets = []
        try:
            chosen = port
            for host in hosts:
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                sockets.append(s)
                s.bind((host, chosen))
                s.listen(8)
                chosen = s.getsockname()[1]
            return sockets, chosen
        except OSError:
            for s in sockets:
                s.close()
            if port:
                raise
    raise OSError("no common free port")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.decode("latin-1")


def serve(sock, host, args, lock):
    while True:
        conn, _ = sock.accept()
        try:
            head = read_head(conn)
            lines = head.split("\r\n")
            parts = lines[0].split(" ") if lines else []
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    name, value = line.split(":", 1)
                    headers[name.strip().lower()] = value.strip()
            with lock:
                print("request host=%s path=%s talk-auth=%s google-auth=%s "
                      "session-type=%s agent=%s" % (
                          host, parts[1] if len(parts) > 1 else "",
                          headers.get("x-talk-google-relay-auth", "-"),
                          headers.get("x-google-relay-auth", "-"),
                          headers.get("x-session-type", "-"),
                          headers.get("user-agent", "-")), flush=True)
            time.sleep(args.delay.get(host, 0))
            hold = args.hold.get(host)
            while hold is not None and not os.path.exists(hold):
                time.sleep(0.01)
            code = args.status.get(host, 200)
            body = args.body if code == 200 else b""
            conn.sendall(("HTTP/1.1 %d %s\r\nContent-Length: %d\r\n"
                          "Connection: close\r\n\r\n" % (
                              code, REASONS.get(code, "Status"), len(body))
                          ).encode("latin-1") + body)
            with lock:
                print("answer host=%s status=%d" % (host, code), flush=True)
        except OSError:
            pass
        finally:
            conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--status", action="append", default=[])
    parser.add_argument("--reply", default="")
    parser.add_argument("--delay", action="append", default=[])
    parser.add_argument("--hold", action="append", default=[])
    args = parser.parse_args()
    args.status = pairs(args.status, int)
    args.delay = pairs(args.delay, float)
    args.hold = pairs(args.hold, str)
    if args.reply:
        with open(args.reply, "rb") as f:
            args.body = f.read()
    else:
        args.body = DEFAULT_REPLY
    hosts = args.hosts.split(",")
    sockets, port = open_sockets(hosts, args.port)
    lock = threading.Lock()
    for sock, host in zip(sockets, hosts):
        threading.Thread(target=serve, args=(sock, host, args, lock),
                         daemon=True).start()
    print("ready port=%d" % port, flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
