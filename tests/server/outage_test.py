"""What t55t65-tango does when its controller's link dies mid-move, through
the simulated LAN/GPIB gateway or TCP "++" adapter frozen (SIGSTOP) and
thawed: a stop that cannot be delivered raises, stays pending and is the
first line once the link answers; moves are refused; readings carry quality
INVALID. And the qualities of a moving axis and of one at a limit switch,
on the simulated bus."""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import tango

from tango_server import LATE_S, Events, Server, raises, wait_for

ON_LINK = "t55/link/1"
ON_SIM = "t55/sim/2"
Q = tango.AttrQuality

# A driver call in the trace with its status word: the write's stamp, line
# and whether it failed (the ERR bit).
_WRITE = re.compile(r'^(\d+\.\d+) ibwrt\(\d+, "((?:[^"\\]|\\.)*)", \d+\) ibsta=0x([0-9A-Fa-f]+)')
ERR = 0x8000


def traced_writes(server, since):
    """The writes in the trace of `server` stamped after monotonic time
    `since`: (stamp, line, written)."""
    found = []
    for entry in server.trace():
        m = _WRITE.match(entry)
        if m and float(m.group(1)) > since:
            line = m.group(2).encode().decode("unicode_escape").rstrip("\r\n")
            found.append((float(m.group(1)), line, int(m.group(3), 16) & ERR == 0))
    return found


def successful_writes(server, since):
    """The same, those that went out: (stamp, line)."""
    return [(stamp, line) for stamp, line, written in traced_writes(server, since) if written]


class Simulator:
    """A simulated bus program on a free loopback port, with its virtual
    controller: the LAN/GPIB gateway (VXI-11) or the TCP "++" adapter."""

    # name: (environment variable, arguments, where its log names the port,
    # the Bus property for that port)
    KINDS = {
        "gateway": ("T55_SIM_GATEWAY", [], r"^core channel: 127\.0\.0\.1:(\d+)$",
                    "vxi11://127.0.0.1:{}/gpib0"),
        "adapter": ("T55_SIM_ADAPTER", ["--firmware", "prologix-ethernet", "--tcp", "0"],
                    r"\A(\d+)$", "prologix+tcp://127.0.0.1:{}"),
    }

    def __init__(self, kind):
        variable, arguments, self.where, self.url = self.KINDS[kind]
        program = os.environ.get(variable, "")
        if not program:
            raise RuntimeError(f"{variable} names no {kind} program")
        self.folder = tempfile.TemporaryDirectory(prefix=f"t55-{kind}-")
        self.log_path = os.path.join(self.folder.name, f"{kind}.log")
        log = open(self.log_path, "w")
        self.process = subprocess.Popen([program] + arguments, stdout=log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        env={"PATH": "/usr/bin:/bin"})
        log.close()
        self.port = wait_for(self._port, limit_s=30.0)
        if not self.port:
            self.end()
            raise RuntimeError(f"the {kind} did not start:\n" + self._log())

    def _log(self):
        with open(self.log_path) as f:
            return f.read()

    def _port(self):
        m = re.search(self.where, self._log(), re.M)
        return m.group(1) if m else None

    def bus(self):
        return self.url.format(self.port)

    def freeze(self):
        self.process.send_signal(signal.SIGSTOP)

    def thaw(self):
        self.process.send_signal(signal.SIGCONT)

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.kill()
            self.process.wait()
        self.folder.cleanup()


class Outage:
    """The outage through one simulated bus program (KIND)."""

    KIND = ""

    @classmethod
    def setUpClass(cls):
        cls.simulator = Simulator(cls.KIND)
        try:
            # A server of its own: the trace then holds this bus's calls alone.
            cls.server = Server({ON_LINK: {"Bus": cls.simulator.bus(), "Axis": 1}},
                                monotonic=True).start()
        except Exception:
            cls.simulator.end()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.simulator.thaw()
        cls.server.stop()
        cls.simulator.end()

    def writes(self, since):
        """The writes traced after monotonic time `since`: (line, written)."""
        return [(line, written) for _, line, written in traced_writes(self.server, since)]

    def refused(self, call, reason, words=()):
        return raises(self, call, reason, words)

    def test_a_stop_in_an_outage_raises_and_goes_out_first_when_the_link_answers(self):
        d = self.server.proxy(ON_LINK)
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30.0), d.status())
        self.assertEqual(d.read_attribute("Position").quality, Q.ATTR_VALID)
        d.MoveRelative(15000)  # 15 s at the default speed: far from the limit
        self.assertTrue(wait_for(lambda: d.read_attribute("DialPositionPulses").value > 0), d.status())

        events = Events(d, "Position")
        self.simulator.freeze()
        frozen = time.monotonic()
        time.sleep(0.3)  # the bus thread is inside a call that waits for its deadline
        asked = time.monotonic()
        self.refused(d.Stop, "StopNotDelivered", ["stays pending", "goes out first"])
        # The client hears it within the service's verdict wait, not after
        # the read's deadline.
        self.assertLess(time.monotonic() - asked, 0.3 + LATE_S)

        # The stop's write fails: the device is in FAULT, moves are refused,
        # readings are invalid.
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.FAULT, 30.0), d.status())
        self.refused(lambda: d.MoveRelative(1), "NoAnswer", ["does not answer"])
        self.refused(d.JogPlus, "NoAnswer")
        self.refused(lambda: d.DefinePosition(5), "NoAnswer")
        for name in ("Position", "DialPosition", "Limit_switches"):
            with self.subTest(name):
                self.assertEqual(d.read_attribute(name).quality, Q.ATTR_INVALID)
        self.refused(d.Abort, "StopNotDelivered")
        # Subscribers hear it too.
        self.assertTrue(wait_for(lambda: Q.ATTR_INVALID in events.qualities_seen()))
        # Nothing but the stop has been tried since the link froze.
        tried = {line for line, _ in self.writes(frozen) if not line.startswith(("%", "?"))}
        self.assertLessEqual(tried, {"E"})

        self.simulator.thaw()
        thawed = time.monotonic()
        self.assertTrue(wait_for(lambda: any(w for _, w in self.writes(thawed)), 30.0))
        self.assertEqual(next(line for line, w in self.writes(thawed) if w), "E")
        # The axis stops there and reads valid again; the stop went once.
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30.0), d.status())
        self.assertEqual(d.read_attribute("Position").quality, Q.ATTR_VALID)
        at = d.read_attribute("DialPositionPulses").value
        self.assertLess(at, 15000)
        time.sleep(0.5)
        self.assertEqual(d.read_attribute("DialPositionPulses").value, at)
        written = [line for line, w in self.writes(thawed) if w and not line.startswith(("%", "?"))]
        self.assertEqual(written, ["E"])
        self.assertTrue(wait_for(lambda: events.qualities_seen()[-1] == Q.ATTR_VALID))
        events.close()
        d.Stop()  # on a live link a stop is delivered and returns normally


class GatewayOutageTest(Outage, unittest.TestCase):
    KIND = "gateway"


class AdapterOutageTest(Outage, unittest.TestCase):
    KIND = "adapter"


class QualityTest(unittest.TestCase):
    def test_the_position_is_changing_while_moving_and_alarm_at_a_limit(self):
        with Server({ON_SIM: {"Axis": 2}}) as server:
            self.check_qualities(server.proxy(ON_SIM))

    def check_qualities(self, d):
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON), d.status())
        d.Velocity = 20000
        qualities = []
        d.MoveRelative(30000)  # beyond the CW limit at 20000
        self.assertTrue(wait_for(
            lambda: qualities.append(d.read_attribute("Position").quality) or
            d.state() != tango.DevState.MOVING, 30.0))
        self.assertIn(Q.ATTR_CHANGING, qualities)
        self.assertEqual(d.state(), tango.DevState.ALARM, d.status())
        self.assertTrue(d.Limit_switches[1])
        self.assertEqual(d.read_attribute("Position").quality, Q.ATTR_ALARM)
        self.assertEqual(d.read_attribute("Limit_switches").quality, Q.ATTR_VALID)
        d.MoveRelative(-30000)  # back off the limit and home
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30.0), d.status())
        self.assertEqual(d.read_attribute("Position").quality, Q.ATTR_VALID)


if __name__ == "__main__":
    unittest.main(verbosity=2)
