"""Real programs on one simulated TCP "++" adapter: a second t55t65-tango is
refused the adapter the first one holds, its device FAULT with a Status that
names the holder, and so is the panel, with the holder named on its standard
error, while the first one goes on driving; once the first has ended, the
second's Init gets the adapter."""

import os
import socket
import subprocess
import tempfile
import unittest

import tango

from tango_server import Server, free_port, wait_for

ADAPTER = os.environ.get("T55_SIM_ADAPTER", "")
PANEL = os.environ.get("T55_PANEL", "")  # empty in a build without the panel


class HolderTest(unittest.TestCase):
    def setUp(self):
        # The lock files of both servers, as on one computer.
        self.locks = tempfile.TemporaryDirectory(prefix="t55-locks-")
        os.environ["T55_LOCK_DIR"] = self.locks.name
        self.port = free_port()
        self.adapter = subprocess.Popen([ADAPTER, "--tcp", str(self.port)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL)
        self.addCleanup(self._end_adapter)
        self.assertTrue(wait_for(self._adapter_listens), "the simulated adapter did not start")
        self.bus = f"prologix+tcp://127.0.0.1:{self.port}"

    def _adapter_listens(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def _end_adapter(self):
        self.adapter.terminate()
        self.adapter.wait(timeout=30)
        self.locks.cleanup()

    def test_the_second_server_is_refused_naming_the_first(self):
        first = Server({"t55/first/1": {"Bus": self.bus, "Axis": 1}}, instance="first").start()
        self.addCleanup(first.stop)
        one = first.proxy("t55/first/1")
        self.assertTrue(wait_for(lambda: one.state() == tango.DevState.ON), one.status())

        second = Server({"t55/second/1": {"Bus": self.bus, "Axis": 1}}, instance="second")
        second.start()
        self.addCleanup(second.stop)
        two = second.proxy("t55/second/1")
        self.assertTrue(wait_for(lambda: two.state() == tango.DevState.FAULT), two.status())
        holder = f"is in use by t55t65-tango (PID {first.process.pid})"
        status = two.status()
        self.assertIn("GPIB board is not found.", status)
        self.assertIn(f"the adapter at 127.0.0.1:{self.port} {holder}", status)
        self.assertIn(holder, second.log())
        with self.assertRaises(tango.DevFailed):
            two.MoveRelative(1)

        if PANEL:
            self.panel_is_refused(holder)

        # The first one drives on: a step and its end.
        start = one.read_attribute("DialPositionPulses").value
        one.MoveRelative(150)
        self.assertTrue(wait_for(lambda: one.read_attribute("DialPositionPulses").value == start + 150
                                 and one.state() == tango.DevState.ON, limit_s=30),
                        one.status())

        first.stop()
        two.Init()
        self.assertTrue(wait_for(lambda: two.state() == tango.DevState.ON, limit_s=20),
                        two.status())
        self.assertNotIn("in use by", two.status())

    def panel_is_refused(self, holder):
        """The panel on the same adapter tells who holds it, on standard error."""
        err_path = os.path.join(self.locks.name, "panel.err")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "DISPLAY"))}
        env.update({"QT_QPA_PLATFORM": "offscreen", "LC_ALL": "C.UTF-8"})
        with open(err_path, "w") as err:
            panel = subprocess.Popen([PANEL, "--bus", self.bus], stdout=subprocess.DEVNULL,
                                     stderr=err, stdin=subprocess.DEVNULL, env=env)
        try:
            line = (f"t55t65-panel: {self.bus}: the adapter at 127.0.0.1:{self.port} {holder}")
            told = wait_for(lambda: line in open(err_path).read(), limit_s=30)
            self.assertTrue(told, open(err_path).read())
        finally:
            panel.terminate()
            panel.wait(timeout=30)


if __name__ == "__main__":
    unittest.main()
