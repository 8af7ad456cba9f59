"""t55t65-ca end to end through pyepics' epics.Motor on the simulated bus:
moves waited for, tweaks, a jog and its stop, an origin return, the soft
limits, MRES, OFF and DIR in the readback, and the alarms of controllers
that cannot be reached."""

import socket
import unittest

import motor_rig

ENV, epics = motor_rig.rig_environment()


def closed_port():
    """A local TCP port nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# Beside the two axes: a controller address with nothing there, and a
# gateway URL on a port nobody listens on.
MOTORS = motor_rig.TWO_AXES + f"""
[LAB:gone]
bus = simulate
address = 8

[LAB:closed]
bus = vxi11://127.0.0.1:{closed_port()}/gpib0
"""


class MotorE2E(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = motor_rig.MotorRig(ENV, MOTORS).__enter__()
        cls.m1 = epics.Motor("LAB:m1")
        cls.m2 = epics.Motor("LAB:m2")

    @classmethod
    def tearDownClass(cls):
        cls.rig.__exit__(None, None, None)

    def setUp(self):
        for motor in (self.m1, self.m2):
            motor.put("OFF", 0, wait=True)
            motor.put("DIR", 0, wait=True)
            self.assertEqual(motor.move(0, wait=True), 0)

    def stage_position(self, axis_letter):
        """The position the controller last replied to its query, from the
        trace: what the stage says, not what the record keeps."""
        trace = self.rig.trace()
        for i in range(len(trace) - 1, -1, -1):
            if f'"?{axis_letter}1\\r\\n"' in trace[i] and "ibwrt(" in trace[i]:
                reply = next(line for line in trace[i + 1:] if "ibrd(" in line)
                return int(reply.split('"')[1].split("\\r")[0])
        self.fail(f"no position query of axis {axis_letter} in the trace")

    def test_move_waited_for_ends_where_the_stage_is(self):
        # User units per pulse: m1 0.001 mm, m2 -0.002 mm (it counts down).
        for motor, letter, target, pulses in ((self.m1, "X", 1.5, 1500),
                                              (self.m2, "Y", 1.0, -500),
                                              (self.m1, "X", -0.25, -250)):
            with self.subTest(axis=letter, target=target):
                self.assertEqual(motor.move(target, wait=True), 0)
                self.assertEqual(motor.get("DMOV"), 1)
                self.assertAlmostEqual(motor.get("RBV"), target, places=6)
                self.assertEqual(motor.get("RRBV"), pulses)
                motor_rig.wait_until(lambda: self.stage_position(letter) == pulses,
                                     f"the controller's axis {letter} at {pulses}")

    def test_move_right_after_a_stop_runs(self):
        # The stop halts every axis of the controller; a move written right
        # after it, of the same record or of the other, is not the one halted.
        for stopped, name, moved in (("LAB:m1", "LAB:m1", self.m1), ("LAB:m1", "LAB:m2", self.m2)):
            target = 0.5
            with self.subTest(stopped=stopped, moved=name):
                epics.caput(stopped + ".STOP", 1)
                self.assertEqual(moved.move(target, wait=True), 0)
                self.assertAlmostEqual(moved.get("RBV"), target, places=6)
                self.assertEqual(moved.get("DMOV"), 1)
                self.assertEqual(moved.move(0, wait=True), 0)

    def test_tweaks_move_by_twv(self):
        self.m1.put("TWV", 0.25, wait=True)
        for direction, expected in (("forward", 0.25), ("forward", 0.5), ("reverse", 0.25)):
            with self.subTest(direction=direction):
                self.m1.tweak(direction=direction, wait=True)
                self.assertAlmostEqual(self.m1.get("RBV"), expected, places=6)

    def test_jog_runs_until_stop(self):
        mark = self.rig.mark()
        self.m1.put("JOGF", 1)
        motor_rig.wait_until(lambda: self.m1.get("MOVN") == 1, "MOVN 1 while jogging")
        start = self.m1.get("RBV")
        motor_rig.wait_until(lambda: self.m1.get("RBV") > start + 0.05, "RBV rising while jogging")
        self.m1.put("STOP", 1)
        self.rig.wait_for_write("E", after=mark)
        motor_rig.wait_until(lambda: self.m1.get("DMOV") == 1, "DMOV 1 after STOP")
        # At a standstill the record and the stage agree.
        rrbv = self.m1.get("RRBV")
        motor_rig.wait_until(lambda: self.stage_position("X") == rrbv, "the stage where RRBV is")
        self.assertLess(self.m1.get("RBV"), 20, "the jog ended before the high limit")

    def test_homf_runs_its_origin_type(self):
        self.assertEqual(self.m1.move(2, wait=True), 0)
        mark = self.rig.mark()
        self.m1.put("HOMF", 1)
        # homf = 3: origin type 3 ("/12": the types count from 0), then the
        # origin return.
        self.rig.wait_for_write("X1O", after=mark)
        self.assertIn("MX1/12", self.rig.writes(mark))
        motor_rig.wait_until(lambda: self.m1.get("DMOV") == 1, "DMOV 1 after HOMF")
        self.assertAlmostEqual(self.m1.get("RBV"), 0.0, places=6)

    def test_move_beyond_a_soft_limit_is_refused(self):
        self.assertEqual(self.m1.move(1, wait=True), 0)
        for target in (20.5, -21):
            with self.subTest(target=target):
                mark = self.rig.mark()
                # pyepics checks the limits itself unless told not to.
                self.assertEqual(self.m1.move(target, wait=True), -12)
                result = self.m1.move(target, wait=True, ignore_limits=True)
                self.assertEqual(result, -4, "the move ends with LVIO")
                self.assertEqual(self.m1.get("LVIO"), 1)
                moves = [w for w in self.rig.writes(mark) if w.startswith("X1L")]
                self.assertEqual(moves, [], "no move was sent")
                self.assertAlmostEqual(self.m1.get("RBV"), 1.0, places=6)
        # A move within the limits clears LVIO.
        self.assertEqual(self.m1.move(2, wait=True), 0)
        self.assertEqual(self.m1.get("LVIO"), 0)

    def test_mres_off_and_dir_in_the_readback(self):
        self.assertEqual(self.m2.move(1, wait=True), 0)
        # MRES -0.002: the dial counts against the counter.
        self.assertEqual(self.m2.get("RRBV"), -500)
        self.assertAlmostEqual(self.m2.get("DRBV"), 1.0, places=6)
        self.m2.put("OFF", 2, wait=True)
        motor_rig.wait_until(lambda: abs(self.m2.get("RBV") - 3.0) < 1e-6, "RBV = DRBV + OFF")
        self.m2.put("DIR", 1, wait=True)
        motor_rig.wait_until(lambda: abs(self.m2.get("RBV") - 1.0) < 1e-6, "RBV = -DRBV + OFF")
        self.assertAlmostEqual(self.m2.get("DRBV"), 1.0, places=6)
        self.assertEqual(self.m2.get("RRBV"), -500)

    def test_controllers_out_of_reach_are_invalid_comm(self):
        for name, severity, status in (("LAB:gone", 3, 9), ("LAB:closed", 3, 9),
                                       ("LAB:m1", 0, 0)):
            with self.subTest(name=name):
                pv = epics.PV(name + ".RBV", form="time")
                self.assertTrue(pv.wait_for_connection(motor_rig.WAIT_LIMIT_S))
                alarm = motor_rig.wait_until(
                    lambda: (lambda v: v if v and v["severity"] == severity else None)(
                        pv.get_with_metadata(form="time", use_monitor=False)),
                    f"{name}.RBV in severity {severity}")
                self.assertEqual(alarm["status"], status)
                pv.disconnect()


if __name__ == "__main__":
    unittest.main()
