"""Moves, jogs, origin returns and stops through t55t65-tango, with the real
Python client, on the simulated bus's virtual controller."""

import time
import unittest

import tango

from tango_server import LATE_S, Events, Server, wait_for

AXIS_1 = "t55/axis/1"
AXIS_2 = "t55/axis/2"
DEVICES = {
    AXIS_1: {"Axis": 1},
    AXIS_2: {"Axis": 2, "Step_per_unit": 2, "JogKeepAliveMs": 1500},
}
# The stamps of the bus monitor and of this client are of one clock; the
# monitor's are cut to microseconds.
STAMP_S = 0.001


def state_is(proxy, state):
    return lambda: proxy.state() == state


def renew_jog(proxy, seconds, period, command="JogPlus"):
    """Renews a running jog every `period` for `seconds`; when the last
    renewal was sent and when it was answered. The server got it in between."""
    end = time.monotonic() + seconds
    sent = answered = time.monotonic()
    while time.monotonic() < end:
        time.sleep(period)
        sent = time.monotonic()
        proxy.command_inout(command)
        answered = time.monotonic()
    return sent, answered


class MotionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Trace times on the monotonic clock, as the client's own.
        cls.server = Server(DEVICES, monotonic=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.axis1 = self.server.proxy(AXIS_1)
        self.axis2 = self.server.proxy(AXIS_2)
        for d in (self.axis1, self.axis2):
            self.assertTrue(wait_for(lambda d=d: d.state() == tango.DevState.ON),
                            f"{d.name()} is {d.state()}: {d.status()}")

    def writes_since(self, count):
        return self.server.lines(count)

    def stop_after(self, count):
        """The time of the first stop command written since the `count`th write."""
        stops = [t for t, line in self.server.writes()[count:] if line == "E"]
        self.assertTrue(stops, self.writes_since(count))
        return stops[0]

    def test_a_step_move_ends_at_its_target_with_events_on_the_way(self):
        start = self.axis1.read_attribute("DialPositionPulses").value
        positions = Events(self.axis1, "Position")
        states = Events(self.axis1, "State")
        before = len(self.server.writes())
        self.axis1.MoveRelative(1500)
        self.assertTrue(wait_for(lambda: states.seen(tango.DevState.MOVING), 10))
        self.assertTrue(wait_for(state_is(self.axis1, tango.DevState.ON), 30))
        self.assertTrue(wait_for(lambda: positions.snapshot()
                                 and positions.snapshot()[-1][1] == start + 1500))
        positions.close()
        states.close()
        self.assertEqual(self.axis1.read_attribute("DialPositionPulses").value, start + 1500)
        self.assertEqual(self.axis1.status(), "Stoppage")
        self.assertIn("X1L100R200F1000P1500UG", self.writes_since(before))
        # The state went to MOVING and back to ON; positions came on the way.
        # How often they come is the service's refresh, tested on its manual
        # clock, and measured here by bench/tango_bench.py.
        values = [v for _, v in states.snapshot()]
        self.assertEqual(values[-1], tango.DevState.ON)
        moving = [t for t, v in positions.snapshot() if start < v < start + 1500]
        self.assertGreater(len(moving), 0)

    def test_writing_position_moves_there_in_user_units(self):
        # Step_per_unit 2: 10.5 units are 21 pulses.
        self.axis2.DefinePosition(0)
        self.assertTrue(wait_for(lambda: self.axis2.read_attribute("DialPositionPulses").value == 0))
        before = len(self.server.writes())
        self.axis2.write_attribute("Position", 10.5)
        self.assertTrue(wait_for(lambda: self.axis2.read_attribute("DialPositionPulses").value == 21
                                 and self.axis2.state() == tango.DevState.ON, 30))
        self.assertAlmostEqual(self.axis2.read_attribute("Position").value, 10.5)
        self.assertIn("Y1L100R200F1000P21UG", self.writes_since(before))

    def test_define_position_sets_the_counter(self):
        before = len(self.server.writes())
        self.axis1.DefinePosition(-1234)
        self.assertTrue(wait_for(lambda: self.axis1.read_attribute("DialPositionPulses").value == -1234))
        self.assertIn("X1SL-1234", self.writes_since(before))

    def test_a_renewed_jog_runs_and_an_abandoned_one_is_stopped(self):
        start = self.axis1.read_attribute("DialPositionPulses").value
        before = len(self.server.writes())
        jog = "X1L100R200F1000P9999999UG"
        self.axis1.JogPlus()
        self.assertTrue(wait_for(lambda: self.axis1.state() == tango.DevState.MOVING
                                 and self.server.wrote(jog, before)))
        # Renewed every 100 ms for 1.5 s (keep-alive 500 ms): it keeps running.
        renewed, answered = renew_jog(self.axis1, 1.5, 0.1)
        self.assertEqual(self.axis1.state(), tango.DevState.MOVING)
        self.assertGreater(self.axis1.read_attribute("DialPositionPulses").value, start)
        self.assertNotIn("E", self.writes_since(before))
        # Abandoned: the server stops it once the keep-alive (500 ms) has
        # passed without a renewal, and not before.
        self.assertTrue(wait_for(state_is(self.axis1, tango.DevState.ON), 30))
        lines = self.writes_since(before)
        self.assertIn("E", lines)
        self.assertIn(jog, lines)
        self.assertGreater(lines.index("E"), len(lines) - 1 - lines[::-1].index(jog))
        stopped = self.stop_after(before)
        self.assertGreaterEqual(stopped - renewed, 0.5 - STAMP_S)
        self.assertLess(stopped - answered, 0.5 + LATE_S)
        rest = self.axis1.read_attribute("DialPositionPulses").value
        time.sleep(0.3)
        self.assertEqual(self.axis1.read_attribute("DialPositionPulses").value, rest)

    def test_each_device_keeps_its_own_jogs_alive(self):
        # Axis 2 shares axis 1's controller but has a keep-alive of 1.5 s:
        # renewed every 0.8 s, longer than axis 1's 500 ms, it keeps running.
        before = len(self.server.writes())
        self.axis2.JogPlus()
        self.assertTrue(wait_for(lambda: self.axis2.state() == tango.DevState.MOVING
                                 and self.server.wrote("Y1L100R200F1000P9999999UG", before)))
        renewed, answered = renew_jog(self.axis2, 2.4, 0.8)
        self.assertEqual(self.axis2.state(), tango.DevState.MOVING)
        self.assertNotIn("E", self.writes_since(before))
        self.assertTrue(wait_for(state_is(self.axis2, tango.DevState.ON), 30))
        stopped = self.stop_after(before)
        self.assertGreaterEqual(stopped - renewed, 1.5 - STAMP_S)
        self.assertLess(stopped - answered, 1.5 + LATE_S)

    def test_a_jog_minus_runs_the_other_way(self):
        start = self.axis1.read_attribute("DialPositionPulses").value
        before = len(self.server.writes())
        self.axis1.JogMinus()
        self.assertTrue(wait_for(lambda: self.axis1.state() == tango.DevState.MOVING
                                 and self.server.wrote("X1L100R200F1000P9999999DG", before)))
        # Renewed (keep-alive 500 ms) until it has gone some way.
        deadline = time.monotonic() + 30
        while (self.axis1.read_attribute("DialPositionPulses").value > start - 100
               and time.monotonic() < deadline):
            renew_jog(self.axis1, 0.1, 0.1, "JogMinus")
        self.axis1.Stop()
        self.assertTrue(wait_for(state_is(self.axis1, tango.DevState.ON), 30))
        self.assertLess(self.axis1.read_attribute("DialPositionPulses").value, start - 100)

    def test_stop_halts_a_long_move_at_once(self):
        start = self.axis1.read_attribute("DialPositionPulses").value
        before = len(self.server.writes())
        self.axis1.MoveRelative(500000)
        self.assertTrue(wait_for(lambda: self.axis1.state() == tango.DevState.MOVING
                                 and self.server.wrote("X1L100R200F1000P500000UG", before)))
        time.sleep(0.3)
        self.axis1.Stop()
        self.assertTrue(wait_for(state_is(self.axis1, tango.DevState.ON), 30))
        self.assertIn("E", self.writes_since(before))
        self.assertLess(self.axis1.read_attribute("DialPositionPulses").value, start + 500000)

    def test_abort_is_the_stop_command_too(self):
        jogged = len(self.server.writes())
        self.axis1.JogPlus()
        self.assertTrue(wait_for(lambda: self.axis1.state() == tango.DevState.MOVING
                                 and self.server.wrote("X1L100R200F1000P9999999UG", jogged)))
        before = len(self.server.writes())
        self.axis1.Abort()
        self.assertTrue(wait_for(state_is(self.axis1, tango.DevState.ON), 30))
        self.assertIn("E", self.writes_since(before))

    def test_home_runs_the_selected_origin_return(self):
        # ORG 2: CW onto the origin sensor's CCW edge, fast.
        self.axis1.write_attribute("OriginType", 1)
        self.axis1.write_attribute("Velocity", 20000)
        states = Events(self.axis1, "State")
        limits = Events(self.axis1, "Limit_switches")
        try:
            before = len(self.server.writes())
            self.axis1.Home()
            self.assertTrue(wait_for(lambda: states.seen(tango.DevState.MOVING)))
            self.assertTrue(wait_for(state_is(self.axis1, tango.DevState.ON), 60))
        finally:
            self.axis1.write_attribute("Velocity", 1000)
            states.close()
        self.assertEqual(self.axis1.read_attribute("OriginType").value, 1)
        self.assertEqual(self.axis1.read_attribute("DialPositionPulses").value, 0)
        self.assertEqual(self.axis1.status(), "Origin detection")
        self.assertEqual(self.axis1.read_attribute("Limit_switches").value.tolist(),
                         [True, False, False])
        self.assertTrue(wait_for(lambda: any(list(v) == [True, False, False]
                                             for _, v in limits.snapshot())))
        limits.close()
        sent = [line for line in self.writes_since(before)
                if line in ("MX1/11", "X1L100R200F20000", "X1O")]
        self.assertEqual(sent[:3], ["MX1/11", "X1L100R200F20000", "X1O"])

    def test_two_axes_of_one_controller_move_at_once(self):
        a = self.axis1.read_attribute("DialPositionPulses").value
        b = self.axis2.read_attribute("DialPositionPulses").value
        self.axis1.MoveRelative(2000)
        self.axis2.MoveRelative(-1000)  # units: -2000 pulses
        self.assertTrue(wait_for(lambda: self.axis1.state() == tango.DevState.MOVING
                                 and self.axis2.state() == tango.DevState.MOVING))
        self.assertTrue(wait_for(lambda: self.axis1.state() == tango.DevState.ON
                                 and self.axis2.state() == tango.DevState.ON, 30))
        self.assertEqual(self.axis1.read_attribute("DialPositionPulses").value, a + 2000)
        self.assertEqual(self.axis2.read_attribute("DialPositionPulses").value, b - 2000)

    def test_speed_attributes_go_out_with_the_next_move(self):
        self.axis1.write_attribute("Velocity", 2500)
        self.axis1.write_attribute("Base_rate", 50)
        self.axis1.write_attribute("AccelerationRate", 300)
        try:
            self.assertEqual(self.axis1.read_attribute("Velocity").value, 2500)
            self.assertEqual(self.axis1.read_attribute("Base_rate").value, 50)
            self.assertEqual(self.axis1.read_attribute("AccelerationRate").value, 300)
            before = len(self.server.writes())
            self.axis1.MoveRelative(-10)
            # MOVING from the moment the move is taken, before it goes out:
            # ON again is its end.
            self.assertTrue(wait_for(state_is(self.axis1, tango.DevState.ON), 30))
            self.assertIn("X1L50R300F2500P10DG", self.writes_since(before))
        finally:
            self.axis1.write_attribute("Velocity", 1000)
            self.axis1.write_attribute("Base_rate", 100)
            self.axis1.write_attribute("AccelerationRate", 200)

    def test_init_starts_the_device_anew_on_its_controller(self):
        before = len(self.server.writes())
        self.axis2.Init()
        self.assertTrue(wait_for(state_is(self.axis2, tango.DevState.ON)))
        events = Events(self.axis2, "DialPositionPulses")
        start = self.axis2.read_attribute("DialPositionPulses").value
        self.axis2.MoveRelative(5)  # 10 pulses
        self.assertTrue(wait_for(lambda: events.seen(start + 10), 30))
        events.close()
        # Axis 1 kept the controller's connection open meanwhile.
        self.assertNotIn("E", self.writes_since(before))
        self.assertEqual(len([line for line in self.server.trace() if " ibdev(" in line]), 1)

    def test_subscribers_see_the_end_of_a_move_that_inits_cross(self):
        # An Init takes in the readings that the event thread has not pushed
        # yet: the end of the move among them reaches subscribers all the
        # same. Inits one after another hold the device most of the time.
        states = Events(self.axis2, "State")
        initer = self.server.proxy(AXIS_2)
        try:
            for amount in (50, -50, 50):  # 100 pulses, about 0.1 s
                self.axis2.MoveRelative(amount)
                self.assertTrue(wait_for(lambda: states.seen(tango.DevState.MOVING)))
                while initer.state() != tango.DevState.ON:
                    initer.Init()
                for _ in range(50):  # and on, past the reading of the move's end
                    initer.Init()
                self.assertTrue(wait_for(lambda: states.snapshot()[-1][1] == tango.DevState.ON),
                                states.snapshot())
        finally:
            states.close()
        self.assertEqual(states.errors, [])

    def test_the_devices_of_one_controller_share_one_connection(self):
        opens = [line for line in self.server.trace() if " ibdev(" in line]
        self.assertEqual(len(opens), 1, opens)
        self.assertEqual(self.axis1.read_attribute("Limit_switches").value.tolist(),
                         [False, False, False])


if __name__ == "__main__":
    unittest.main(verbosity=2)
