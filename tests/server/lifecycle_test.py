"""The server's life: the admin device's RestartServer, at rest and
mid-move, with a file database and without a database; a server that finds
an axis moving that a server killed before it left running; and a start
beside controllers that do not answer."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import unittest

import tango

from tango_server import START_LIMIT_S, Events, Server, clean_environment, end_process, wait_for

GATEWAY = os.environ.get("T55_SIM_GATEWAY", "")

AXIS_1 = "t55/axis/1"
AXIS_3 = "t55/axis/3"


def restart(server):
    # The admin device answers, then a thread of its own deletes the device
    # classes and makes them anew.
    server.admin().command_inout("RestartServer")


def _proxy_when_exported(server, name):
    # After RestartServer the new device is exported a while after the old
    # one let its controller go: until then no proxy can be made.
    made = []

    def make():
        try:
            made.append(server.proxy(name))
            return True
        except tango.DevFailed:
            return False

    return made[0] if wait_for(make, 30) else server.proxy(name)


def wait_on(test, server, names):
    proxies = [_proxy_when_exported(server, name) for name in names]
    for d in proxies:
        test.assertTrue(wait_for(lambda d=d: _state(d) == tango.DevState.ON, 30),
                        f"{d.name()}: {_state(d)}\n{server.log()}")
    return proxies


def check_restart(test, server, names, moving):
    """RestartServer, at rest or mid-move: the move is stopped before the
    controller goes offline, and the devices come back ON and drive the stage."""
    d = wait_on(test, server, names)[-1]
    if moving:
        d.MoveRelative(400000)  # 400 s at the default speed
        test.assertTrue(wait_for(lambda: d.state() == tango.DevState.MOVING
                                 and any(line.endswith("P400000UG")
                                                        for line in server.lines())))
    traced = len(server.trace())
    restart(server)
    # The old devices stop the axis and let the controller go before the
    # new ones open it again.
    test.assertTrue(wait_for(lambda: any(_offline(line) for line in server.trace()[traced:]),
                             30), server.log())
    wait_on(test, server, names)
    test.assertIsNone(server.process.poll(), server.log())
    if moving:
        trace = server.trace()[traced:]
        stop = [i for i, line in enumerate(trace) if 'ibwrt(' in line and '"E\\r\\n"' in line]
        offline = [i for i, line in enumerate(trace) if _offline(line)]
        test.assertTrue(stop, trace)
        test.assertLess(stop[0], offline[0], trace)
    # The new devices drive the stage.
    before = len(server.writes())
    d = server.proxy(names[-1])
    d.MoveRelative(50)
    test.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON
                             and any(line.endswith("P50UG") for line in server.lines(before)),
                             30), server.lines(before))


class RestartTest(unittest.TestCase):
    def test_restart_with_a_file_database(self):
        devices = {AXIS_1: {"Axis": 1}, AXIS_3: {"Axis": 3, "JogKeepAliveMs": 5000}}
        for moving in (False, True):
            with self.subTest(moving=moving), Server(devices) as server:
                check_restart(self, server, list(devices), moving)

    def test_restart_without_a_database(self):
        # Every -dlist device is axis 1, with every property's default.
        for moving in (False, True):
            with self.subTest(moving=moving), Server({AXIS_1: {}}, nodb=True) as server:
                check_restart(self, server, [AXIS_1], moving)


class MemorizedTest(unittest.TestCase):
    def test_a_written_step_per_unit_comes_back_whatever_the_default_speeds(self):
        # Tango writes the memorized Step_per_unit again before the speeds:
        # the device starts on the property's 1 pulse a unit and the default
        # initial speed of 100 pulses/s, which 400 would take beyond 9999.
        for way in ("Init", "RestartServer"):
            with self.subTest(way=way), Server({AXIS_1: {"Axis": 1}}) as server:
                d = wait_on(self, server, [AXIS_1])[0]
                for name, value in (("Base_rate", 0), ("Velocity", 1), ("Step_per_unit", 400),
                                    ("Velocity", 5)):
                    d.write_attribute(name, value)
                if way == "Init":
                    d.Init()
                else:
                    restart(server)
                d = wait_on(self, server, [AXIS_1])[0]
                self.assertEqual(d.read_attribute("Step_per_unit").value, 400, server.log())
                self.assertEqual(d.read_attribute("VelocityPulses").value, 2000)


class Gateway:
    """t55t65-sim-gateway on free loopback ports, logging the lines its
    controller receives: a controller that outlives the servers on it."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="t55-gateway-")
        self.log_path = os.path.join(self.folder.name, "gateway.log")
        log = open(self.log_path, "w")
        self.process = subprocess.Popen([GATEWAY, "--log-lines"], stdout=log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        env=clean_environment())
        log.close()
        found = wait_for(lambda: re.search(r"core channel: 127\.0\.0\.1:(\d+)", self.log()),
                         START_LIMIT_S)
        if not found:
            self.close()
            raise RuntimeError("t55t65-sim-gateway did not start:\n" + self.log())
        self.url = f"vxi11://127.0.0.1:{found.group(1)}/gpib0"

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def received(self):
        return re.findall(r"^received \S+ (.*)$", self.log(), re.MULTILINE)

    def close(self):
        end_process(self.process)
        self.folder.cleanup()


@unittest.skipUnless(GATEWAY, "T55_SIM_GATEWAY names no simulated gateway")
class OrphanedMotionTest(unittest.TestCase):
    """A server killed mid-jog leaves the axis running: the next one on the
    controller stops it and says so, unless told to leave it."""

    FOUND = "Found moving at start, not started by this server: "

    def setUp(self):
        self.gateway = Gateway()
        self.addCleanup(self.gateway.close)

    def devices(self, **more):
        return {AXIS_3: {"Bus": self.gateway.url, "Axis": 3, **more}}

    def jog_and_kill(self):
        # A keep-alive that does not run out before the kill.
        with Server(self.devices(JogKeepAliveMs=60000)) as first:
            d = first.proxy(AXIS_3)
            self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30), d.status())
            d.JogPlus()
            # The jog taken is MOVING at once; its command on the controller.
            self.assertTrue(wait_for(lambda: any(line.startswith("Z1L")
                                                 for line in self.gateway.received()), 30))
            first.signal(signal.SIGKILL)
            self.assertIsNotNone(first.wait_end())
        return len(self.gateway.received())

    def test_the_next_server_stops_a_jog_left_running(self):
        killed = self.jog_and_kill()
        with Server(self.devices()) as second:
            d = second.proxy(AXIS_3)
            self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30), d.status())
            statuses = Events(d, "Status")
            self.assertEqual(d.status(), "Stoppage\n" + self.FOUND + "stopped")
            self.assertIn("E", self.gateway.received()[killed:])
            # Its own move clears the note.
            d.MoveRelative(10)
            self.assertTrue(wait_for(lambda: d.status() == "Stoppage", 30), d.status())
            # Status events carry the note as Status reads it.
            self.assertTrue(wait_for(lambda: statuses.seen("Stoppage")), statuses.snapshot())
            self.assertEqual(statuses.snapshot()[0][1], "Stoppage\n" + self.FOUND + "stopped")
            statuses.close()

    def test_the_property_leaves_it_running(self):
        killed = self.jog_and_kill()
        with Server(self.devices(StopMotionFoundAtStart="false")) as second:
            d = second.proxy(AXIS_3)
            self.assertTrue(wait_for(lambda: d.status().endswith(self.FOUND + "left running"),
                                     30), d.status())
            self.assertEqual(d.state(), tango.DevState.MOVING)
            self.assertNotIn("E", self.gateway.received()[killed:])
            d.Stop()
            self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30), d.status())


class BoundedStartTest(unittest.TestCase):
    """Controllers that do not answer (a port that takes connections and
    never replies) hold up neither the start of the others' devices nor
    their Init."""

    def test_a_controller_that_does_not_answer_holds_up_no_other(self):
        holes = []
        for _ in range(2):
            hole = socket.socket()
            hole.bind(("127.0.0.1", 0))
            hole.listen(8)
            self.addCleanup(hole.close)
            holes.append(hole)
        devices = {AXIS_1: {"Axis": 1}}
        dead = []
        for i, hole in enumerate(holes):
            name = f"t55/silent/{i}"
            devices[name] = {"Bus": f"vxi11://127.0.0.1:{hole.getsockname()[1]}/gpib0"}
            dead.append(name)
        with Server(devices) as server:
            sound = server.proxy(AXIS_1)
            self.assertTrue(wait_for(lambda: sound.state() == tango.DevState.ON, 30))
            for name in dead:
                d = server.proxy(name)
                found = d.state(), d.status()
                self.assertIn(found, [(tango.DevState.INIT, "Connecting to the controller"),
                                      (tango.DevState.FAULT, "GPIB board is not found.")])
            sound.command_inout("Init")
            self.assertTrue(wait_for(lambda: sound.state() == tango.DevState.ON, 30))
            for name in dead:
                d = server.proxy(name)
                self.assertTrue(wait_for(lambda d=d: d.state() == tango.DevState.FAULT, 60),
                                d.status())


def _offline(line):
    return " ibonl(" in line and ", 0)" in line


def _state(proxy):
    try:
        return proxy.state()
    except tango.DevFailed:
        return None


if __name__ == "__main__":
    unittest.main(verbosity=2)
