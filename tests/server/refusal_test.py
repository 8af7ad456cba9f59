"""What t55t65-tango refuses, with the Tango error's reason and description,
and that nothing goes to the bus for it."""

import subprocess
import unittest

import tango

from tango_server import SERVER, Server, clean_environment, free_port, raises, wait_for

GOOD = "t55/axis/1"
BAD_AXIS = "t55/axis/5"
BAD_BUS = "t55/bad/bus"
BAD_BOARD = "t55/bad/board"
NO_CONTROLLER = "t55/nothing/at8"
NO_CONTROLLER_Y = "t55/nothing/at8y"
NO_BUS = "t55/bad/nobus"
FOREIGN_DRIVER = "t55/bad/driver"
ALLOWED_DRIVER = "t55/allowed/driver"
# A library the server's command line allows; there is none at that path.
ALLOWED_LIBRARY = "/nonexistent/t55-allowed/libgpib.so.0"
DEVICES = {
    GOOD: {"Axis": 1},
    BAD_AXIS: {"Axis": 5},
    BAD_BUS: {"Bus": "nonsense://nowhere", "Axis": 1},
    BAD_BOARD: {"Board": "GPIB0", "Axis": 1},
    NO_CONTROLLER: {"Address": 8, "Axis": 1},
    NO_CONTROLLER_Y: {"Address": 8, "Axis": 2},
    NO_BUS: {"Bus": None, "Axis": 1},
    FOREIGN_DRIVER: {"Bus": "driver:/tmp/libforeign.so", "Axis": 1},
    ALLOWED_DRIVER: {"Bus": "driver:" + ALLOWED_LIBRARY, "Axis": 1},
}


class RefusalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(DEVICES, extra=["--allow-driver", ALLOWED_LIBRARY]).start()
        cls.good = cls.server.proxy(GOOD)
        assert wait_for(lambda: cls.good.state() == tango.DevState.ON), cls.good.status()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def refused(self, call, reason, words):
        """`call` fails with `reason`, a description holding `words`, and
        puts no command line on the bus."""
        before = [line for _, line in self.server.writes() if not line.startswith(("%", "?"))]
        raises(self, call, reason, words)
        after = [line for _, line in self.server.writes() if not line.startswith(("%", "?"))]
        self.assertEqual(after, before)

    def test_bad_values_are_refused_and_nothing_is_sent(self):
        d = self.good
        cases = [
            ("move beyond 9999999 pulses", lambda: d.MoveRelative(10000000),
             "AmountOutOfRange", ["9999999"]),
            ("move beyond 32 bits", lambda: d.MoveRelative(1e12), "AmountOutOfRange", []),
            ("position beyond the range", lambda: d.write_attribute("Position", -2e7),
             "AmountOutOfRange", []),
            ("counter beyond the range", lambda: d.DefinePosition(1e8),
             "CounterOutOfRange", []),
            ("driving speed 0", lambda: d.write_attribute("Velocity", 0),
             "DrivingSpeedOutOfRange", ["0"]),
            ("driving speed too high", lambda: d.write_attribute("Velocity", 240001),
             "DrivingSpeedOutOfRange", ["240001"]),
            ("initial speed too high", lambda: d.write_attribute("Base_rate", 10000),
             "InitialSpeedOutOfRange", ["Base_rate 10000 units/s is 10000 pulses/s"]),
            # Below the attribute's own min_value: Tango refuses it itself.
            ("initial speed negative", lambda: d.write_attribute("Base_rate", -1),
             "API_WAttrOutsideLimit", []),
            ("rate too high", lambda: d.write_attribute("AccelerationRate", 10000),
             "API_WAttrOutsideLimit", []),
            ("ramp too long", lambda: d.write_attribute("Acceleration", 10),
             "API_WAttrOutsideLimit", []),
            ("offset not a number", lambda: d.write_attribute("Offset", float("nan")),
             "API_WAttrOutsideLimit", ["NaN"]),
            ("step per unit tiny", lambda: d.write_attribute("Step_per_unit", 1e-300),
             "BadStepPerUnit", ["Step_per_unit 1e-300 is outside"]),
            ("sign 0", lambda: d.write_attribute("Sign", 0), "BadSign", ["Sign 0 is not 1 or -1"]),
        ]
        for name, call, reason, words in cases:
            with self.subTest(name):
                self.refused(call, reason, words)
        # The speeds stand as they were.
        self.assertEqual(d.read_attribute("Velocity").value, 1000)
        self.assertEqual(d.read_attribute("Base_rate").value, 100)

    def test_a_moving_axis_refuses_another_move(self):
        d = self.good
        before = len(self.server.writes())
        d.MoveRelative(300000)
        try:
            # Its command on the bus first: what follows must add nothing.
            self.assertTrue(wait_for(lambda: d.state() == tango.DevState.MOVING
                                     and self.server.wrote("X1L100R200F1000P300000UG", before)))
            for name, call in [("move", lambda: d.MoveRelative(10)),
                               ("write Position", lambda: d.write_attribute("Position", 0)),
                               ("home", d.Home),
                               ("jog", d.JogPlus),
                               ("counter", lambda: d.DefinePosition(0))]:
                with self.subTest(name):
                    self.refused(call, "AxisMoving", [])
        finally:
            d.Stop()
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30))

    def test_devices_whose_properties_cannot_serve_are_in_fault(self):
        cases = [
            (BAD_AXIS, "AxisOutOfRange", "Axis 5 is outside 1 to 4"),
            (BAD_BUS, "BadBus", "nonsense://nowhere"),
            (BAD_BOARD, "BadBoard", "Board 'GPIB0' is not a whole number"),
            (NO_BUS, "NoBus", "Set the device property Bus: simulate, driver, driver:PATH "
             "or a bus URL"),
            (FOREIGN_DRIVER, "DriverNotAllowed", "start the server with --allow-driver "
             "/tmp/libforeign.so"),
        ]
        for name, reason, words in cases:
            with self.subTest(name):
                d = self.server.proxy(name)
                self.assertEqual(d.state(), tango.DevState.FAULT)
                self.assertIn(words, d.status())
                for call in (d.Stop, lambda: d.MoveRelative(1), d.JogPlus, d.Home,
                             lambda: d.read_attribute("Velocity").value,
                             lambda: d.read_attribute("Position").value,
                             lambda: d.write_attribute("Base_rate", 10)):
                    self.refused(call, reason, [words])

    def test_an_allowed_driver_library_is_looked_for(self):
        # Allowed, it is loaded (and, missing, the board is not found): no
        # refusal of the library itself.
        d = self.server.proxy(ALLOWED_DRIVER)
        self.assertTrue(wait_for(lambda: d.state() in (tango.DevState.FAULT,
                                                       tango.DevState.DISABLE), 30), d.state())
        self.assertNotIn("--allow-driver", d.status())
        self.assertIn(ALLOWED_LIBRARY, self.server.log())

    def test_an_address_without_a_controller_is_a_fault_with_the_panels_text(self):
        d = self.server.proxy(NO_CONTROLLER)
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.FAULT, 30), d.state())
        self.assertEqual(d.status(), "The device is not found.")
        self.refused(lambda: d.MoveRelative(5), "NotConnected", [])
        # Nothing has been read: no value of it passes for a reading.
        for name in ("Position", "DialPosition", "Limit_switches"):
            with self.subTest(name):
                self.assertEqual(d.read_attribute(name).quality, tango.AttrQuality.ATTR_INVALID)
        # The stop is tried, and its client hears that it did not go out.
        self.refused(d.Stop, "StopNotDelivered", ["The device is not found.", "stays pending"])
        # Init looks for the controller again, though the other device at
        # that address keeps its connection's service: the listener probe
        # once more.
        probes = len([line for line in self.server.trace() if " ibln(" in line])
        d.Init()
        self.assertTrue(wait_for(lambda: len([line for line in self.server.trace()
                                              if " ibln(" in line]) > probes, 30))
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.FAULT, 30), d.state())
        self.assertEqual(d.status(), "The device is not found.")



class CommandLineRefusalTest(unittest.TestCase):
    """Options the server cannot serve with end it at once, with their
    reason, before any device starts."""

    def test_bad_bus_options_end_the_server_with_their_reason(self):
        cases = [
            ("a library by a bare name", ["--allow-driver", "libgpib.so.0"],
             "--allow-driver: 'libgpib.so.0' is not a whole path."),
            ("no library named", ["--allow-driver"], "--allow-driver: no value given."),
            ("a default that does not parse", ["--bus-default", "nonsense://x"],
             "--bus-default: Bus 'nonsense://x' is not simulate"),
            ("a default library not allowed", ["--bus-default", "driver:/tmp/libforeign.so"],
             "--bus-default: Bus 'driver:/tmp/libforeign.so' names a driver library the "
             "server does not allow; start the server with --allow-driver /tmp/libforeign.so"),
        ]
        for name, options, words in cases:
            with self.subTest(name):
                done = subprocess.run(
                    [SERVER, "test", "-nodb", "-dlist", "t55/axis/1", "-ORBendPoint",
                     f"giop:tcp:127.0.0.1:{free_port()}"] + options,
                    capture_output=True, text=True, timeout=60, env=clean_environment(),
                    stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn(words, done.stderr)
                self.assertNotIn("Ready to accept request", done.stdout)


class WithoutDatabaseTest(unittest.TestCase):
    def test_attribute_configuration_is_refused_and_the_server_lives_on(self):
        # Tango 9.3 writes a changed configuration to the database, and
        # without one that write crashed the server.
        with Server({GOOD: {}}, nodb=True) as server:
            d = server.proxy(GOOD)
            self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON), d.status())
            config = d.get_attribute_config("Position")
            before = config.max_value
            config.max_value = "600"
            raises(self, lambda: d.set_attribute_config(config), "NoDatabase", ["-file="])
            self.assertIsNone(server.process.poll(), server.log())
            self.assertEqual(d.state(), tango.DevState.ON)
            self.assertEqual(d.get_attribute_config("Position").max_value, before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
