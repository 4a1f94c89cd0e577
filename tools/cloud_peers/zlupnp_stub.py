#!/usr/bin/python3
"""A stand-in for the port-mapping program zlupnp, for the server mode's
tests. It maps nothing: it records how it was run and answers as told by
its environment.

Every run appends one line to the file named by VEXA_ZLUPNP_STUB_LOG:
  run cwd=<working folder> argv=<arguments after the program, as a JSON list>

  VEXA_ZLUPNP_STUB_LEVELS  with -b (the NAT-level run): this text becomes
                           zelNatLevel.dat in the working folder
                           (unset or empty: the file is left as it is)
  VEXA_ZLUPNP_STUB_EXIT    exit status (0)
  VEXA_ZLUPNP_STUB_SLEEP_MS  pause before exiting (0)
  VEXA_ZLUPNP_STUB_MAP_SLEEP_MS  pause before exiting, mapping runs (-a) only
"""
import json
import os
import sys
import time


def main():
    log = os.environ.get("VEXA_ZLUPNP_STUB_LOG", "")
    if log:
        with open(log, "a") as out:
            out.write("run cwd=%s argv=%s\n" % (os.getcwd(), json.dumps(sys.argv[1:])))
    levels = os.environ.get("VEXA_ZLUPNP_STUB_LEVELS")
    if "-b" in sys.argv[1:] and levels:
        with open("zelNatLevel.dat", "w") as out:
            out.write(levels)
    pause = int(os.environ.get("VEXA_ZLUPNP_STUB_SLEEP_MS", "0") or 0)
    if "-a" in sys.argv[1:]:
        pause += int(os.environ.get("VEXA_ZLUPNP_STUB_MAP_SLEEP_MS", "0") or 0)
    if pause > 0:
        time.sleep(pause / 1000.0)
    return int(os.environ.get("VEXA_ZLUPNP_STUB_EXIT", "0") or 0)


if __name__ == "__main__":
    sys.exit(main())
