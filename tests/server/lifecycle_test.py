"""The server's life in one process: the admin device's RestartServer, at
rest and mid-move, with a file database and without a database."""

import unittest

import tango

from tango_server import Server, wait_for

AXIS_1 = "t55/axis/1"
AXIS_3 = "t55/axis/3"


def restart(server):
    # The admin device answers, then a thread of its own deletes the device
    # classes and makes them anew.
    server.admin().command_inout("RestartServer")


def wait_on(test, server, names):
    proxies = [server.proxy(name) for name in names]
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
                                 and "P400000UG" in server.lines()[-1]))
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


def _offline(line):
    return " ibonl(" in line and ", 0)" in line


def _state(proxy):
    try:
        return proxy.state()
    except tango.DevFailed:
        return None


if __name__ == "__main__":
    unittest.main(verbosity=2)
