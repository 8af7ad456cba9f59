"""The real t55t65-tango on loopback, for the end-to-end tests.

The server runs with a file database (devices and their properties, no
database server) and the bus monitor on, on a free port of 127.0.0.1;
clients reach its devices with #dbase=no. Every test ends what it started.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# This client names every device in full (#dbase=no); the caller's database
# is none of its business.
for _name in [n for n in os.environ if n.startswith("TANGO")]:
    del os.environ[_name]

try:
    import tango
except ImportError as missing:  # python3-tango serves /usr/bin/python3
    print(f"skipped: no Tango client for {sys.executable}: {missing}")
    sys.exit(77)

SERVER = os.environ.get("T55_TANGO_SERVER", "")
# Generous limits: the server may be built with the sanitizers and share a
# small machine with a whole test run. A test waits on what it looks for and
# takes no longer than that; only a fault runs into these.
START_LIMIT_S = 60.0
CALL_LIMIT_MS = 15000  # one client call
END_LIMIT_S = 60.0  # the server's own end (the leak check runs at its exit)
# How late a reaction of the server may come on a loaded machine (a jog's
# stop after its keep-alive, say) beyond the time it is due.
LATE_S = 1.5

# A driver call in the trace: "12.003417 ibwrt(2, "X1\r\n", 4) ibsta=...".
_WRITE = re.compile(r'^(\d+\.\d+) ibwrt\(\d+, "((?:[^"\\]|\\.)*)", \d+\)')


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_process(process):
    """Ends `process` as a user would (SIGTERM), killed only when it hangs."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=END_LIMIT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def clean_environment():
    """The caller's environment without what would point Tango elsewhere."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TANGO")}
    env.pop("ORBendPoint", None)
    return env


class Server:
    """t55t65-tango INSTANCE -file=... with `devices`: name -> properties;
    or, given `tango_host`, with the database there, where the server and its
    devices are registered already; or, with `nodb`, -nodb -dlist with the
    devices' names (their properties all default)."""

    def __init__(self, devices, instance="test", monotonic=False, extra=(), tango_host=None,
                 nodb=False):
        if not SERVER:
            raise RuntimeError("T55_TANGO_SERVER names no server program")
        self.devices = devices
        self.instance = instance
        self.monotonic = monotonic
        self.extra = list(extra)
        self.folder = tempfile.TemporaryDirectory(prefix="t55-tango-")
        self.trace_path = os.path.join(self.folder.name, "trace.log")
        self.log_path = os.path.join(self.folder.name, "server.log")
        self.process = None
        self.port = None
        self.tango_host = tango_host
        self.nodb = nodb

    def database_text(self):
        lines = [f"t55t65-tango/{self.instance}/DEVICE/T55T65Axis: " + ", ".join(self.devices)]
        for name, properties in self.devices.items():
            # The simulated bus unless a device says otherwise; None leaves a
            # property out.
            for key, value in {"Bus": "simulate", **properties}.items():
                if value is not None:
                    lines.append(f'{name}->{key}: "{value}"')
        return "\n".join(lines) + "\n"

    def start(self):
        env = clean_environment()
        if self.tango_host:
            env["TANGO_HOST"] = self.tango_host
            database = []
        elif self.nodb:
            database = ["-nodb", "-dlist", ",".join(self.devices)]
        else:
            path = os.path.join(self.folder.name, "devices.db")
            with open(path, "w") as f:
                f.write(self.database_text())
            database = [f"-file={path}"]
        for attempt in range(3):
            self.port = free_port()
            command = [SERVER, self.instance] + database + [
                "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}",
                "--trace", self.trace_path] + self.extra
            if self.monotonic:
                command.append("--trace-monotonic")
            log = open(self.log_path, "w")
            self.process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, env=env,
                                            cwd=self.folder.name)
            log.close()
            if self._wait_ready():
                return self
            self._end_process()
        raise RuntimeError("t55t65-tango did not start:\n" + self.log())

    def _wait_ready(self):
        # The devices are exported one by one: ready when all answer.
        deadline = time.monotonic() + START_LIMIT_S
        waiting = list(self.devices)
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                self.proxy(waiting[0]).ping()
                waiting.pop(0)
                if not waiting:
                    return True
            except tango.DevFailed:
                time.sleep(0.05)
        return False

    def proxy(self, name):
        if self.tango_host:
            d = tango.DeviceProxy(f"tango://{self.tango_host}/{name}")
        else:
            d = tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/{name}#dbase=no")
        d.set_timeout_millis(CALL_LIMIT_MS)
        return d

    def admin(self):
        return self.proxy(f"dserver/t55t65-tango/{self.instance}")

    def log(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except OSError:
            return ""

    def writes(self):
        """The command lines written to the bus so far: (time, line without CR LF)."""
        result = []
        try:
            with open(self.trace_path) as f:
                for line in f:
                    m = _WRITE.match(line)
                    if m:
                        text = m.group(2).encode().decode("unicode_escape")
                        result.append((float(m.group(1)), text.rstrip("\r\n")))
        except OSError:
            pass
        return result

    def lines(self, since=0):
        """The command lines written to the bus, from the `since`th on."""
        return [line for _, line in self.writes()[since:]]

    def wrote(self, line, since=0):
        """`line` has been written to the bus since the `since`th write."""
        return line in self.lines(since)

    def trace(self):
        try:
            with open(self.trace_path) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def signal(self, number):
        self.process.send_signal(number)

    def wait_end(self, limit_s=END_LIMIT_S):
        try:
            return self.process.wait(timeout=limit_s)
        except subprocess.TimeoutExpired:
            return None

    def _end_process(self):
        if self.process is not None:
            end_process(self.process)

    def stop(self):
        self._end_process()
        self.folder.cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def wait_for(predicate, limit_s=10.0, step_s=0.02):
    """Polls `predicate` until it is true; its last value."""
    deadline = time.monotonic() + limit_s
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step_s)


def raises(test, call, reason, words=()):
    """`call` fails with a Tango error of `reason` whose description holds
    every one of `words`; that error."""
    with test.assertRaises(tango.DevFailed) as caught:
        call()
    error = caught.exception.args[0]
    test.assertEqual(error.reason, reason, error.desc)
    for w in words:
        test.assertIn(w, error.desc)
    return error


class Events:
    """Change (or `kind`) events of one attribute, collected from Tango's
    callback thread."""

    def __init__(self, proxy, attribute, kind=tango.EventType.CHANGE_EVENT):
        self.lock = threading.Lock()
        self.values = []  # (monotonic time, value)
        self.qualities = []  # each event's, in order
        self.errors = []
        self.proxy = proxy
        self.id = proxy.subscribe_event(attribute, kind, self)

    def push_event(self, event):
        with self.lock:
            if event.err:
                self.errors.append(event.errors)
            else:
                self.values.append((time.monotonic(), event.attr_value.value))
                self.qualities.append(event.attr_value.quality)

    def snapshot(self):
        with self.lock:
            return list(self.values)

    def qualities_seen(self):
        with self.lock:
            return list(self.qualities)

    def seen(self, value):
        return any(v == value for _, v in self.snapshot())

    def close(self):
        self.proxy.unsubscribe_event(self.id)
