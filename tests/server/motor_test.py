"""The motor model through t55t65-tango, with the real Python client, on the
simulated bus's virtual controller: user units with an offset and a sign
other than 0 and +1 on a counter away from 0, soft limits from Position's
attribute configuration, the set point, speeds in units per second, ramp
times, and events without polling."""

import math
import unittest

import tango

from tango_server import Events, Server, raises, wait_for

AXIS = "t55/motor/3"
OTHER = "t55/motor/1"
FREE = "t55/motor/2"
DEVICES = {
    AXIS: {"Axis": 3, "Step_per_unit": 4, "JogKeepAliveMs": 60000},
    OTHER: {"Axis": 1, "LowerLimit": -5, "UpperLimit": 5},
    FREE: {"Axis": 2},
}


class MotorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(DEVICES).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.d = self.server.proxy(AXIS)
        self.assertTrue(wait_for(lambda: self.d.state() == tango.DevState.ON), self.d.status())
        # Position = -DialPosition + 10; the counter away from 0.
        self.d.write_attribute("Sign", -1)
        self.d.write_attribute("Offset", 10)
        self.set_limits(self.d, "Not specified", "Not specified")
        self.d.DefinePosition(30)  # counter (30 - 10) * -1 * 4 = -80
        self.assertTrue(wait_for(lambda: self.pulses() == -80))

    def pulses(self):
        return self.d.read_attribute("DialPositionPulses").value

    def position(self):
        return self.d.read_attribute("Position").value

    def at_rest(self, d=None):
        d = d or self.d
        return wait_for(lambda: d.state() == tango.DevState.ON, 30)

    def set_limits(self, d, low, high):
        config = d.get_attribute_config("Position")
        config.min_value, config.max_value = str(low), str(high)
        d.set_attribute_config(config)

    def commands_since(self, count):
        return [line for line in self.server.lines(count) if not line.startswith(("%", "?"))]

    def test_positions_follow_sign_offset_and_step_per_unit(self):
        self.assertEqual(self.position(), 30)
        self.assertEqual(self.d.read_attribute("DialPosition").value, -20)
        before = len(self.server.writes())
        # To, not by: from 30 to 40 is -40 pulses.
        self.d.write_attribute("Position", 40)
        self.assertTrue(self.at_rest())
        self.assertEqual(self.pulses(), -120)
        self.assertEqual(self.position(), 40)
        # By: -5 units of Position are +20 pulses.
        self.d.MoveRelative(-5)
        self.assertTrue(self.at_rest())
        self.assertEqual(self.position(), 35)
        self.assertEqual(self.commands_since(before),
                         ["Z1L100R200F1000P40DG", "Z1L100R200F1000P20UG"])

    def test_the_set_point_is_the_position_at_rest(self):
        self.assertEqual(self.d.read_attribute("Position").w_value, 30)
        self.d.MoveRelative(2.5)
        self.assertTrue(self.at_rest())
        reading = self.d.read_attribute("Position")
        self.assertEqual(reading.value, 32.5)
        self.assertEqual(reading.w_value, 32.5)
        # A new offset moves the reading and the set point with it.
        self.d.write_attribute("Offset", 0)
        reading = self.d.read_attribute("Position")
        self.assertEqual((reading.value, reading.w_value), (22.5, 22.5))

    def test_a_move_of_less_than_half_a_pulse_sends_nothing(self):
        before = len(self.server.writes())
        self.d.MoveRelative(0.1)  # 0.4 pulses
        self.d.write_attribute("Position", 30.12)
        self.assertEqual(self.commands_since(before), [])
        self.assertEqual(self.d.state(), tango.DevState.ON)

    def test_position_never_reads_minus_zero(self):
        self.d.write_attribute("Offset", 0)
        self.d.DefinePosition(0)
        self.assertTrue(wait_for(lambda: self.pulses() == 0))
        for name in ("Position", "DialPosition"):
            with self.subTest(name):
                self.assertEqual(math.copysign(1, self.d.read_attribute(name).value), 1)

    def test_soft_limits_refuse_moves_and_end_jogs(self):
        self.set_limits(self.d, 0, 50)
        before = len(self.server.writes())
        raises(self, lambda: self.d.MoveRelative(21), "BeyondLimit",
               ["the target 51 is beyond the upper limit 50"])
        raises(self, lambda: self.d.MoveRelative(-31), "BeyondLimit",
               ["the target -1 is beyond the lower limit 0"])
        # Tango holds a write of Position to the range itself.
        raises(self, lambda: self.d.write_attribute("Position", 51), "API_WAttrOutsideLimit")
        self.assertEqual(self.commands_since(before), [])
        # A jog toward the upper limit of Position is a step to it: 20 units
        # are 80 pulses down the counter. It ends there without a stop.
        self.d.JogPlus()
        self.assertTrue(self.at_rest())
        self.assertEqual(self.position(), 50)
        self.assertEqual(self.commands_since(before), ["Z1L100R200F1000P80DG"])
        raises(self, self.d.JogPlus, "BeyondLimit",
               ["the position 50 is not within the upper limit 50"])
        self.assertEqual(self.d.read_attribute("Position").w_value, 50)

    def test_a_jog_ending_at_its_limit_leaves_another_axiss_move_running(self):
        free = self.server.proxy(FREE)
        self.assertTrue(self.at_rest(free))
        start = free.read_attribute("DialPositionPulses").value
        self.set_limits(self.d, 0, 31)
        before = len(self.server.writes())
        free.MoveRelative(3000)
        self.d.JogPlus()  # 1 unit: 4 pulses down the counter
        self.assertTrue(wait_for(lambda: self.position() == 31 and "Z1L100R200F1000P4DG"
                                 in self.commands_since(before)))
        self.assertTrue(self.at_rest())
        # The controller's end-of-move request named no axis: the step's
        # wait goes on until the step itself ends.
        self.assertEqual(free.state(), tango.DevState.MOVING)
        self.assertTrue(self.at_rest(free))
        self.assertEqual(free.read_attribute("DialPositionPulses").value, start + 3000)
        self.assertNotIn("E", self.commands_since(before))

    def test_limits_from_the_properties_while_the_attribute_has_none(self):
        other = self.server.proxy(OTHER)
        self.assertTrue(self.at_rest(other))
        raises(self, lambda: other.MoveRelative(6), "BeyondLimit",
               ["beyond the upper limit 5"])
        self.set_limits(other, -5, 100)
        before = len(self.server.writes())
        other.MoveRelative(6)
        self.assertTrue(self.at_rest(other))
        other.MoveRelative(-6)
        self.assertTrue(self.at_rest(other))
        self.assertEqual(self.commands_since(before),
                         ["X1L100R200F1000P6UG", "X1L100R200F1000P6DG"])

    def test_speeds_are_in_units_per_second_and_ramps_in_seconds(self):
        d = self.d
        d.write_attribute("Velocity", 500)
        d.write_attribute("Base_rate", 25)
        d.write_attribute("Acceleration", 0.3)
        d.write_attribute("Deceleration", 0.5)
        try:
            self.assertEqual(d.read_attribute("VelocityPulses").value, 2000)
            self.assertEqual(d.read_attribute("BaseRatePulses").value, 100)
            # The longer of the two times is the controller's one ramp.
            self.assertEqual(d.read_attribute("AccelerationRate").value, 500)
            self.assertAlmostEqual(d.read_attribute("Acceleration").value, 0.3)
            # The speeds keep their units/s under a new Step_per_unit.
            d.write_attribute("Step_per_unit", 2)
            self.assertEqual(d.read_attribute("VelocityPulses").value, 1000)
            self.assertEqual(d.read_attribute("Velocity").value, 500)
            before = len(self.server.writes())
            d.MoveRelative(-1)
            self.assertTrue(self.at_rest())
            self.assertEqual(self.commands_since(before), ["Z1L50R500F1000P2UG"])
        finally:
            d.write_attribute("Step_per_unit", 4)
            d.write_attribute("AccelerationRate", 200)
            d.write_attribute("Velocity", 250)
            d.write_attribute("Base_rate", 25)

    def test_every_attribute_says_its_unit_and_what_it_is(self):
        units = {"Position": "unit", "DialPosition": "unit", "Offset": "unit",
                 "Velocity": "unit/s", "Base_rate": "unit/s", "Acceleration": "s",
                 "Deceleration": "s", "Step_per_unit": "pulses/unit",
                 "DialPositionPulses": "pulses", "VelocityPulses": "pulses/s",
                 "BaseRatePulses": "pulses/s", "AccelerationRate": "ms"}
        for name, unit in units.items():
            with self.subTest(name):
                config = self.d.get_attribute_config(name)
                self.assertEqual(config.unit, unit)
                self.assertNotEqual(config.description, "No description")
                self.assertNotEqual(config.format, "%6.2f")

    def test_state_and_status_agree_from_the_moment_a_move_is_accepted(self):
        self.d.MoveRelative(-500)
        try:
            self.assertEqual(self.d.state(), tango.DevState.MOVING)
            status = self.d.status()
            self.assertTrue(status == "In operation" or status.startswith("Moving"), status)
        finally:
            self.d.Stop()
        self.assertTrue(self.at_rest())

    def test_archive_events_come_without_polling(self):
        events = {name: Events(self.d, name, tango.EventType.ARCHIVE_EVENT)
                  for name in ("Position", "State", "Limit_switches")}
        try:
            self.d.MoveRelative(-1)
            self.assertTrue(self.at_rest())
            self.assertTrue(wait_for(lambda: events["Position"].seen(29)))
            self.assertTrue(wait_for(lambda: events["State"].seen(tango.DevState.MOVING)))
            for e in events.values():
                self.assertEqual(e.errors, [])
        finally:
            for e in events.values():
                e.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
