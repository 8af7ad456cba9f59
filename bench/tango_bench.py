#!/usr/bin/python3
"""Figures of t55t65-tango on the simulated bus, measured end to end with the
real Python client on loopback. Run by hand, not asserted:

    /usr/bin/python3 bench/tango_bench.py build/server/t55t65-tango

- Stop: from the client's Stop call to the stop command's write on the bus
  (the server's bus monitor stamps it on the monotonic clock, as the client).
- Position events: how many a second while an axis moves, and from the bus
  reply that carried a position to the client's callback with it; with one
  client, then with 50 client processes subscribed to the same axis.
- The server's processor share at rest and while the axis moves.
"""

import os
import re
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))

import tango  # noqa: E402

from cpu_share import share  # noqa: E402
from tango_server import Server, wait_for  # noqa: E402

AXIS = "t55/axis/1"
MOVE_PULSES = 5000  # five seconds at the default 1000 pulses a second
CLIENTS = 50
_REPLY = re.compile(r'^(\d+\.\d+) ibrd\(\d+, \d+\) "(-?\d+)\\r\\n"')


def client(url, out_path, seconds):
    """One subscriber: writes 'time value' for every Position event."""
    d = tango.DeviceProxy(url)
    lines = []
    d.subscribe_event("Position", tango.EventType.CHANGE_EVENT,
                      lambda e: lines.append(f"{time.monotonic():.6f} {e.attr_value.value}")
                      if not e.err else None)
    print("subscribed", flush=True)
    time.sleep(seconds)
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


def replies(server):
    """(time, position) of every position reply read from the bus."""
    result = []
    for line in server.trace():
        m = _REPLY.match(line)
        if m:
            result.append((float(m.group(1)), int(m.group(2))))
    return result


def latencies(events, bus_replies):
    """For each event, the time since the latest bus reply with its value."""
    out = []
    for t, value in events:
        before = [rt for rt, v in bus_replies if v == value and rt <= t]
        if before:
            out.append(t - before[-1])
    return out


def stop_latency(server, d, trials=30):
    figures = []
    for _ in range(trials):
        d.JogPlus()
        wait_for(lambda: d.state() == tango.DevState.MOVING, 3)
        time.sleep(0.1)
        t0 = time.monotonic()
        d.Stop()
        wait_for(lambda: any(line == "E" and t >= t0 for t, line in server.writes()), 2, 0.005)
        stops = [t for t, line in server.writes() if line == "E" and t >= t0]
        if stops:
            figures.append(stops[0] - t0)
        wait_for(lambda: d.state() == tango.DevState.ON, 5)
    return figures


def moving_events(server, d, subscribers):
    """Moves the axis with `subscribers` client processes subscribed."""
    url = f"tango://127.0.0.1:{server.port}/{AXIS}#dbase=no"
    seconds = MOVE_PULSES / 1000.0 + 4
    procs, paths = [], []
    for i in range(subscribers):
        path = os.path.join(server.folder.name, f"client{i}.txt")
        paths.append(path)
        procs.append(subprocess.Popen([sys.executable, __file__, "--client", url, path,
                                       str(seconds)], stdout=subprocess.PIPE, text=True))
    for p in procs:
        p.stdout.readline()
    start = time.monotonic()
    d.MoveRelative(MOVE_PULSES)
    wait_for(lambda: d.state() == tango.DevState.MOVING, 3)
    moving_from = time.monotonic()
    cpu = share(server.process.pid, 2.0)
    wait_for(lambda: d.state() == tango.DevState.ON, 20)
    moving_to = time.monotonic()
    for p in procs:
        p.wait()
    bus = replies(server)
    rates, delays = [], []
    for path in paths:
        events = []
        with open(path) as f:
            for line in f:
                if line.strip():
                    t, v = line.split()
                    events.append((float(t), int(float(v))))
        during = [e for e in events if moving_from <= e[0] <= moving_to]
        rates.append(len(during) / (moving_to - moving_from))
        delays += latencies([e for e in events if e[0] >= start], bus)
    return rates, delays, cpu


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--client":
        client(sys.argv[2], sys.argv[3], float(sys.argv[4]))
        return
    os.environ["T55_TANGO_SERVER"] = os.path.abspath(sys.argv[1])
    import tango_server
    tango_server.SERVER = os.environ["T55_TANGO_SERVER"]
    with Server({AXIS: {"Axis": 1}}, monotonic=True) as server:
        d = server.proxy(AXIS)
        wait_for(lambda: d.state() == tango.DevState.ON)
        time.sleep(1)
        rest = share(server.process.pid, 5.0)
        stops = stop_latency(server, d)
        print(f"Stop to the stop command on the bus: median {statistics.median(stops) * 1e3:.2f} ms"
              f" (min {min(stops) * 1e3:.2f}, max {max(stops) * 1e3:.2f}, {len(stops)} stops)")
        for n in (1, CLIENTS):
            rates, delays, cpu = moving_events(server, d, n)
            print(f"{n} client(s): Position events {statistics.median(rates):.1f}/s while moving"
                  f" (lowest client {min(rates):.1f}/s); bus reply to callback median"
                  f" {statistics.median(delays) * 1e3:.2f} ms (90th percentile"
                  f" {statistics.quantiles(delays, n=10)[-1] * 1e3:.2f} ms);"
                  f" server processor share while moving {cpu * 100:.1f} %")
        print(f"Server processor share at rest: {rest * 100:.2f} %")


if __name__ == "__main__":
    main()
