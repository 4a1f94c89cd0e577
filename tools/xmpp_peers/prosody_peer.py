#!/usr/bin/env python3
"""Starts a private prosody on 127.0.0.1 for tests: XMPP client streams with
STARTTLS required (PLAIN only after TLS) and a direct-TLS port, keys from a
throw-away CA, accounts registered with prosodyctl, everything under one
directory.

Usage:
  prosody_peer.py --dir DIR [--domain vexa.test] [--account NAME:PASSWORD]...
                  [--register]

Prints one line once prosody listens on both its ports, then runs until it gets
SIGTERM or SIGINT (it then stops prosody; prosody also stops when this
launcher dies):
  ready c2s=<port> direct_tls=<port> ca=<CA file> untrusted_ca=<file>
        domain=<domain> wrong_name=<host> untrusted=<host>

Hosts: <domain> (certificate for <domain>, signed by the CA), wrong.<domain>
(the same certificate, so its name does not match) and rogue.<domain>
(a certificate for its name from a second CA that nobody trusts). With
--register, in-band registration is open on <domain>. The ports are chosen
free at start; prosody's log is DIR/prosody.log.
"""
import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys
import time

CONFIG = """\
-- Written by prosody_peer.py for one test run.
run_as_root = true
pidfile = "{dir}/prosody.pid"
data_path = "{dir}/data"
certificates = "{dir}/certs"
plugin_paths = {{}}
log = {{ {{ levels = {{ min = "debug" }}, to = "file", filename = "{dir}/prosody.log" }} }}
interfaces = {{ "127.0.0.1" }}
c2s_interfaces = {{ "127.0.0.1" }}
c2s_ports = {{ {c2s} }}
c2s_direct_tls_ports = {{ {direct} }}
s2s_ports = {{}}
http_ports = {{}}
https_ports = {{}}
component_ports = {{}}
modules_enabled = {{ "roster", "saslauth", "tls", "disco", "ping", "register",
                     "presence", "message", "iq" }}
modules_disabled = {{ "s2s", "offline", "admin_socket" }}
authentication = "internal_hashed"
c2s_require_encryption = true
allow_unencrypted_plain_auth = false
allow_registration = false
min_seconds_between_registrations = 0
registration_throttle_max = 1000

VirtualHost "{domain}"
  allow_registration = {register}
  ssl = {{ certificate = "{dir}/certs/host.crt", key = "{dir}/certs/host.key" }}

VirtualHost "wrong.{domain}"
  ssl = {{ certificate = "{dir}/certs/host.crt", key = "{dir}/certs/host.key" }}

VirtualHost "rogue.{domain}"
  ssl = {{ certificate = "{dir}/certs/rogue.crt", key = "{dir}/certs/rogue.key" }}
"""


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_ca(certs, name):
    key, cert = f"{certs}/{name}-ca.key", f"{certs}/{name}-ca.pem"
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
        f"/CN={name} test CA", "-keyout", key, "-out", cert)
    return key, cert


def issue(certs, ca, name, host):
    ca_key, ca_cert = ca
    ext = f"{certs}/{name}.ext"
    with open(ext, "w") as f:
        f.write(f"basicConstraints=CA:FALSE\nsubjectAltName=DNS:{host}\n")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt",
        "ec_paramgen_curve:prime256v1", "-nodes", "-subj", f"/CN={host}",
        "-keyout", f"{certs}/{name}.key", "-out", f"{certs}/{name}.csr")
    run("openssl", "x509", "-req", "-days", "2", "-in", f"{certs}/{name}.csr",
        "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-extfile", ext,
        "-out", f"{certs}/{name}.crt")


def die_with_parent():
    """In a child: SIGTERM when the process that started it ends, so that a
    test program that crashes leaves no server behind."""
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_ports(count):
    """count distinct loopback ports that were free a moment ago. Each probe
    socket stays open until the last is bound: a port just closed is often
    the next one the kernel hands out."""
    sockets = []
    try:
        for _ in range(count):
            sockets.append(socket.socket())
            sockets[-1].bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def listens(pid, port):
    """True when process pid holds a socket listening on TCP port. Another
    program may have taken the port before prosody's bind: prosody then
    logs the failure and runs on without it, while the port still
    answers."""
    sockets = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                sockets.add(f"socket:[{fields[9]}]")
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") in sockets:
                return True
        except OSError:
            pass
    return False


def log_size(log):
    try:
        return os.path.getsize(log)
    except OSError:
        return 0


def bind_failed(log, start):
    """True once prosody has logged, past offset start, that it could not
    open a port, or that two of its services were given one port (it then
    listens once, for only one of them, and runs on)."""
    try:
        with open(log, errors="replace") as f:
            f.seek(start)
            text = f.read()
    except OSError:
        return False
    return ("Failed to open server port" in text or
            "Multiple services configured to listen on the same port" in text)


def serves(proc, log, start, c2s, direct):
    """True when prosody runs and itself holds both ports, two distinct
    ones, with no failed or shared bind logged."""
    return (c2s != direct and proc.poll() is None and
            listens(proc.pid, c2s) and listens(proc.pid, direct) and
            not bind_failed(log, start))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--domain", default="vexa.test")
    parser.add_argument("--account", action="append", default=[])
    parser.add_argument("--register", action="store_true")
    args = parser.parse_args()

    d = os.path.abspath(args.dir)
    certs = f"{d}/certs"
    os.makedirs(certs, exist_ok=True)
    os.makedirs(f"{d}/data", exist_ok=True)
    ca = make_ca(certs, "trusted")
    untrusted = make_ca(certs, "untrusted")
    issue(certs, ca, "host", args.domain)
    issue(certs, untrusted, "rogue", f"rogue.{args.domain}")
    config = f"{d}/prosody.cfg.lua"

    # Another test run may take a port between the probe and prosody's
    # bind: try again with new ports unless prosody itself listens on both.
    log = f"{d}/prosody.log"
    for attempt in range(5):
        c2s, direct = free_ports(2)
        with open(config, "w") as f:
            f.write(CONFIG.format(dir=d, domain=args.domain, c2s=c2s,
                                  direct=direct,
                                  register="true" if args.register else "false"))
        if attempt == 0:
            for account in args.account:
                user, password = account.split(":", 1)
                run("prosodyctl", "--config", config, "register", user,
                    args.domain, password)
        logged = log_size(log)
        proc = subprocess.Popen(["prosody", "--config", config, "-F"],
                                stdout=subprocess.DEVNULL,
                                stderr=open(f"{d}/prosody.err", "ab"),
                                preexec_fn=die_with_parent)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            if serves(proc, log, logged, c2s, direct):
                break
            if bind_failed(log, logged):
                break
            time.sleep(0.02)
        if serves(proc, log, logged, c2s, direct):
            break
        proc.kill()
        proc.wait()
    else:
        print("failed to start prosody", file=sys.stderr)
        return 1

    # The handler only asks prosody to stop; the loop below reaps it (a
    # wait inside the handler would deadlock with the loop's own).
    stopping = []

    def stop(signum, frame):
        stopping.append(time.monotonic())
        proc.terminate()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"ready c2s={c2s} direct_tls={direct} ca={certs}/trusted-ca.pem "
          f"untrusted_ca={certs}/untrusted-ca.pem domain={args.domain} "
          f"wrong_name=wrong.{args.domain} untrusted=rogue.{args.domain}",
          flush=True)
    while proc.poll() is None:
        if stopping and time.monotonic() - stopping[0] > 5:
            proc.kill()
        time.sleep(0.02)
    return 0


if __name__ == "__main__":
    sys.exit(main())
