#!/usr/bin/python3
"""Small loopback peers for the secure transport and HTTP tests.

  net_peer.py tls   PORT CERT KEY   TLS server: answers "sni:<name>\n" with
                                    the server name the client sent, then
                                    ends TLS with close_notify and keeps the
                                    TCP connection open for a while.
  net_peer.py relay PORT MODE       the relay's SSL-TCP greeting: expects the
                                    72-byte hello, answers the 79-byte hello
                                    (MODE "good"), a corrupted one
                                    ("corrupt"), the answer in two pieces
                                    ("split") or followed by data ("extra"),
                                    then echoes.
  net_peer.py http  PORT FILE       reads one request head, sends FILE as
                                    it stands, then closes.

Each serves one connection at a time on 127.0.0.1 until killed; it prints
"ready" once it listens.
"""
import socket
import ssl
import sys
import time

CLIENT_HELLO = bytes.fromhex(
    "804601030100 2d0000 0010"
    "010080 030080 0700c0 060040 020080 040080 000004 00feff 00000a 00fefe"
    "000009 000064 000062 000003 000006"
    "1f170ca62f0078fc46552eb18339f1ea".replace(" ", ""))
SERVER_HELLO = bytes.fromhex(
    "160301004a" "02000046" "0301"
    "428545a727a95da0b3c5e753da482b3fc65aca89c15852a1783c5b174600853f"
    "20"
    "0ed306725b5b1b5f15ac13f988539d9be83d7b0c30326e384da27557416c345c"
    "0004" "00")
assert len(CLIENT_HELLO) == 72 and len(SERVER_HELLO) == 79


def listen(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    print("ready", flush=True)
    return s


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def serve_tls(port, cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    names = {}

    def on_sni(sslobj, name, context):
        names["sni"] = name

    ctx.sni_callback = on_sni
    s = listen(port)
    while True:
        raw, _ = s.accept()
        names.clear()
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
            conn.sendall(("sni:%s\n" % names.get("sni", "")).encode())
            plain = conn.unwrap()  # sends close_notify, keeps TCP open
            # Far longer than a test waits for the close_notify: a close
            # it sees comes from that, never from this end of TCP.
            time.sleep(120)
            plain.close()
        except (ssl.SSLError, OSError):
            raw.close()


def serve_relay(port, mode):
    s = listen(port)
    while True:
        conn, _ = s.accept()
        hello = read_exact(conn, len(CLIENT_HELLO))
        if hello != CLIENT_HELLO:
            conn.close()
            continue
        answer = bytearray(SERVER_HELLO)
        if mode == "corrupt":
            answer[40] ^= 0xff
        if mode == "split":
            conn.sendall(answer[:40])
            time.sleep(0.2)
            conn.sendall(answer[40:])
        elif mode == "extra":
            conn.sendall(bytes(answer) + b"0123456789")
        else:
            conn.sendall(bytes(answer))
        try:
            while True:
                data = conn.recv(4096)
                if not data:
                    break
                conn.sendall(data)
        except OSError:
            pass
        conn.close()


def serve_http(port, path):
    with open(path, "rb") as f:
        reply = f.read()
    s = listen(port)
    while True:
        conn, _ = s.accept()
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                break
            head += chunk
        if b"\r\n\r\n" not in head:  # a readiness probe
            conn.close()
            continue
        try:
            conn.sendall(reply)
            conn.shutdown(socket.SHUT_WR)
            time.sleep(0.2)
        except OSError:
            pass
        conn.close()


def main():
    kind, port = sys.argv[1], int(sys.argv[2])
    if kind == "tls":
        serve_tls(port, sys.argv[3], sys.argv[4])
    elif kind == "relay":
        serve_relay(port, sys.argv[3])
    elif kind == "http":
        serve_http(port, sys.argv[3])
    else:
        sys.exit("unknown peer " + kind)


if __name__ == "__main__":
    main()
