"""t55t65-ca --access end to end: of two clients, run as two users of the
system (the client library sends the name of its process's user, from the
user database, whatever USER or LOGNAME say), the one in the access file's
UAG moves the axis; the other reads only: its channels say so, its put is
refused, and nothing goes to the controller. Needs root to run the clients
as other users (skipped otherwise)."""

import os
import socket
import sys
import unittest

import motor_rig

ENV, epics = motor_rig.rig_environment()

MOVER = motor_rig.other_user(0)
READER = motor_rig.other_user(1)
if os.getuid() != 0 or MOVER is None or READER is None:
    print("skipped: running clients as two other users needs root and the users daemon and nobody")
    sys.exit(77)

ACCESS = f"""\
# who may move the stage
UAG(movers) {{{MOVER}}}
HAG(here) {{"{socket.gethostname().upper()}"}}
ASG(DEFAULT) {{
    RULE(1, READ)
    RULE(1, WRITE, TRAPWRITE) {{
        UAG(movers)
        HAG(here)
    }}
}}
"""


class AccessE2E(unittest.TestCase):
    def setUp(self):
        self.rig = motor_rig.MotorRig(ENV, arguments=["--access", "{folder}/lab.acf"],
                                      files={"lab.acf": ACCESS})
        # The clients run as other users: what they read must be theirs to read.
        os.chmod(self.rig.folder.name, 0o755)
        self.rig.__enter__()
        self.addCleanup(self.rig.__exit__, None, None, None)

    def client(self, user, steps):
        client = motor_rig.Client(ENV, "LAB:m1", steps, user=user)
        client.start()
        self.addCleanup(client.stop)
        return client

    def test_the_server_says_who_may_write(self):
        self.rig.server.wait_for(r"who may write is as .*lab\.acf says")
        self.assertFalse(any("any client may write" in line for line in self.rig.server.lines))

    def test_only_the_user_in_the_group_moves(self):
        # The reader first: refused, and nothing is sent.
        mark = self.rig.mark()
        reader = self.client(READER, ["rights", "VAL", "try", "VAL", "2", "rights", "RBV",
                                      "try", "JOGF", "1"])
        reader.wait_for(r"rights VAL read=1 write=0")
        reader.wait_for(r"tried: refused: .*[Ww]rite access denied")
        reader.wait_for(r"rights RBV read=1 write=0")
        self.assertEqual(reader.stop(), 0, reader.lines)
        self.assertEqual(len([line for line in reader.lines if "tried: refused" in line]), 2,
                         reader.lines)
        moves = [w for w in self.rig.writes(mark) if w.startswith(("X1L", "X1F", "E"))]
        self.assertEqual(moves, [], "the reader moved nothing")
        self.assertEqual(epics.caget("LAB:m1.RBV", use_monitor=False), 0)
        # The mover moves.
        mover = self.client(MOVER, ["rights", "VAL", "try", "VAL", "2"])
        mover.wait_for(r"rights VAL read=1 write=1")
        mover.wait_for(r"tried: written")
        self.assertEqual(mover.stop(), 0, mover.lines)
        self.assertAlmostEqual(epics.caget("LAB:m1.RBV", use_monitor=False), 2.0, places=6)


if __name__ == "__main__":
    unittest.main()
