#!/usr/bin/python3
"""Figures of t55t65-tango when its link freezes mid-move, measured end to end
with the real Python client on loopback. Run by hand, not asserted:

    /usr/bin/python3 bench/tango_outage_bench.py build [RUNS]

(`build` is the build tree: its server and simulated gateway and adapter
programs are used.) For the simulated LAN/GPIB gateway and TCP "++"
adapter in turn, RUNS times (5 unless given): a move, the program frozen
(SIGSTOP) 0.3 s, then

- Stop: the client's Stop call until it returns (with StopNotDelivered);
- FAULT: from the Stop call until the device reads FAULT;
- thaw to E: from SIGCONT to the stop command's successful write on the bus
  (the server's bus monitor stamps it on the monotonic clock, as the client).
"""

import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))
# The programs of the build tree; the test helpers read them as they load.
if len(sys.argv) > 1:
    for variable, program in (("T55_TANGO_SERVER", "server/t55t65-tango"),
                              ("T55_SIM_GATEWAY", "sim/t55t65-sim-gateway"),
                              ("T55_SIM_ADAPTER", "sim/t55t65-sim-adapter")):
        os.environ[variable] = os.path.abspath(os.path.join(sys.argv[1], program))

import tango  # noqa: E402

from outage_test import ON_LINK, Simulator, successful_writes  # noqa: E402
from tango_server import Server, wait_for  # noqa: E402


def measure(kind, runs):
    simulator = Simulator(kind)
    server = Server({ON_LINK: {"Bus": simulator.bus(), "Axis": 1}}, monotonic=True).start()
    d = server.proxy(ON_LINK)
    figures = {"Stop": [], "FAULT": [], "thaw to E": []}
    try:
        for run in range(runs):
            wait_for(lambda: d.state() == tango.DevState.ON, 30)
            d.MoveRelative(3000 if run % 2 == 0 else -3000)
            wait_for(lambda: d.state() == tango.DevState.MOVING)
            time.sleep(0.2)
            simulator.freeze()
            time.sleep(0.3)
            asked = time.monotonic()
            verdict = "delivered"
            try:
                d.Stop()
            except tango.DevFailed as e:
                verdict = e.args[0].reason
            figures["Stop"].append(time.monotonic() - asked)
            wait_for(lambda: d.state() == tango.DevState.FAULT, 30)
            figures["FAULT"].append(time.monotonic() - asked)
            time.sleep(0.5)
            simulator.thaw()
            thawed = time.monotonic()
            wait_for(lambda: successful_writes(server, thawed), 30)
            stamp, line = successful_writes(server, thawed)[0]
            figures["thaw to E"].append(stamp - thawed)
            print(f"{kind} run {run + 1}: Stop -> {verdict} in {figures['Stop'][-1] * 1e3:.0f} ms, "
                  f"FAULT after {figures['FAULT'][-1]:.2f} s, first write after the thaw "
                  f"{line!r} after {figures['thaw to E'][-1] * 1e3:.0f} ms", flush=True)
            wait_for(lambda: d.state() == tango.DevState.ON, 30)
    finally:
        simulator.thaw()
        server.stop()
        simulator.end()
    for name, values in figures.items():
        print(f"{kind}: {name}: median {statistics.median(values) * 1e3:.0f} ms, "
              f"{min(values) * 1e3:.0f} to {max(values) * 1e3:.0f} ms")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    for kind in ("gateway", "adapter"):
        measure(kind, runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
