"""A Channel Access server program on loopback, for the end-to-end tests.

`ca_environment()` picks free ports (the server port, free for TCP and UDP
alike, and the repeater port) and gives the whole Channel Access
environment of a loopback run; the client side must have it in os.environ
before `import epics` (the client library reads it once). `Server` starts a
server program with that environment, waits until it listens (its stdout
says "listening on PORT"), collects its output lines, and ends it.

    env = ca_environment()
    os.environ.update(env)
    import epics
    with Server([program, "--flag"], env) as server:
        ...
        server.wait_for(r"closed circuit \\d+")

Every limit is generous (sanitizer builds on a loaded machine); a test
waits on what it looks for and takes no longer than that.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

START_LIMIT_S = 60.0
END_LIMIT_S = 60.0
WAIT_LIMIT_S = 30.0

_LISTENING = re.compile(r"listening on (\d+)")


def free_port():
    """A port free for TCP and UDP on 127.0.0.1 (the search and the circuits share it)."""
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind(("127.0.0.1", 0))
            port = tcp.getsockname()[1]
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                try:
                    udp.bind(("127.0.0.1", port))
                except OSError:
                    continue
                return port
    raise RuntimeError("no port free for both TCP and UDP")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.bind(("127.0.0.1", 0))
        return udp.getsockname()[1]


def ca_environment(base=None):
    """The caller's environment (or `base`) with every Channel Access variable
    of a loopback run set: free server and repeater ports, loopback only."""
    env = dict(os.environ if base is None else base)
    for name in [n for n in env if n.startswith("EPICS_")]:
        del env[name]
    port = free_port()
    repeater = free_udp_port()
    while repeater == port:
        repeater = free_udp_port()
    env.update({
        "EPICS_CA_SERVER_PORT": str(port),
        "EPICS_CA_REPEATER_PORT": str(repeater),
        "EPICS_CA_ADDR_LIST": "127.0.0.1",
        "EPICS_CA_AUTO_ADDR_LIST": "NO",
        "EPICS_CAS_INTF_ADDR_LIST": "127.0.0.1",
        "EPICS_CAS_BEACON_ADDR_LIST": "127.0.0.1",
        "EPICS_CAS_AUTO_BEACON_ADDR_LIST": "NO",
        "EPICS_CA_MAX_ARRAY_BYTES": "16384",
        "EPICS_CA_BEACON_PERIOD": "15",
        "EPICS_CA_CONN_TMO": "30",
        "PYTHONDONTWRITEBYTECODE": "1",
    })
    return env


def import_epics(env):
    """Sets `env` in this process and imports pyepics (exit 77 without it)."""
    os.environ.update(env)
    try:
        import epics  # noqa: F401  (the client library reads the environment now)
    except ImportError as missing:
        print(f"skipped: no pyepics for {sys.executable}: {missing}")
        sys.exit(77)
    return epics


def end_process(process, sig=signal.SIGTERM):
    """Ends `process` with `sig`, killed only when it hangs."""
    if process.poll() is not None:
        return process.returncode
    process.send_signal(sig)
    try:
        return process.wait(timeout=END_LIMIT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


class Server:
    """The server program `command` with `env`; its stdout lines collected."""

    def __init__(self, command, env):
        self.command = list(command)
        self.env = env
        self.process = None
        self.port = None
        self.lines = []
        self._changed = threading.Condition()
        self._reader = None
        # Called in the child before the program starts (resource limits, say).
        self.preexec = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self.process = subprocess.Popen(self.command, env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=self.preexec)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        found = self.wait_for(_LISTENING.pattern, START_LIMIT_S)
        self.port = int(_LISTENING.search(found).group(1))

    def _read(self):
        for line in self.process.stdout:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for(self, pattern, limit=WAIT_LIMIT_S, after=0):
        """The first output line from index `after` on matching `pattern`;
        fails when none comes within `limit` seconds or the program ends."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + limit
        with self._changed:
            while True:
                for line in self.lines[after:]:
                    if regex.search(line):
                        return line
                if self.process.poll() is not None and not self._reader.is_alive():
                    raise AssertionError(f"the server ended ({self.process.returncode}) before "
                                         f"saying {pattern!r}:\n" + "\n".join(self.lines))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"the server did not say {pattern!r} within {limit} s:\n"
                                         + "\n".join(self.lines))
                self._changed.wait(min(left, 0.5))

    def mark(self):
        """The number of lines seen so far (for wait_for's `after`)."""
        with self._changed:
            return len(self.lines)

    def stop(self, sig=signal.SIGTERM):
        if self.process is None:
            return None
        code = end_process(self.process, sig)
        if self._reader is not None:
            self._reader.join(timeout=END_LIMIT_S)
        self.process.stdout.close()
        return code
