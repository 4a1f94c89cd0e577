#!/usr/bin/python3
"""A user-space UDP impairment proxy for tests on one machine.

  udp_impair.py --listen PORT --target HOST:PORT [--loss P] [--delay MS]
                [--jitter MS] [--reorder P] [--reorder-delay MS]
                [--duplicate P] [--seed N] [--verbose]

Listens on 127.0.0.1:PORT (0: any free port) and prints
"listening on port P" once bound. The first address that sends to it
becomes the client: its datagrams go to the target from a socket of the
proxy's own, and the target's answers go back to the client. Both
directions suffer alike and reproducibly for one seed: each datagram is
dropped with probability P (--loss), delayed by --delay ms plus up to
--jitter ms, held back a further 1 to --reorder-delay ms with probability
--reorder (so it arrives behind later ones), and sent twice with
probability --duplicate. Datagrams from other addresses are ignored.

--verbose prints one line per datagram ("up 1400 drop", "down 24 +7ms").
On SIGTERM or SIGINT it prints
"forwarded N dropped N reordered N duplicated N ignored N" and exits 0.
"""
import argparse
import heapq
import random
import select
import signal
import socket
import sys
import time


def address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise argparse.ArgumentTypeError("HOST:PORT expected, got %r" % text)
    return (socket.gethostbyname(host), int(port))


def probability(text):
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("a probability is between 0 and 1")
    return value


def milliseconds(text):
    value = float(text)
    if value < 0:
        raise argparse.ArgumentTypeError("a delay is not negative")
    return value


def main():
    parser = argparse.ArgumentParser(description="UDP impairment proxy")
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--target", type=address, required=True)
    parser.add_argument("--loss", type=probability, default=0.0)
    parser.add_argument("--delay", type=milliseconds, default=0.0)
    parser.add_argument("--jitter", type=milliseconds, default=0.0)
    parser.add_argument("--reorder", type=probability, default=0.0)
    parser.add_argument("--reorder-delay", type=milliseconds, default=10.0)
    parser.add_argument("--duplicate", type=probability, default=0.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    counts = dict(forwarded=0, dropped=0, reordered=0, duplicated=0, ignored=0)

    def make_socket(port):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        s.bind(("127.0.0.1", port))
        s.setblocking(False)
        return s

    front = make_socket(args.listen)
    back = make_socket(0)
    print("listening on port %d" % front.getsockname()[1], flush=True)

    client = None
    pending = []  # (due, order, socket, data, destination)
    order = 0

    def finish(*_):
        print("forwarded %(forwarded)d dropped %(dropped)d reordered %(reordered)d "
              "duplicated %(duplicated)d ignored %(ignored)d" % counts, flush=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)

    def schedule(direction, data, out, destination):
        nonlocal order
        if rng.random() < args.loss:
            counts["dropped"] += 1
            if args.verbose:
                print("%s %d drop" % (direction, len(data)), flush=True)
            return
        copies = 2 if rng.random() < args.duplicate else 1
        if copies == 2:
            counts["duplicated"] += 1
        for _ in range(copies):
            delay = args.delay + rng.uniform(0, args.jitter)
            if rng.random() < args.reorder:
                delay += rng.uniform(1, max(1.0, args.reorder_delay))
                counts["reordered"] += 1
            if args.verbose:
                print("%s %d +%dms" % (direction, len(data), delay), flush=True)
            heapq.heappush(pending, (time.monotonic() + delay / 1000.0, order, out, data,
                                     destination))
            order += 1

    while True:
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, out, data, destination = heapq.heappop(pending)
            try:
                out.sendto(data, destination)
                counts["forwarded"] += 1
            except OSError:
                counts["dropped"] += 1  # nobody listening (yet): lost
        timeout = max(0.0, pending[0][0] - now) if pending else None
        readable, _, _ = select.select([front, back], [], [], timeout)
        for s in readable:
            while True:
                try:
                    data, source = s.recvfrom(65536)
                except BlockingIOError:
                    break
                except OSError:
                    continue  # an ICMP error for an earlier datagram
                if s is front:
                    if client is None:
                        client = source
                    if source != client:
                        counts["ignored"] += 1
                        continue
                    schedule("up", data, back, args.target)
                else:
                    if source != args.target or client is None:
                        counts["ignored"] += 1
                        continue
                    schedule("down", data, front, client)


if __name__ == "__main__":
    main()
