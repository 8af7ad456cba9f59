#!/usr/bin/python3
"""Figures of t55t65-ca on the simulated bus, measured end to end through the
reference client library (pyepics) on loopback. Run by hand, not asserted:

    /usr/bin/python3 bench/ca_bench.py build/epics/t55t65-ca [CLIENTS]

- STOP: from the client's put of STOP (1) to the stop command's write on the
  bus (the server's bus monitor stamps it on the monotonic clock, as the
  client), median of 30 during moves.
- Monitors: how many RRBV updates a second while the axis moves, and from
  the bus reply that carried a position to the client's callback with it.
- CLIENTS client processes (100) each connecting 40 channels at once: the
  time until every channel of every client is connected, and the server's
  processor share at rest with them connected (and with none).
"""

import os
import re
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "epics"))

import motor_rig  # noqa: E402
from cpu_share import share  # noqa: E402

if len(sys.argv) < 2:
    sys.exit(__doc__)
motor_rig.PROGRAM = os.path.abspath(sys.argv[1])
CLIENTS = int(sys.argv[2]) if len(sys.argv) > 2 else 100
CHANNELS = 40
ENV, epics = motor_rig.rig_environment()

# One pulse a user unit: RRBV is the position the controller replies.
MOTORS = """\
[BENCH:m1]
bus = simulate
axis = 1
hlm = 1000000
llm = -1000000
"""
_REPLY = re.compile(r'^(\d+\.\d+) ibrd\(\d+, \d+\) "(-?\d+)\\r\\n"')

# A client process: connects CHANNELS channels of the record once told to,
# says when all are, then waits to be ended.
CLIENT = r"""
import sys, time, epics
names = sys.argv[1:]
print("ready", flush=True)
sys.stdin.readline()
pvs = [epics.PV(name, auto_monitor=False) for name in names]
deadline = time.monotonic() + 60
while not all(pv.connected for pv in pvs):
    if time.monotonic() > deadline:
        print("timeout", flush=True)
        sys.exit(1)
    epics.ca.poll(0.001)
print(f"connected {time.monotonic():.6f}", flush=True)
sys.stdin.readline()
"""


def stop_latency(rig, motor, trials=30):
    stop = epics.PV("BENCH:m1.STOP")
    stop.wait_for_connection()
    times = []
    for trial in range(trials):
        target = motor.get("RBV") + (100000 if trial % 2 == 0 else -100000)
        motor.put("VAL", target)
        motor_rig.wait_until(lambda: motor.get("MOVN") == 1, "the move under way")
        time.sleep(0.05)
        mark = rig.mark()
        sent = time.monotonic()
        stop.put(1)
        rig.wait_for_write("E", after=mark)
        line = next(l for l in rig.trace()[mark:] if 'ibwrt(' in l and '"E\\r\\n"' in l)
        times.append(float(line.split()[0]) - sent)
        motor_rig.wait_until(lambda: motor.get("DMOV") == 1, "the stop ended")
    return times


def monitor_latency(rig, motor, pulses=5000):
    events = []
    rrbv = epics.PV("BENCH:m1.RRBV", callback=lambda value=None, **kw:
                    events.append((time.monotonic(), int(value))))
    rrbv.wait_for_connection()
    motor_rig.wait_until(lambda: events, "the first monitor")
    events.clear()
    start = rrbv.get()
    began = time.monotonic()
    motor.put("VAL", start + pulses, wait=True, timeout=60)
    ended = time.monotonic()
    replies = []
    for line in rig.trace():
        found = _REPLY.match(line)
        if found:
            replies.append((float(found.group(1)), int(found.group(2))))
    latencies = []
    for at, value in events:
        before = [t for t, v in replies if v == value and t <= at]
        if before:
            latencies.append(at - before[-1])
    moving = [e for e in events if began <= e[0] <= ended]
    rrbv.clear_callbacks()
    return latencies, len(moving) / (ended - began)


def many_clients(rig, count):
    fields = ["VAL", "DVAL", "RVAL", "RBV", "DRBV", "RRBV", "DMOV", "MOVN", "STOP", "SPMG",
              "VELO", "VBAS", "ACCL", "JVEL", "BDST", "HLM", "LLM", "DHLM", "DLLM", "LVIO",
              "HLS", "LLS", "HOMF", "HOMR", "JOGF", "JOGR", "TWV", "TWF", "TWR", "RLV",
              "MRES", "EGU", "PREC", "DESC", "OFF", "DIR", "FOFF", "VOF", "FOF", "MSTA"]
    names = [f"BENCH:m1.{field}" for field in fields[:CHANNELS]]
    clients = [subprocess.Popen([sys.executable, "-c", CLIENT, *names], env=ENV,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
               for _ in range(count)]
    try:
        for client in clients:
            assert client.stdout.readline().strip() == "ready"
        go = time.monotonic()
        for client in clients:
            client.stdin.write("\n")
            client.stdin.flush()
        done = []
        for client in clients:
            answer = client.stdout.readline().split()
            assert answer and answer[0] == "connected", answer
            done.append(float(answer[1]))
        connect_time = max(done) - go
        time.sleep(1)
        rest = share(rig.server.process.pid, 10)
        return connect_time, rest
    finally:
        for client in clients:
            try:
                client.stdin.write("\n")
                client.stdin.close()
            except OSError:
                pass
        for client in clients:
            try:
                client.wait(timeout=30)
            except subprocess.TimeoutExpired:
                client.kill()
                client.wait()


def main():
    with motor_rig.MotorRig(ENV, MOTORS, arguments=["--trace-monotonic"]) as rig:
        motor = epics.Motor("BENCH:m1")
        idle = share(rig.server.process.pid, 10)
        stops = stop_latency(rig, motor)
        latencies, rate = monitor_latency(rig, motor)
        connect_time, rest = many_clients(rig, CLIENTS)
    stops_ms = sorted(1000 * s for s in stops)
    lat_ms = sorted(1000 * s for s in latencies)
    print(f"STOP put to E on the bus: median {statistics.median(stops_ms):.2f} ms "
          f"(single stops {stops_ms[0]:.2f} to {stops_ms[-1]:.2f} ms, {len(stops_ms)})")
    print(f"RRBV monitors a second while moving: {rate:.1f}")
    print(f"bus reply to the client's callback: median {statistics.median(lat_ms):.2f} ms, "
          f"90 % within {lat_ms[int(0.9 * (len(lat_ms) - 1))]:.2f} ms ({len(lat_ms)} updates)")
    print(f"{CLIENTS} clients x {CHANNELS} channels: all connected in {connect_time:.3f} s")
    print(f"server's processor share at rest: {100 * idle:.2f} % of one core without clients, "
          f"{100 * rest:.2f} % with the {CLIENTS} clients connected")


if __name__ == "__main__":
    main()
