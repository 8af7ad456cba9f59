"""t55t65-ca on loopback for the end-to-end tests through pyepics.

`MotorRig` writes a motor file, starts the program (T55_CA_PROGRAM) on it
with a trace of every driver call, in the Channel Access environment that
ca_harness.ca_environment() makes, and ends it. Import it before pyepics:
`rig_environment()` sets the client's environment, which the client library
reads once.

Every wait is on a condition with a generous limit; none sleeps a fixed time.
"""

import os
import pwd
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ca"))

import ca_harness  # noqa: E402

PROGRAM = os.environ.get("T55_CA_PROGRAM", "")
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "motor_client.py")
WAIT_LIMIT_S = ca_harness.WAIT_LIMIT_S

# The sample stage: two axes of the simulated controller at board 0,
# address 7, one millimetre in a thousand pulses; axis 2 counts the other
# way. LAB:gone is a controller address with nothing there.
TWO_AXES = """\
# two axes of the simulated controller
[LAB:m1]
bus = simulate
axis = 1
mres = 0.001
egu = mm
desc = sample x
prec = 3
velo = 4
vbas = 0.1
accl = 0.1
jvel = 2
hlm = 20
llm = -20
homf = 3
homr = 4

[LAB:m2]
bus = simulate
axis = 2
mres = -0.002
egu = mm
velo = 4
hlm = 5
llm = -5
"""


def rig_environment():
    """The loopback environment, set in this process; pyepics imported (or
    the test skipped, status 77, without it or without the program)."""
    if not PROGRAM:
        print("skipped: T55_CA_PROGRAM names no t55t65-ca")
        sys.exit(77)
    env = ca_harness.ca_environment()
    return env, ca_harness.import_epics(env)


def wait_until(condition, what, limit=WAIT_LIMIT_S):
    """Polls `condition` until it holds; fails after `limit` seconds."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {limit} s: {what}")
        time.sleep(0.02)


class MotorRig:
    """t55t65-ca serving `motors` (the motor file's text), with `arguments`.
    `files` (name: text) are written beside the motor file; "{folder}" in an
    argument is where they are."""

    def __init__(self, env, motors=TWO_AXES, arguments=(), files=None):
        self.folder = tempfile.TemporaryDirectory(prefix="t55-ca-")
        self.motor_file = os.path.join(self.folder.name, "lab.motors")
        self.trace_file = os.path.join(self.folder.name, "trace.log")
        for name, text in {"lab.motors": motors, **(files or {})}.items():
            with open(os.path.join(self.folder.name, name), "w", encoding="utf-8") as out:
                out.write(text)
        arguments = [argument.format(folder=self.folder.name) for argument in arguments]
        self.server = ca_harness.Server(
            [PROGRAM, "--trace", self.trace_file, *arguments, self.motor_file], env)

    def __enter__(self):
        self.server.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        self.folder.cleanup()
        return False

    def stop(self, sig=None):
        return self.server.stop() if sig is None else self.server.stop(sig)

    def trace(self):
        """The driver calls so far, one a line."""
        with open(self.trace_file, encoding="utf-8", errors="replace") as lines:
            return [line.rstrip("\n") for line in lines]

    def writes(self, after=0):
        """The command lines written to the controller, from trace line
        `after` on, as the texts sent (without CR LF)."""
        sent = []
        for line in self.trace()[after:]:
            start = line.find('ibwrt(')
            if start < 0:
                continue
            text = line[line.find('"', start) + 1:line.rfind('\\r\\n"')]
            sent.append(text)
        return sent

    def mark(self):
        """Where the trace stands now, for writes(after=...)."""
        return len(self.trace())

    def wait_for_write(self, command, after=0, limit=WAIT_LIMIT_S):
        """Waits until `command` is sent to the controller after `after`."""
        return wait_until(lambda: command in self.writes(after),
                          f"{command!r} sent to the controller; sent: {self.writes(after)}",
                          limit)


def other_user(index):
    """The name of the `index`-th account of the system that is not root and
    not the caller's, for a client run as someone else (root only)."""
    names = [entry.pw_name for entry in pwd.getpwall()
             if entry.pw_uid not in (0, os.getuid()) and entry.pw_name in ("nobody", "daemon")]
    return sorted(names)[index] if index < len(names) else None


class Client(ca_harness.Server):
    """motor_client.py on `record` with `steps`, in a process of its own,
    as `user` when one is named (the caller must be root): the client
    library sends the name of the process's user."""

    def __init__(self, env, record, steps, user=None):
        command = [sys.executable, CLIENT, record, *steps]
        if user is not None:
            # The other user may not read the checkout (a clone in a private
            # folder): the client's source goes on its command line.
            with open(CLIENT, encoding="utf-8") as source:
                command = [sys.executable, "-c", source.read(), record, *steps]
            entry = pwd.getpwnam(user)
            command = ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}",
                       "--clear-groups", "--"] + command
        super().__init__(command, env)
        self.cwd = None if user is None else "/"

    def start(self):
        self.process = subprocess.Popen(self.command, env=self.env, cwd=self.cwd,
                                        stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def stop(self, sig=None):
        if self.process is not None and self.process.stdin:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=WAIT_LIMIT_S)
            except subprocess.TimeoutExpired:
                pass
        return super().stop() if sig is None else super().stop(sig)
