#!/usr/bin/python3
"""A desktop server's presence for the cloud tests: an XMPP client (slixmpp)
that logs in as one resource of an account over STARTTLS on 127.0.0.1 and
publishes the product's presence with its capabilities element (the
computer name in "ver", the feature words in "ext").

Usage:
  desk_presence_peer.py --port PORT --jid USER@DOMAIN/RESOURCE --password PW
                        --ca CA_FILE [--computer-name NAME] [--ext share-v1]
                        [--offline]

With --offline it logs in without announcing itself until told. It prints
one line per thing it sees:
  online                      (the own presence went out)
  offline                     (the unavailable presence went out)
  presence from=<jid> type=<type or available> ver=<caps ver> node=<caps node>
  directed to=<jid>
  closed
and takes one command per line on standard input:
  online | offline | directed <full JID> | quit
"""
import argparse
import asyncio
import logging
import sys
import xml.etree.ElementTree as ET

logging.disable(logging.CRITICAL)  # before slixmpp's import-time notes
import slixmpp  # noqa: E402

CAPS = "{http://jabber.org/protocol/caps}c"


def say(line):
    print(line, flush=True)


class DeskPeer(slixmpp.ClientXMPP):
    def __init__(self, args):
        super().__init__(args.jid, args.password)
        self.args = args
        self.closed = False
        self.ssl_context.load_verify_locations(cafile=args.ca)
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("presence", self.on_presence)
        self.add_event_handler("disconnected", self.on_disconnected)

    async def get_dns_records(self, domain, port=None):
        # The server is given by address on loopback: nothing is looked up
        # (slixmpp would otherwise ask the resolver for an empty name).
        host, port = self.address
        return [(host, host, port)]

    def caps_presence(self, to=None):
        presence = self.Presence()
        if to:
            presence["to"] = to
        caps = ET.Element(CAPS, {"node": self.args.node,
                                 "ver": self.args.computer_name,
                                 "ext": self.args.ext})
        presence.xml.append(caps)
        return presence

    async def on_start(self, event):
        asyncio.get_event_loop().add_reader(sys.stdin.fileno(), self.on_command)
        if not self.args.offline:
            self.caps_presence().send()
            say("online")

    def on_command(self):
        line = sys.stdin.readline()
        if not line:
            self.disconnect()
            return
        words = line.split()
        if not words:
            return
        if words[0] == "online":
            self.caps_presence().send()
            say("online")
        elif words[0] == "offline":
            self.send_presence(ptype="unavailable")
            say("offline")
        elif words[0] == "directed" and len(words) > 1:
            self.caps_presence(words[1]).send()
            say("directed to=" + words[1])
        elif words[0] == "quit":
            self.disconnect()

    def on_presence(self, presence):
        caps = presence.xml.find(CAPS)
        ver = caps.get("ver", "") if caps is not None else ""
        node = caps.get("node", "") if caps is not None else ""
        kind = presence["type"] or "available"
        say(f"presence from={presence['from']} type={kind} ver={ver} node={node}")

    def on_disconnected(self, event):
        if not self.closed:
            self.closed = True
            say("closed")
        asyncio.get_event_loop().stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--jid", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--computer-name", default="DESK")
    parser.add_argument("--ext", default="share-v1")
    parser.add_argument("--node",
                        default="http://www.google.com/xmpp/client/caps")
    parser.add_argument("--offline", action="store_true")
    args = parser.parse_args()
    peer = DeskPeer(args)
    peer.connect(address=("127.0.0.1", args.port), force_starttls=True)
    try:
        asyncio.get_event_loop().run_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
