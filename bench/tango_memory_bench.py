#!/usr/bin/python3
"""Memory of t55t65-tango over many moves, end to end with the real Python
client on loopback, on the simulated bus. Run by hand, not asserted:

    /usr/bin/python3 bench/tango_memory_bench.py build/server/t55t65-tango [MOVES]

Makes MOVES (default 10000) step moves of one pulse, there and back, each
waited for until the axis is ON again, and reports the server's resident
memory after a warm-up of 1000 moves, after each fifth of the moves and at
the end, and the growth per move. The server pushes its change events all the while.
"""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))

import tango  # noqa: E402

import tango_server  # noqa: E402
from tango_server import Server, wait_for  # noqa: E402

WARM_UP = 1000


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tango_server.SERVER = os.path.abspath(sys.argv[1])
    moves = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    with Server({"t55/axis/1": {}}) as server:
        d = server.proxy("t55/axis/1")
        wait_for(lambda: d.state() == tango.DevState.ON, 60)
        warm = 0
        began = time.monotonic()
        marks = []
        for i in range(WARM_UP + moves):
            if i == WARM_UP:
                warm = resident_kb(server.process.pid)
                began = time.monotonic()
            if i > WARM_UP and (i - WARM_UP) % max(1, moves // 5) == 0:
                marks.append(f"{i - WARM_UP}: {resident_kb(server.process.pid)} kB")
            d.MoveRelative(1 if i % 2 == 0 else -1)
            while d.state() != tango.DevState.ON:
                time.sleep(0.001)
        end = resident_kb(server.process.pid)
        took = time.monotonic() - began
    print("resident after the warm-up and", ", ".join(marks))
    print(f"{moves} moves in {took:.1f} s; resident {warm} kB -> {end} kB: "
          f"{(end - warm) * 1024 / moves:.1f} bytes a move")
    return 0


if __name__ == "__main__":
    sys.exit(main())
