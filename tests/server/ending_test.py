"""t55t65-tango ended mid-move (SIGTERM, SIGINT, Tango's Kill) stops the
axes and takes the device and the board offline before it goes."""

import signal
import time
import unittest

import tango

from tango_server import Server, wait_for

AXIS_1 = "t55/axis/1"
AXIS_3 = "t55/axis/3"
DEVICES = {AXIS_1: {"Axis": 1}, AXIS_3: {"Axis": 3, "JogKeepAliveMs": 5000}}


class EndingTest(unittest.TestCase):
    def run_case(self, start, end):
        with Server(DEVICES) as server:
            a1 = server.proxy(AXIS_1)
            a3 = server.proxy(AXIS_3)
            for d in (a1, a3):
                self.assertTrue(wait_for(lambda d=d: d.state() == tango.DevState.ON), d.status())
            start(a1, a3)
            # The jog's command on the bus, not only taken.
            self.assertTrue(wait_for(lambda: a3.state() == tango.DevState.MOVING
                                     and any(line.startswith("Z1L") for line in server.lines())))
            time.sleep(0.2)
            moved = len(server.writes())
            end(server)
            status = server.wait_end()
            self.assertIsNotNone(status, "the server did not end")
            after = [line for _, line in server.writes()[moved:]]
            self.assertIn("E", after, server.log())
            trace = server.trace()
            offline = [i for i, line in enumerate(trace) if " ibonl(" in line and ", 0)" in line]
            stop = max(i for i, line in enumerate(trace) if 'ibwrt(' in line and '"E\\r\\n"' in line)
            self.assertEqual(len(offline), 2, trace[-10:])
            self.assertGreater(offline[0], stop)
            return status

    @staticmethod
    def jog(a1, a3):
        a3.JogPlus()  # a keep-alive of 5 s: only the ending stops it

    @staticmethod
    def step_and_jog(a1, a3):
        a1.MoveRelative(400000)
        a3.JogMinus()

    def test_sigterm_mid_jog(self):
        self.assertEqual(self.run_case(self.jog, lambda s: s.signal(signal.SIGTERM)), 0)

    def test_sigint_mid_step_and_jog(self):
        self.assertEqual(self.run_case(self.step_and_jog, lambda s: s.signal(signal.SIGINT)), 0)

    def test_tango_kill_mid_jog(self):
        def kill(server):
            try:
                server.admin().command_inout("Kill")
            except tango.DevFailed:
                pass  # the server may go before it answers
        self.assertEqual(self.run_case(self.jog, kill), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
