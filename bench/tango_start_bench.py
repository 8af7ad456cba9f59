#!/usr/bin/python3
"""How long t55t65-tango takes to start, and its devices' Init, beside
controllers that do not answer. Run by hand, not asserted:

    /usr/bin/python3 bench/tango_start_bench.py build/server/t55t65-tango

Two devices are on VXI-11 URLs whose ports (of this script, on loopback) take
connections and never reply, one on the simulated bus. Reported: the time
from the server's start until the simulated bus's device is ON, and the
time of an Init of each kind of device.
"""

import os
import socket
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))

import tango  # noqa: E402

import tango_server  # noqa: E402
from tango_server import Server, wait_for  # noqa: E402

SOUND = "t55/axis/1"


def timed(call):
    began = time.monotonic()
    call()
    return time.monotonic() - began


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tango_server.SERVER = os.path.abspath(sys.argv[1])
    holes = []
    devices = {SOUND: {"Axis": 1}}
    for i in range(2):
        hole = socket.socket()
        hole.bind(("127.0.0.1", 0))
        hole.listen(8)  # takes connections, never reads or replies
        holes.append(hole)
        devices[f"t55/silent/{i}"] = {"Bus": f"vxi11://127.0.0.1:{hole.getsockname()[1]}/gpib0"}
    server = Server(devices)
    began = time.monotonic()
    server.start()
    try:
        sound = server.proxy(SOUND)
        wait_for(lambda: sound.state() == tango.DevState.ON, 60)
        print(f"start until {SOUND} is ON: {time.monotonic() - began:.2f} s")
        for name in ("t55/silent/0", SOUND):
            d = server.proxy(name)
            took = timed(lambda d=d: d.command_inout("Init"))
            print(f"Init of {name}: {took:.2f} s, then {d.state()}: {d.status()!r}")
    finally:
        server.stop()
        for hole in holes:
            hole.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
