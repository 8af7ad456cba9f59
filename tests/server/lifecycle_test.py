"""The server's life in one process: the admin device's RestartServer, at
rest and mid-move, with a file database and without a database."""

import time
import unittest

import tango

from tango_server import Server, wait_for

AXIS_1 = "t55/axis/1"
AXIS_3 = "t55/axis/3"


def restart(server):
    # The admin device answers, then a thread of its own deletes the device
    # classes and makes them anew.
    server.admin().command_inout("RestartServer")


class RestartTest(unittest.TestCase):
    def wait_on(self, server, names):
        proxies = [server.proxy(name) for name in names]
        for d in proxies:
            self.assertTrue(wait_for(lambda d=d: _state(d) == tango.DevState.ON, 30),
                            f"{d.name()}: {_state(d)}\n{server.log()}")
        return proxies

    def check_restart(self, server, names, moving):
        d = self.wait_on(server, names)[-1]
        if moving:
            d.MoveRelative(400000)  # 400 s at the default speed
            self.assertTrue(wait_for(lambda: d.state() == tango.DevState.MOVING
                                     and "P400000UG" in server.lines()[-1]))
        before = len(server.writes())
        traced = len(server.trace())
        restart(server)
        # The old devices stop the axis and let the controller go before the
        # new ones open it again.
        self.assertTrue(wait_for(lambda: any(_offline(line) for line in server.trace()[traced:]),
                                 30), server.log())
        self.wait_on(server, names)
        self.assertIsNone(server.process.poll(), server.log())
        if moving:
            trace = server.trace()[traced:]
            stop = [i for i, line in enumerate(trace) if 'ibwrt(' in line and '"E\\r\\n"' in line]
            offline = [i for i, line in enumerate(trace) if _offline(line)]
            self.assertTrue(stop, trace)
            self.assertLess(stop[0], offline[0], trace)
        # The new devices drive the stage.
        before = len(server.writes())
        d = server.proxy(names[-1])
        d.MoveRelative(50)
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON
                                 and any(line.endswith("P50UG") for line in server.lines(before)),
                                 30), server.lines(before))

    def test_restart_with_a_file_database(self):
        devices = {AXIS_1: {"Axis": 1}, AXIS_3: {"Axis": 3, "JogKeepAliveMs": 5000}}
        for moving in (False, True):
            with self.subTest(moving=moving), Server(devices) as server:
                self.check_restart(server, list(devices), moving)

    def test_restart_without_a_database(self):
        # Every -dlist device is axis 1, with every property's default.
        for moving in (False, True):
            with self.subTest(moving=moving), Server({AXIS_1: {}}, nodb=True) as server:
                self.check_restart(server, [AXIS_1], moving)


def _offline(line):
    return " ibonl(" in line and ", 0)" in line


def _state(proxy):
    try:
        return proxy.state()
    except tango.DevFailed:
        return None


if __name__ == "__main__":
    unittest.main(verbosity=2)
