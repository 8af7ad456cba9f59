"""t55t65-tango with the real Tango database: the server and its devices
registered with tango_admin, their properties read from there. Run by
scripts/test-tango-db.sh, which starts the database (T55_TANGO_HOST) and
registers the server instance T55_TANGO_INSTANCE with the devices
T55_TANGO_DEVICES (axes 1 and 2), and for the access
control test the instance T55_TANGO_ACL_INSTANCE with the device
T55_TANGO_ACL_DEVICE, which this user may move and the user
T55_TANGO_ACL_READER only read."""

import json
import os
import subprocess
import sys
import time
import unittest

if not os.environ.get("T55_TANGO_HOST"):
    print("skipped: no database (run scripts/test-tango-db.sh)")
    sys.exit(77)

import tango  # noqa: E402

from lifecycle_test import check_restart  # noqa: E402
from tango_server import LATE_S, Events, Server, wait_for  # noqa: E402

HOST = os.environ["T55_TANGO_HOST"]
INSTANCE = os.environ.get("T55_TANGO_INSTANCE", "dbtest")
AXIS_1, AXIS_2 = os.environ.get("T55_TANGO_DEVICES",
                                "t55test/axis/1,t55test/axis/2").split(",")


class DatabaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ["TANGO_HOST"] = HOST  # for this client's own lookups
        # Nothing memorized by an earlier run: the devices start as new.
        db = tango.Database()
        for name in (AXIS_1, AXIS_2):
            attributes = tango.StdStringVector()
            db.get_device_attribute_list(name, attributes)
            for attribute in attributes:
                kept = db.get_device_attribute_property(name, [attribute])[attribute]
                db.delete_device_attribute_property(name, {attribute: list(kept)})
        cls.start_server()

    @classmethod
    def start_server(cls):
        cls.server = Server({AXIS_1: {}, AXIS_2: {}}, instance=INSTANCE, tango_host=HOST,
                            monotonic=True).start()
        cls.axis1 = cls.server.proxy(AXIS_1)
        cls.axis2 = cls.server.proxy(AXIS_2)
        for d in (cls.axis1, cls.axis2):
            assert wait_for(lambda d=d: d.state() == tango.DevState.ON), d.status()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def writes_since(self, count):
        return [line for _, line in self.server.writes()[count:]]

    def set_limits(self, d, low, high):
        config = d.get_attribute_config("Position")
        config.min_value, config.max_value = low, high
        d.set_attribute_config(config)

    def test_settings_and_limits_survive_a_restart(self):
        d = self.axis2  # Step_per_unit 4
        d.write_attribute("Velocity", 1250)  # 5000 pulses a second
        d.write_attribute("Acceleration", 0.4)
        d.write_attribute("Offset", 7)
        d.write_attribute("Sign", -1)
        self.set_limits(d, "-100", "100")
        try:
            self.server.stop()
            self.start_server()
            d = self.axis2
            self.assertEqual(d.read_attribute("Velocity").value, 1250)
            self.assertEqual(d.read_attribute("VelocityPulses").value, 5000)
            self.assertAlmostEqual(d.read_attribute("Acceleration").value, 0.4)
            self.assertEqual(d.read_attribute("AccelerationRate").value, 400)
            self.assertEqual(d.read_attribute("Offset").value, 7)
            self.assertEqual(d.read_attribute("Sign").value, -1)
            config = d.get_attribute_config("Position")
            self.assertEqual((float(config.min_value), float(config.max_value)), (-100, 100))
            # The new server's simulated controller counts from 0 again: the
            # position, and the set point with it, is the offset.
            reading = d.read_attribute("Position")
            self.assertEqual((reading.value, reading.w_value), (7, 7))
            before = len(self.server.writes())
            with self.assertRaises(tango.DevFailed) as caught:
                d.MoveRelative(94)
            self.assertIn("beyond the upper limit 100", caught.exception.args[0].desc)
            d.MoveRelative(-1)  # 4 pulses up the counter, at the memorized speeds
            self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30))
            self.assertIn("Y1L100R400F5000P4UG", self.writes_since(before))
        finally:
            d.write_attribute("Velocity", 250)
            d.write_attribute("AccelerationRate", 200)
            d.write_attribute("Offset", 0)
            d.write_attribute("Sign", 1)
            self.set_limits(d, "Not specified", "Not specified")

    def test_the_database_knows_the_server_and_its_devices(self):
        db = tango.Database()
        names = list(db.get_device_class_list(f"t55t65-tango/{INSTANCE}"))[::2]
        self.assertEqual(sorted(n.lower() for n in names),
                         sorted([f"dserver/t55t65-tango/{INSTANCE}", AXIS_1, AXIS_2]))
        info = db.get_device_info(AXIS_2)
        self.assertEqual(info.class_name, "T55T65Axis")
        self.assertEqual(info.exported, 1)
        self.assertEqual(db.get_device_property(AXIS_2, "Axis")["Axis"][0], "2")

    def test_properties_from_the_database_choose_the_axis_and_units(self):
        # Axis 2 (Y), Step_per_unit 4: a move of 25 units is 100 pulses.
        start = self.axis2.read_attribute("DialPositionPulses").value
        positions = Events(self.axis2, "Position")
        before = len(self.server.writes())
        self.axis2.MoveRelative(25)
        self.assertTrue(wait_for(lambda: self.axis2.state() == tango.DevState.MOVING
                                 or "Y1L100R200F1000P100UG" in self.writes_since(before)))
        self.assertTrue(wait_for(lambda: self.axis2.state() == tango.DevState.ON, 30))
        self.assertIn("Y1L100R200F1000P100UG", self.writes_since(before))
        self.assertEqual(self.axis2.read_attribute("DialPositionPulses").value, start + 100)
        self.assertTrue(wait_for(lambda: positions.seen((start + 100) / 4.0)))
        positions.close()

    def test_an_init_into_and_out_of_fault_reaches_subscribers(self):
        d = self.axis1
        states = Events(d, "State")
        try:
            d.put_property({"Axis": "9"})
            d.Init()
            self.assertTrue(wait_for(lambda: states.seen(tango.DevState.FAULT)),
                            states.snapshot())
        finally:
            d.put_property({"Axis": "1"})
            d.Init()
        try:
            self.assertTrue(wait_for(lambda: states.snapshot()[-1][1] == tango.DevState.ON),
                            states.snapshot())
        finally:
            states.close()
        self.assertEqual(states.errors, [])

    def test_move_jog_home_and_stop(self):
        d = self.axis1
        states = Events(d, "State")
        d.MoveRelative(200)
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON
                                 and states.seen(tango.DevState.MOVING), 30),
                        (d.state(), d.status(), states.snapshot()))
        # A jog whose client goes away is stopped by the server.
        before = len(self.server.writes())
        d.JogPlus()
        left = time.monotonic()
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.MOVING))
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30))
        stops = [t for t, line in self.server.writes()[before:] if line == "E"]
        self.assertTrue(stops)
        self.assertLess(stops[0] - left, 0.5 + LATE_S)
        # A long move, stopped.
        before = len(self.server.writes())
        d.MoveRelative(100000)
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.MOVING
                                 and "X1L100R200F1000P100000UG" in self.writes_since(before)))
        d.Stop()
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON, 30))
        # Home: ORG 2 at speed.
        d.write_attribute("OriginType", 1)
        d.write_attribute("Velocity", 20000)
        d.Home()
        self.assertTrue(wait_for(lambda: d.state() == tango.DevState.ON
                                 and d.status() == "Origin detection", 60), d.status())
        self.assertEqual(d.read_attribute("DialPositionPulses").value, 0)
        states.close()

    def test_restart_server_mid_move(self):
        # Axis 1 moves: its Step_per_unit is 1.
        check_restart(self, self.server, [AXIS_2, AXIS_1], moving=True)



# The reader's client, as another user: what it may do to the device.
READER_CLIENT = r"""
import json, sys, tango
d = tango.DeviceProxy(sys.argv[1])
d.set_timeout_millis(15000)
seen = {"access": str(d.get_access_control()), "state": str(d.state()),
        "position": d.read_attribute("DialPositionPulses").value}
for name, call in [("MoveRelative", lambda: d.MoveRelative(10)), ("JogPlus", d.JogPlus),
                   ("Home", d.Home), ("write Position", lambda: d.write_attribute("Position", 5)),
                   ("write Velocity", lambda: d.write_attribute("Velocity", 2000))]:
    try:
        call()
        seen[name] = "done"
    except tango.DevFailed as e:
        seen[name] = e.args[0].reason
print(json.dumps(seen))
"""


@unittest.skipUnless(os.environ.get("T55_TANGO_ACL_INSTANCE"), "no access control set up")
class AccessControlTest(unittest.TestCase):
    """Tango's access control in front of the server: a client outside the
    device's access list reads it but cannot move it; the listed user can."""

    DEVICE = os.environ.get("T55_TANGO_ACL_DEVICE", "")
    READER = os.environ.get("T55_TANGO_ACL_READER", "nobody")

    @classmethod
    def setUpClass(cls):
        os.environ["TANGO_HOST"] = HOST
        cls.server = Server({cls.DEVICE: {}}, instance=os.environ["T55_TANGO_ACL_INSTANCE"],
                            tango_host=HOST).start()
        cls.axis = cls.server.proxy(cls.DEVICE)
        assert wait_for(lambda: cls.axis.state() == tango.DevState.ON), cls.axis.status()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def reader_sees(self):
        as_reader = (["runuser", "-u", self.READER, "--"] if os.geteuid() == 0
                     else ["sudo", "-n", "-u", self.READER, "--"])
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/tmp",
               "TANGO_HOST": HOST}
        done = subprocess.run(as_reader + ["env", "-i"] + [f"{k}={v}" for k, v in env.items()]
                              + [sys.executable, "-c", READER_CLIENT, self.DEVICE],
                              capture_output=True, text=True, timeout=120, cwd="/")
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout.strip().splitlines()[-1])

    def test_a_client_outside_the_list_reads_but_does_not_move(self):
        start = self.axis.read_attribute("DialPositionPulses").value
        before = len(self.server.writes())
        seen = self.reader_sees()
        self.assertEqual(seen["access"], "ACCESS_READ")
        self.assertEqual(seen["state"], "ON")
        self.assertEqual(seen["position"], start)
        for name in ("MoveRelative", "JogPlus", "Home", "write Position", "write Velocity"):
            with self.subTest(name):
                self.assertEqual(seen[name], "API_ReadOnlyMode")
        # Nothing of it reached the controller, and the speed stands.
        moves = [line for line in self.writes_since(before) if line.endswith("G")]
        self.assertEqual(moves, [])
        self.assertEqual(self.axis.read_attribute("Velocity").value, 1000)

        # The listed user moves it.
        self.assertEqual(self.axis.get_access_control(), tango.AccessControlType.ACCESS_WRITE)
        self.axis.MoveRelative(10)
        self.assertTrue(wait_for(lambda: self.axis.read_attribute("DialPositionPulses").value
                                 == start + 10, 30))

    def writes_since(self, count):
        return [line for _, line in self.server.writes()[count:]]


if __name__ == "__main__":
    unittest.main(verbosity=2)
