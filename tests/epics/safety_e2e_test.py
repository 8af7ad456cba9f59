"""t55t65-ca's safety end to end: a client killed mid-jog leaves no jog
running; a hung one's jog ends at its soft limit; SIGTERM and SIGINT mid-move
stop the axis and take the unit offline; a bad motor file or access file is
refused with its lines before anything listens."""

import contextlib
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import motor_rig

ENV, epics = motor_rig.rig_environment()

# The jog's documented limit: a jog whose circuit closes stops within it.
JOG_STOP_LIMIT_S = 3.0


def trace_time(line):
    """The time stamp of a trace line (seconds; with --trace-monotonic the
    system's monotonic clock, as Python's time.monotonic())."""
    return float(line.split(" ", 1)[0])


@contextlib.contextmanager
def jogging_client(rig, record):
    """A client process that started a jog forward on `record`, seen under
    way by a watcher of this process's: (watcher, client, where the trace
    stood then). The client ends with the block."""
    watcher = epics.Motor(record)
    client = motor_rig.Client(ENV, record, ["start", "JOGF", "1", "hold"])
    client.start()
    try:
        client.wait_for("holding")
        motor_rig.wait_until(lambda: watcher.get("MOVN") == 1, "the jog under way")
        yield watcher, client, rig.mark()
    finally:
        client.stop()


class KilledClient(unittest.TestCase):
    def test_jog_of_a_killed_client_stops(self):
        with motor_rig.MotorRig(ENV, arguments=["--trace-monotonic"]) as rig:
            # A jog toward the high limit (20 mm at 2 mm/s) runs ten seconds
            # unless stopped.
            with jogging_client(rig, "LAB:m1") as (watcher, client, jog_started):
                client.process.kill()
                killed = time.monotonic()
                client.process.wait()
            rig.wait_for_write("E", after=jog_started)
            stop_line = next(line for line in rig.trace()[jog_started:]
                             if 'ibwrt(' in line and '"E\\r\\n"' in line)
            self.assertLess(trace_time(stop_line) - killed, JOG_STOP_LIMIT_S,
                            "the stop command within the documented limit of the kill")
            motor_rig.wait_until(lambda: watcher.get("DMOV") == 1, "the axis at a standstill")
            self.assertLess(watcher.get("RBV"), 20)


class HungClient(unittest.TestCase):
    def test_jog_of_a_hung_client_runs_to_its_soft_limit(self):
        # A client stopped (SIGSTOP) while its host answers keeps its circuit
        # open, and looks idle: its jog runs on, and ends at the soft limit
        # in its direction (LAB:m2: HLM 5 mm, 1.25 s at 4 mm/s).
        with motor_rig.MotorRig(ENV) as rig:
            with jogging_client(rig, "LAB:m2") as (watcher, client, jog_started):
                client.process.send_signal(signal.SIGSTOP)
                try:
                    motor_rig.wait_until(lambda: watcher.get("DMOV") == 1, "the jog's end")
                    self.assertAlmostEqual(watcher.get("RBV"), 5.0, places=6)
                    self.assertNotIn("E", rig.writes(jog_started), "no stop: the limit ended it")
                finally:
                    client.process.send_signal(signal.SIGCONT)


class EndingSignals(unittest.TestCase):
    def test_signal_mid_move_stops_the_axis_and_goes_offline(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), motor_rig.MotorRig(ENV) as rig:
                client = motor_rig.Client(ENV, "LAB:m1",
                                          ["start", "VAL", "15", "wait", "MOVN", "1", "hold"])
                client.start()
                try:
                    client.wait_for("holding")
                    moving = rig.mark()
                    self.assertEqual(rig.stop(sig), 0, "the server ends with status 0")
                finally:
                    client.stop()
                self.assertTrue(any(re.search(f"ending on {sig.name}", line)
                                    for line in rig.server.lines), rig.server.lines)
                trace = rig.trace()[moving:]
                stops = [i for i, line in enumerate(trace) if '"E\\r\\n"' in line]
                offline = [i for i, line in enumerate(trace)
                           if " ibonl(" in line and ", 0)" in line]
                self.assertTrue(stops, "the stop command went out")
                self.assertEqual(len(offline), 2, "the device and the board go offline")
                self.assertLess(stops[-1], offline[0], "stopped before going offline")


class CommandLine(unittest.TestCase):
    CASES = [
        # (arguments, status, what it says on standard output or error)
        (["--version"], 0, r"^t55t65-ca \d+\.\d+\.\d+\n$"),
        (["--help"], 0, r"Usage: t55t65-ca \[OPTIONS\] MOTOR_FILE"),
        ([], 2, r"t55t65-ca: no motor file named\.\nUsage:"),
        (["--bus", "simulate", "x.motors"], 2, r"t55t65-ca: unknown option '--bus'\."),
        (["/nonexistent/lab.motors"], 2, r"/nonexistent/lab\.motors: cannot be read: "),
        (["--trace", "/nonexistent/t.log", "MOTORS"], 2,
         r"t55t65-ca: --trace: cannot write '/nonexistent/t\.log'\."),
    ]

    def test_what_each_command_line_does(self):
        with tempfile.TemporaryDirectory() as folder:
            motors = os.path.join(folder, "lab.motors")
            with open(motors, "w", encoding="utf-8") as out:
                out.write(motor_rig.TWO_AXES)
            for arguments, status, said in self.CASES:
                arguments = [motors if a == "MOTORS" else a for a in arguments]
                with self.subTest(arguments=arguments):
                    run = subprocess.run([motor_rig.PROGRAM, *arguments], env=ENV,
                                         capture_output=True, text=True,
                                         timeout=motor_rig.WAIT_LIMIT_S)
                    self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                    self.assertRegex(run.stdout + run.stderr, said)

    def test_without_access_file_it_says_any_client_may_write(self):
        with motor_rig.MotorRig(ENV) as rig:
            self.assertTrue(any("any client may write" in line for line in rig.server.lines),
                            rig.server.lines)
            self.assertTrue(any(re.search(r"serving the motor records LAB:m1, LAB:m2; "
                                          r"listening on \d+", line)
                                for line in rig.server.lines), rig.server.lines)


class RefusedFiles(unittest.TestCase):
    CASES = [
        # (what, motor file, access file or None, the lines said)
        ("motor file", "[LAB:m1]\nbus = simulate\naxis = 5\n[LAB:m1]\nbus = simulate\n",
         None, [r"lab\.motors:3: axis 5 is outside 1 to 4",
                r"lab\.motors:4: \[LAB:m1\] again \(first on line 1\)"]),
        ("motor file without motors", "# none yet\n", None, [r"lab\.motors: no motor"]),
        ("access file", "[LAB:m1]\nbus = simulate\n",
         "UAG(ops) {alice}\nASG(DEFAULT) {\n  RULE(1, WRITE) {UAG(ops) CALC(\"A=1\")}\n}\n",
         [r"lab\.acf:3: CALC: inputs and CALC are not supported",
          r"lab\.acf:2: ASG\(DEFAULT\) does not let every client read"]),
    ]

    def test_bad_files_are_refused_with_their_lines(self):
        for what, motors, access, said in self.CASES:
            with self.subTest(what=what), tempfile.TemporaryDirectory() as folder:
                motor_file = os.path.join(folder, "lab.motors")
                with open(motor_file, "w", encoding="utf-8") as out:
                    out.write(motors)
                command = [motor_rig.PROGRAM]
                if access is not None:
                    access_file = os.path.join(folder, "lab.acf")
                    with open(access_file, "w", encoding="utf-8") as out:
                        out.write(access)
                    command += ["--access", access_file]
                run = subprocess.run(command + [motor_file], env=ENV, capture_output=True,
                                     text=True, timeout=motor_rig.WAIT_LIMIT_S)
                self.assertEqual(run.returncode, 2, run.stderr)
                for pattern in said:
                    self.assertRegex(run.stderr, pattern)
                self.assertNotIn("listening", run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
