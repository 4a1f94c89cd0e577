#!/usr/bin/env python3
"""The viewer over a cloud call on this machine: what `scripts/demo.sh cloud
[seconds]` runs once it has installed what is missing and built.

Usage:
  cloud_demo.py --build DIR [--seconds N]     (default 30; 0 runs until Ctrl-C)

It makes the LAN demo's desktop-like picture (in one band: a call carries
one video stream) and tone, starts a throw-away prosody on 127.0.0.1
(tools/xmpp_peers/prosody_peer.py: its own CA, one account with a random
password), DIR/bin/desk_cloud_peer as the account's desktop server
streaming them, and DIR/bin/vexa_viewer (in a window when a display is
reachable, else under a private Xvfb). Through the viewer's UI bridge it
logs in, prints the desktop server's roster record, starts the session with
that record and prints every callback. Under Xvfb it saves
DIR/demo/cloud_screenshot.png once the window shows the desktop server's
picture. Everything it started is stopped at the end, on Ctrl-C or SIGTERM,
and its temporary folder is removed.

Nothing leaves loopback: prosody listens on 127.0.0.1, every host setting of
both programs is 127.0.0.1, and the call gathers loopback candidates only.
Logs: DIR/demo/cloud_viewer.log and DIR/demo/cloud_desk.log.
"""
import argparse
import ctypes
import hashlib
import json
import math
import os
import random
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# The longest wait for anything that comes at once when all is well.
GUARD = 60
# A connect may wait for the desktop server's address list and then for
# the call's channels.
CONNECT_GUARD = 120

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

DOMAIN = "vexa.test"
ACCOUNT = f"demo@{DOMAIN}"
# A desktop server's resource: "zel", a type, and ":1" (it announces an
# address list; with --no-address the list is empty and the viewer calls).
DESK_JID = f"{ACCOUNT}/zelserver:1"
DESK_NAME = "demo-desktop" + "00112233445566778899aabbccddeeff"
# The desktop server's own password, as in the LAN demo.
DESK_PASSWORD = "demo password"
WIDTH, HEIGHT = 1024, 768
FRAMES = 150

_print_lock = threading.Lock()


def say(line, err=False):
    with _print_lock:
        print(line, file=sys.stderr if err else sys.stdout, flush=True)


class Interrupted(Exception):
    pass


class DemoFailed(Exception):
    pass


def on_signal(signum, frame):
    raise Interrupted()


def child_setup():
    """In a started program: signals as usual again, and SIGTERM when the
    demo ends, so that even a demo killed outright leaves nothing behind."""
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT, signal.SIGTERM})
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Stages:
    """What has been started, stopped in reverse order. A program is started
    and registered with the demo's signals held, so an interrupt never falls
    between the two."""

    def __init__(self):
        self._stops = []

    def start(self, name, begin, stop):
        held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
        try:
            thing = begin()
            self._stops.append((name, lambda: stop(thing)))
            return thing
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)

    def stop_all(self):
        while self._stops:
            name, stop = self._stops.pop()
            try:
                stop()
            except Exception as e:  # the rest is still stopped
                say(f"demo: stopping {name}: {e}", err=True)


def wait_or_end(proc, timeout):
    """Waits up to timeout for proc to end, then ends it (SIGTERM, and
    SIGKILL 5 s later)."""
    try:
        proc.wait(timeout)
        return
    except subprocess.TimeoutExpired:
        proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def run_tool(stages, argv):
    """Runs a tool to its end. It runs in a process group of its own, which
    an interrupt kills whole at once: video_fixture runs ffmpeg, which would
    outlive a tool ended alone (and an ending ffmpeg still writes)."""
    def end(proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()

    proc = stages.start(os.path.basename(argv[0]),
                        lambda: subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                                                 preexec_fn=child_setup,
                                                 start_new_session=True),
                        end)
    if proc.wait() != 0:
        raise DemoFailed(f"{os.path.basename(argv[0])} failed")


class Child:
    """A started program whose standard output is read line by line on a
    thread of its own: each line goes to the log and, when show is given,
    through it; waits look at the lines from a given index on."""

    def __init__(self, argv, env, log_path, show=None, stdin=False):
        self._log = open(log_path, "w")
        self._show = show
        self._cond = threading.Condition()
        self.lines = []
        self.ended = False
        self.proc = subprocess.Popen(
            argv, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=self._log, preexec_fn=child_setup,
            start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            self._log.write(line + "\n")
            self._log.flush()
            if self._show:
                self._show(line)
            with self._cond:
                self.lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self.ended = True
            self._cond.notify_all()

    def wait_for(self, test, start=0, timeout=GUARD):
        """(index, line) of the first line from start on for which test
        holds; None at the guard or at the end of the output."""
        deadline = time.monotonic() + timeout
        with self._cond:
            i = start
            while True:
                for i in range(i, len(self.lines)):
                    if test(self.lines[i]):
                        return i, self.lines[i]
                i = len(self.lines)
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    return None
                self._cond.wait(left)

    def send(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def stop(self, last_words=None, signum=signal.SIGTERM, timeout=15):
        """Asks the program to end (last_words on its input, then the end of
        its input; or signum), and ends it when it has not within timeout."""
        if self.proc.poll() is None:
            if self.proc.stdin is not None:
                if last_words:
                    self.send(last_words)
                try:
                    self.proc.stdin.close()
                except BrokenPipeError:
                    pass
            else:
                self.proc.send_signal(signum)
            wait_or_end(self.proc, timeout)
        self._reader.join(5)
        self._log.close()


def field(line, key):
    for word in line.split():
        if word.startswith(key + "="):
            return word[len(key) + 1:]
    return ""


def callback(line):
    """(name, params) of a callback line of the viewer, or (None, [])."""
    try:
        message = json.loads(line)
        return message.get("callback"), [str(p) for p in message.get("params", [])]
    except (ValueError, AttributeError):
        return None, []


def is_callback(name, test=lambda params: True):
    def matches(line):
        got, params = callback(line)
        return got == name and test(params)
    return matches


def ui_call(name, *params):
    return json.dumps({"call": name, "params": list(params)})


def ui_encipher(account, password, suffix):
    """What the UI does with the cloud password: zero-padded to whole
    blocks, enciphered with AES-128 (ECB) under the first 16 bytes of the
    account and the key suffix, in hexadecimal. The password goes to openssl
    on its input, never on a command line."""
    key = (account + suffix).encode()[:16].ljust(16, b"\0")
    plain = password.encode()
    plain = plain.ljust(max(16, (len(plain) + 15) // 16 * 16), b"\0")
    out = subprocess.run(["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key.hex()],
                         input=plain, capture_output=True, check=True)
    return out.stdout.hex()


def reserved_udp_ports(count):
    """UDP ports free on 127.0.0.1 below the range the kernel hands out for
    port 0, so that no socket of the two programs takes one by chance before
    the call's channels bind it."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        ephemeral_low = int(f.read().split()[0])
    low = 20000  # above the services' own ports (STUN at 19302)
    ports = []
    for _ in range(10000):
        if len(ports) == count:
            break
        port = random.randrange(low, max(ephemeral_low, low + 1000))
        if port in ports:
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        ports.append(port)
    return ports


def rtp_ports_env():
    names = ["RTP_SOUND_PORT", "RTP_SOUND_RELAY_PORT", "RTP_VIDEO_PORT", "RTP_VIDEO_RELAY_PORT"]
    return {f"VEXA_{n}": str(p) for n, p in zip(names, reserved_udp_ports(len(names)))}


def display_reachable():
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class Xvfb:
    """A private Xvfb on the first free display."""

    def __init__(self):
        self._pipe, w = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(w), "-noreset", "-nolisten", "tcp",
                 "-screen", "0", f"{WIDTH}x{HEIGHT}x24"],
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=child_setup, start_new_session=True)
        finally:
            os.close(w)

    def display(self):
        """":N" once it takes connections; "" when it did not come up."""
        number = b""
        deadline = time.monotonic() + GUARD
        with os.fdopen(self._pipe, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                if not select.select([pipe], [], [], max(0, deadline - time.monotonic()))[0]:
                    continue
                chunk = pipe.read(16)
                if not chunk:
                    break
                number += chunk
        return ":" + number.decode().strip() if number.strip() else ""

    def stop(self):
        self.proc.terminate()
        wait_or_end(self.proc, 10)


# ---- the picture ----------------------------------------------------------

STEP = 8  # the screen is compared with the picture on this grid


def luma_samples_of_frames(yuv_path):
    """The luma of every frame of the picture (planar 4:2:0), on the grid."""
    frame_bytes = WIDTH * HEIGHT * 3 // 2
    frames = []
    with open(yuv_path, "rb") as f:
        while True:
            frame = f.read(frame_bytes)
            if len(frame) < frame_bytes:
                return frames
            frames.append(bytes(b for y in range(STEP // 2, HEIGHT, STEP)
                                for b in frame[y * WIDTH + STEP // 2:(y + 1) * WIDTH:STEP]))


def luma_samples_of_screen(rgb):
    """The luma the display's BT.601 video-range conversion came from."""
    out = bytearray()
    for y in range(STEP // 2, HEIGHT, STEP):
        row = y * WIDTH * 3
        for x in range(STEP // 2, WIDTH, STEP):
            r, g, b = rgb[row + 3 * x:row + 3 * x + 3]
            out.append(round(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255))
    return bytes(out)


def best_match(screen, frames):
    """(frame index, PSNR in dB) of the frame closest to the screen."""
    best = (0, 0.0)
    for index, frame in enumerate(frames):
        error = sum((a - b) * (a - b) for a, b in zip(screen, frame)) / len(frame)
        psnr = 99.0 if error == 0 else 10 * math.log10(255 * 255 / error)
        if psnr > best[1]:
            best = (index, psnr)
    return best


def grab_screen(display):
    out = subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
         "-video_size", f"{WIDTH}x{HEIGHT}", "-i", display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        capture_output=True, timeout=GUARD)
    return out.stdout if len(out.stdout) == WIDTH * HEIGHT * 3 else None


def save_png(rgb, path):
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
         "-video_size", f"{WIDTH}x{HEIGHT}", "-i", "-", "-frames:v", "1", path],
        input=rgb, check=True, timeout=GUARD)


def screenshot_when_drawn(display, yuv_path, path):
    """Grabs the screen until it shows a frame of the picture (or the guard
    ends), saves the last grab as PNG; (frame, PSNR) of it."""
    frames = luma_samples_of_frames(yuv_path)
    deadline = time.monotonic() + GUARD
    rgb, match = None, (0, 0.0)
    while time.monotonic() < deadline:
        grabbed = grab_screen(display)
        if grabbed is not None:
            rgb = grabbed
            match = best_match(luma_samples_of_screen(rgb), frames)
            if match[1] >= 30:
                break
        time.sleep(0.2)
    if rgb is not None:
        save_png(rgb, path)
    return rgb is not None, match


# ---- the demo -------------------------------------------------------------

def run(args, stages, work):
    build = os.path.abspath(args.build)
    bin_dir = f"{build}/bin"
    out = f"{build}/demo"
    os.makedirs(out, exist_ok=True)

    say("demo: making the test picture and sound")
    run_tool(stages, [f"{bin_dir}/video_fixture", "--out", work, "--bands", "1",
                      "--frames", str(FRAMES)])
    run_tool(stages, [f"{bin_dir}/celt_tone", "--out", f"{work}/tone.pkt", "--rate", "48000",
                      "--frame", "480", "--frequency", "440", "--amplitude", "0.3",
                      "--seconds", "5"])

    # A throw-away account with a random password, never printed: the
    # launcher registers it as it does the tests' accounts, the desktop
    # server reads it from its environment, the viewer gets it enciphered.
    password = secrets.token_urlsafe(18)
    prosody = stages.start(
        "prosody",
        lambda: Child([sys.executable, f"{ROOT}/tools/xmpp_peers/prosody_peer.py",
                       "--dir", f"{work}/prosody", "--domain", DOMAIN,
                       "--account", f"demo:{password}"],
                      dict(os.environ), f"{work}/prosody_peer.txt"),
        lambda child: child.stop(signum=signal.SIGTERM))
    ready = prosody.wait_for(lambda line: line.startswith("ready "))
    if ready is None:
        raise DemoFailed("prosody did not start (see tools/xmpp_peers/prosody_peer.py)")
    ready = ready[1]
    say(f"demo: prosody for {DOMAIN} on 127.0.0.1: XMPP port {field(ready, 'c2s')}, "
        f"direct TLS {field(ready, 'direct_tls')}, its own CA")

    env = dict(os.environ)
    headless = not display_reachable()
    if headless:
        display = stages.start("Xvfb", Xvfb, Xvfb.stop).display()
        if not display:
            raise DemoFailed("Xvfb did not start")
        env["DISPLAY"] = display
        say(f"demo: no display here; the viewer draws under Xvfb on {display}")

    # Both programs: the cloud service is the prosody on 127.0.0.1 (an
    # account of another domain than the maker's logs in at the public talk
    # server), every other host of theirs is 127.0.0.1 too, and the call's
    # transport gathers loopback candidates alone.
    env.update({
        "VEXA_XMPP_PUBLIC_TALK_SERVER": "127.0.0.1",
        "VEXA_XMPP_PUBLIC_TALK_SERVER_ALT": "127.0.0.1",
        "VEXA_CLOUD_ACCOUNT_DOMAIN": "zedid.test",
        "VEXA_CLOUD_XMPP_PORT": field(ready, "c2s"),
        "VEXA_CLOUD_XMPP_TLS_PORT": field(ready, "direct_tls"),
        "VEXA_TLS_CA_FILE": field(ready, "ca"),
        "VEXA_CLOUD_BRIDGE_HOST_1": "127.0.0.1",
        "VEXA_CLOUD_BRIDGE_HOST_2": "127.0.0.1",
        "VEXA_CLOUD_TCP_STUN_HOST_1": "127.0.0.1",
        "VEXA_CLOUD_TCP_STUN_HOST_2": "127.0.0.1",
        "VEXA_P2P_STUN_HOST": "127.0.0.1",
        "VEXA_P2P_RELAY_HOST": "127.0.0.1",
        "VEXA_P2P_ALLOW_LOOPBACK": "1",
        "VEXA_P2P_LOOPBACK_ONLY": "1",
        # No gateway discovery, and no port-mapping program or result file
        # outside the demo's folder.
        "VEXA_SSDP_DISCOVERY": "0",
        "VEXA_CLOUD_UPNP_PROGRAM": f"{work}/no-port-mapping",
        "VEXA_CLOUD_NAT_LEVEL_FILE": f"{work}/nat/zelNatLevel.dat",
    })

    digest = hashlib.sha1(DESK_PASSWORD.encode()).hexdigest()
    desk_env = dict(env, VEXA_XMPP_PASSWORD=password, VEXA_CLOUD_UPNP_STOP_WAIT_MS="0",
                    **rtp_ports_env())

    def show_desk(line):
        # Its session events, without the one line per packet and ping, and
        # without the bytes of the authentication request.
        if not line.startswith(("video_sent ", "audio_sent ", "ack ", "cmd_ping_sent ",
                                "cmd sub=")):
            say("desktop server: " + " ".join(word for word in line.split()
                                              if not word.startswith("request=")))

    desk = stages.start(
        "desk_cloud_peer",
        lambda: Child([f"{bin_dir}/desk_cloud_peer", "--jid", DESK_JID,
                       "--computer-name", DESK_NAME, "--no-address", "--desk-session",
                       "--digest", digest, "--caps", "0x10", "--cloud-flags", "0x08",
                       "--resolution", f"{WIDTH}x{HEIGHT}",
                       "--video-packets", f"{work}/band0.pkt", "--loop",
                       "--audio-rate", "48000", "--audio-bits", "16", "--audio-frame", "480",
                       "--audio-packets", f"{work}/tone.pkt", "--audio-interval-ms", "10",
                       "--cmd-ping-ms", "1000"],
                      desk_env, f"{out}/cloud_desk.log",
                      show=show_desk,
                      stdin=True),
        lambda child: child.stop("quit"))
    if desk.wait_for(lambda line: line.startswith("logged-in jid=")) is None:
        raise DemoFailed(f"desk_cloud_peer did not log in (see {out}/cloud_desk.log)")

    # The viewer appends to its log: this run's alone.
    if os.path.exists(f"{out}/cloud_viewer.log"):
        os.remove(f"{out}/cloud_viewer.log")
    # Without a display there is no sound card either: the sound goes to a
    # file.
    viewer_env = dict(env, VEXA_LOG=f"{out}/cloud_viewer.log", SDL_VIDEODRIVER="x11",
                      **rtp_ports_env())
    if headless:
        viewer_env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=f"{work}/sound.raw")
    viewer = stages.start(
        "vexa_viewer",
        lambda: Child([f"{bin_dir}/vexa_viewer"], viewer_env, f"{work}/callbacks.txt",
                      show=lambda line: say(f"viewer callback: {line}"), stdin=True),
        lambda child: (say("demo: UI -> quit"), child.stop(ui_call("quit"))))

    say(f"demo: UI -> internet_login {ACCOUNT} (the password enciphered as the UI does)")
    suffix = os.environ.get("VEXA_CLOUD_KEY_SUFFIX") or "vexa-key-suffix!"
    viewer.send(ui_call("internet_login", ACCOUNT, ui_encipher(ACCOUNT, password, suffix)))
    logged = viewer.wait_for(is_callback(
        "internet_login_cb", lambda p: p[:1] in (["INTERNET_LOGGED"], ["INTERNET_ERROR"])))
    if logged is None or "INTERNET_LOGGED" not in logged[1]:
        raise DemoFailed(f"the viewer did not log in (see {out}/cloud_viewer.log)")

    # The desktop server online: the record the UI starts the session with
    # (the roster can come before the login's last state).
    online = viewer.wait_for(is_callback(
        "internet_update_roster_cb", lambda p: len(p) >= 13 and p[8] == DESK_JID and p[9] == "5"))
    if online is None:
        raise DemoFailed("the desktop server did not come online in the viewer's roster")
    record = callback(online[1])[1]
    names = ["name", "addr", "port", "vport", "aport", "uid", "mac", "netdevtype", "jid",
             "sid", "has_uid", "jingle_type", "is_upnp"]
    say("demo: roster record: " + ", ".join(f"{n}={v!r}" for n, v in zip(names, record)))

    # "start" for a cloud record: its address and ports (none here), the
    # password digest, 1024 x 768 landscape, its address, presence and
    # whether it lists local addresses.
    say(f"demo: UI -> start {record[8]} (the roster record; log in {out}/cloud_viewer.log)")
    viewer.send(ui_call("start", record[1], digest, record[2], record[3], record[4], "1", "1",
                        record[8], record[9], record[12]))
    result = viewer.wait_for(is_callback("connect_ret_cb"), timeout=CONNECT_GUARD)
    if result is None or callback(result[1])[1][:1] != ["CONNECT_AUTH_ACCEPT"]:
        raise DemoFailed(f"the session did not start (see {out}/cloud_viewer.log and "
                         f"{out}/cloud_desk.log)")
    drawn = viewer.wait_for(is_callback("start_stream"), start=result[0])
    if drawn is None:
        raise DemoFailed("the viewer drew no picture")

    if headless:
        # Once the picture has moved on for two seconds.
        sent = desk.wait_for(lambda line: line.startswith("video_sent ")
                             and int(field(line, "index")) >= 60)
        if sent is None:
            raise DemoFailed("the desktop server stopped sending its picture")
        shot = f"{out}/cloud_screenshot.png"
        saved, (frame, psnr) = screenshot_when_drawn(env["DISPLAY"], f"{work}/band0.yuv", shot)
        if not saved:
            raise DemoFailed("could not take a screenshot")
        if psnr < 30:
            raise DemoFailed(f"the window did not show the desktop server's picture within "
                             f"{GUARD} s (closest frame {frame}, {psnr:.1f} dB): {shot}")
        say(f"demo: screenshot of the viewer saved to {shot} "
            f"(frame {frame} of the picture, {psnr:.1f} dB)")

    if args.seconds == 0:
        say("demo: running until Ctrl-C")
    end = time.monotonic() + args.seconds
    while viewer.proc.poll() is None and (args.seconds == 0 or time.monotonic() < end):
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=int, default=30)
    args = parser.parse_args()

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    stages = Stages()
    status = 0
    try:
        work = stages.start("the temporary folder",
                            lambda: tempfile.mkdtemp(prefix="vexa-cloud-demo."),
                            lambda path: shutil.rmtree(path, ignore_errors=True))
        run(args, stages, work)
    except Interrupted:
        status = 130
    except (DemoFailed, subprocess.SubprocessError, OSError) as e:
        say(f"demo: {e}", err=True)
        status = 1
    finally:
        # Stopping is bounded; a second Ctrl-C does not cut it short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        stages.stop_all()
        say("demo: stopped")
    return status


if __name__ == "__main__":
    sys.exit(main())
