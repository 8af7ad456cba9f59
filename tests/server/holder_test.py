"""Two real programs on one simulated TCP "++" adapter: the second
t55t65-tango is refused the adapter the first one holds, its device FAULT
with a Status that names the holder, while the first one goes on driving;
once the first has ended, the second's Init gets the adapter."""

import os
import socket
import subprocess
import tempfile
import unittest

import tango

from tango_server import Server, free_port, wait_for

ADAPTER = os.environ.get("T55_SIM_ADAPTER", "")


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

        # The first one drives on: a step and its end.
        start = one.read_attribute("DialPosition").value
        one.MoveRelative(150)
        self.assertTrue(wait_for(lambda: one.read_attribute("DialPosition").value == start + 150
                                 and one.state() == tango.DevState.ON, limit_s=30),
                        one.status())

        first.stop()
        two.Init()
        self.assertTrue(wait_for(lambda: two.state() == tango.DevState.ON, limit_s=20),
                        two.status())


if __name__ == "__main__":
    unittest.main()
