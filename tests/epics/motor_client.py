"""A Channel Access client in a process of its own, for the end-to-end tests
that need one to die, to end with its server, or to run as another user.

    motor_client.py RECORD STEP...

Each step, in order; each prints one line when done:
    put FIELD VALUE    a put with completion to RECORD.FIELD ("put done")
    start FIELD VALUE  a put without waiting ("started")
    wait FIELD VALUE   until RECORD.FIELD reads VALUE ("FIELD is VALUE")
    rights FIELD       "rights FIELD read=0|1 write=0|1" as the server grants
    try FIELD VALUE    a put with completion, refused or not:
                       "tried: written" or "tried: refused: REASON"
    hold               waits until its standard input closes (or it is killed)
The environment is the caller's (ca_harness.ca_environment()). Exits 3 when
a step fails.
"""

import sys
import time

import epics

LIMIT_S = 30.0


def say(text):
    print(text, flush=True)


def value_of(text):
    try:
        return float(text)
    except ValueError:
        return text


def main(record, steps):
    channels = {}

    def pv(field):
        if field not in channels:
            channels[field] = epics.PV(f"{record}.{field}")
            if not channels[field].wait_for_connection(LIMIT_S):
                say(f"no connection to {record}.{field}")
                sys.exit(3)
        return channels[field]

    while steps:
        step = steps.pop(0)
        if step == "hold":
            say("holding")
            sys.stdin.read()
            continue
        field = steps.pop(0)
        if step == "rights":
            channel = pv(field)
            say(f"rights {field} read={int(channel.read_access)} write={int(channel.write_access)}")
            continue
        value = value_of(steps.pop(0))
        if step == "put":
            pv(field).put(value, wait=True, timeout=LIMIT_S)
            say("put done")
        elif step == "start":
            pv(field).put(value)
            say("started")
        elif step == "wait":
            deadline = time.monotonic() + LIMIT_S
            while pv(field).get(use_monitor=False) != value:
                if time.monotonic() > deadline:
                    say(f"{field} never read {value}")
                    sys.exit(3)
                time.sleep(0.02)
            say(f"{field} is {value}")
        elif step == "try":
            try:
                pv(field).put(value, wait=True, timeout=LIMIT_S)
                say("tried: written")
            except epics.ca.CASeverityException as refusal:
                say(f"tried: refused: {refusal}")
        else:
            say(f"no step {step}")
            sys.exit(3)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
