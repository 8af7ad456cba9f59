"""The Channel Access server end to end, through the reference client library
(pyepics' epics.ca over libca) and through raw messages on its sockets.

The test server (ca_test_server) serves TEST:string, :short, :float, :enum,
:char, :long and :double with metadata, TEST:readonly, TEST:refuse (every
write refused), TEST:slow (a write with completion ends later) and
TEST:units (its value becomes the double's units).
"""

import ctypes
import os
import pwd
import resource
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ca_harness import Server, ca_environment, import_epics, end_process, WAIT_LIMIT_S  # noqa: E402

PROGRAM = os.environ.get("T55_CA_TEST_SERVER", "")
ENV = ca_environment()
# The user name the client library sends (CLIENT_NAME): the login name of
# the process's user.
USER = pwd.getpwuid(os.geteuid()).pw_name
epics = import_epics(ENV)
ca = epics.ca

# The stamp every value carries until written: 2020-01-01 00:00:00.5 UTC.
FIRST_STAMP = 1577836800.5
EPICS_EPOCH = 631152000
# How late a reaction may come on a loaded machine beyond the time it is due.
LATE_S = 1.5
# The longest a client killed takes to be noticed (the limit the docs give).
DEAD_CLIENT_S = 3.0

PLAIN, STS, TIME, GR, CTRL = 0, 7, 14, 21, 28
STRING, SHORT, FLOAT, ENUM, CHAR, LONG, DOUBLE = range(7)

# Each channel's value read as each native type.
READS = {
    "short": {STRING: "-7", SHORT: -7, FLOAT: -7.0, ENUM: 0, CHAR: 0, LONG: -7, DOUBLE: -7.0},
    "float": {STRING: "1.50", SHORT: 1, FLOAT: 1.5, ENUM: 1, CHAR: 1, LONG: 1, DOUBLE: 1.5},
    "enum": {STRING: "On", SHORT: 1, FLOAT: 1.0, ENUM: 1, CHAR: 1, LONG: 1, DOUBLE: 1.0},
    "char": {STRING: "65", SHORT: 65, FLOAT: 65.0, ENUM: 65, CHAR: 65, LONG: 65, DOUBLE: 65.0},
    "long": {STRING: "123456", SHORT: 32767, FLOAT: 123456.0, ENUM: 65535, CHAR: 255,
             LONG: 123456, DOUBLE: 123456.0},
    "double": {STRING: "3.142", SHORT: 3, FLOAT: 3.14159, ENUM: 3, CHAR: 3, LONG: 3,
               DOUBLE: 3.14159},
    "string": {STRING: "hello"},
}
UNITS = {"short": "cnt", "float": "V", "char": "B", "long": "steps", "double": "mm"}
PRECISION = {"float": 2, "double": 3}

# Where the value sits in each family's structure, per native type (the
# layouts of the protocol), and the struct format of one value.
VALUE_AT = {
    PLAIN: [0, 0, 0, 0, 0, 0, 0],
    STS: [4, 4, 4, 4, 5, 4, 8],
    TIME: [12, 14, 12, 14, 15, 12, 16],
    GR: [4, 24, 40, 422, 19, 36, 64],
    CTRL: [4, 28, 48, 422, 21, 44, 80],
}
FORMAT = ["40s", "h", "f", "H", "B", "i", "d"]
UNITS_AT = {SHORT: 4, FLOAT: 8, CHAR: 4, LONG: 4, DOUBLE: 8}


def raw_get(chid, dbr_type):
    """The structure of `dbr_type` as libca hands it over (host byte order)."""
    buffer = ctypes.create_string_buffer(1024)
    status = ca.libca.ca_array_get(ctypes.c_long(dbr_type), ctypes.c_ulong(1), chid, buffer)
    if status != 1:
        raise AssertionError(f"ca_array_get({dbr_type}) gave {status}")
    status = ca.libca.ca_pend_io(ctypes.c_double(WAIT_LIMIT_S))
    if status != 1:
        raise AssertionError(f"ca_pend_io after a get of {dbr_type} gave {status}")
    return buffer.raw


def value_of(raw, family, native):
    (value,) = struct.unpack_from("=" + FORMAT[native], raw, VALUE_AT[family][native])
    if native == STRING:
        value = value.split(b"\0", 1)[0].decode()
    return value


def text_at(raw, at, size):
    return raw[at:at + size].split(b"\0", 1)[0].decode()


CTYPES = [None, ctypes.c_short, ctypes.c_float, ctypes.c_ushort, ctypes.c_ubyte, ctypes.c_int,
          ctypes.c_double]


def raw_put(chid, dbr_type, value):
    """A plain write (no completion) of `value` as `dbr_type`, then a read
    on the same circuit, answered after the write's refusal if any."""
    if dbr_type == STRING:
        data = ctypes.create_string_buffer(str(value).encode(), 40)
    else:
        data = CTYPES[dbr_type](value)
    status = ca.libca.ca_array_put(ctypes.c_long(dbr_type), ctypes.c_ulong(1), chid,
                                   ctypes.byref(data))
    if status != 1:
        raise AssertionError(f"ca_array_put({dbr_type}, {value!r}) gave {status}")
    return ca.get(chid)


def connect(name):
    chid = ca.create_channel(name, connect=True, auto_cb=False)
    if not ca.connect_channel(chid, timeout=WAIT_LIMIT_S):
        raise AssertionError(f"{name} did not connect")
    return chid


def wait_until(condition, what, limit=WAIT_LIMIT_S):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not happen within {limit} s")
        time.sleep(0.01)


# Raw messages: a 16-byte big-endian header and a payload padded to 8.
def message(command, payload=b"", data_type=0, count=0, p1=0, p2=0):
    payload += b"\0" * (-len(payload) % 8)
    return struct.pack(">HHHHII", command, len(payload), data_type, count, p1, p2) + payload


def name_payload(name):
    return name.encode() + b"\0"


class RawCircuit:
    """A TCP circuit spoken message by message."""

    def __init__(self, port, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer is not None:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(WAIT_LIMIT_S)
        self.sock.connect(("127.0.0.1", port))
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def receive(self):
        """The next message as (header tuple, payload), or None at the end."""
        while True:
            if len(self.buffer) >= 16:
                header = struct.unpack(">HHHHII", self.buffer[:16])
                size = header[1]
                if len(self.buffer) >= 16 + size:
                    payload = self.buffer[16:16 + size]
                    self.buffer = self.buffer[16 + size:]
                    return header, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk

    def receive_until(self, command):
        """Every message up to and with the first of `command`."""
        seen = []
        while True:
            got = self.receive()
            if got is None:
                raise AssertionError(f"the circuit ended before command {command}: {seen}")
            seen.append(got)
            if got[0][0] == command:
                return seen

    def open_channel(self, name, cid=1, user=USER):
        self.send(message(0, count=13) + message(20, name_payload(user)) +
                  message(21, name_payload("localhost")) +
                  message(18, name_payload(name), p1=cid, p2=13))
        seen = self.receive_until(18)
        self.rights = [m[0][5] for m in seen if m[0][0] == 22][-1]
        return seen[-1][0][5]  # the server's id

    def close(self):
        self.sock.close()


class ServerTest(unittest.TestCase):
    """Each test with a server of its own: the channels' values as they start."""

    def setUp(self):
        if not PROGRAM:
            raise RuntimeError("T55_CA_TEST_SERVER names no test server")
        self.server = Server([PROGRAM, "--allow", USER, "--notify-delay", "0.3"], ENV)
        self.server.start()

    def tearDown(self):
        ca.clear_cache()
        # The server ends cleanly at SIGTERM (a sanitizer's finding at its
        # exit would not).
        self.assertEqual(self.server.stop(), 0, "\n".join(self.server.lines))

    def test_every_family_and_type_reads_back(self):
        for name, reads in READS.items():
            chid = connect("TEST:" + name)
            for native, expected in reads.items():
                for family in (PLAIN, STS, TIME, GR, CTRL):
                    with self.subTest(channel=name, family=family, type=native):
                        raw = raw_get(chid, family + native)
                        value = value_of(raw, family, native)
                        if native == FLOAT:
                            self.assertAlmostEqual(value, expected, places=5)
                        else:
                            self.assertEqual(value, expected)
                        if family != PLAIN:
                            self.assertEqual(struct.unpack_from("=HH", raw, 0), (0, 0))
                        if family == TIME:
                            seconds, nanoseconds = struct.unpack_from("=II", raw, 4)
                            self.assertEqual(seconds + EPICS_EPOCH + nanoseconds * 1e-9,
                                             FIRST_STAMP)
                        if family in (GR, CTRL) and native in UNITS_AT and name in UNITS:
                            self.assertEqual(text_at(raw, UNITS_AT[native], 8), UNITS[name])
                        if family in (GR, CTRL) and native in (FLOAT, DOUBLE):
                            (precision,) = struct.unpack_from("=h", raw, 4)
                            self.assertEqual(precision, PRECISION.get(name, 0))

    def test_metadata_as_pyepics_sees_it(self):
        chid = connect("TEST:double")
        control = ca.get_ctrlvars(chid)
        self.assertEqual(control["units"], "mm")
        self.assertEqual(control["precision"], 3)
        for key, value in (("upper_disp_limit", 100), ("lower_disp_limit", -100),
                           ("upper_alarm_limit", 90), ("lower_alarm_limit", -90),
                           ("upper_warning_limit", 80), ("lower_warning_limit", -80),
                           ("upper_ctrl_limit", 50), ("lower_ctrl_limit", -50)):
            self.assertEqual(control[key], value, key)
        self.assertEqual(ca.get_ctrlvars(connect("TEST:enum"))["enum_strs"], ("Off", "On", "Auto"))
        self.assertEqual(ca.get_timestamp(chid), FIRST_STAMP)
        self.assertEqual(text_at(raw_get(chid, 38), 0, 40), "test")  # DBR_CLASS_NAME
        self.assertEqual(ca.field_type(chid), DOUBLE)
        self.assertEqual(ca.element_count(chid), 1)

    def test_writes_convert_to_the_native_type(self):
        # (channel, value written, as type, value read back)
        cases = [
            ("long", "42", STRING, 42),
            ("long", 7.9, DOUBLE, 7),
            ("short", -12, LONG, -12),
            ("enum", "Auto", STRING, 2),
            ("enum", "0", STRING, 0),
            ("enum", 1, SHORT, 1),
            ("double", "2.5", STRING, 2.5),
            ("double", 17, LONG, 17.0),
            ("float", 0.25, DOUBLE, 0.25),
            ("char", 200, LONG, 200),
            ("string", 12, LONG, "12"),
            ("string", "written", STRING, "written"),
        ]
        for name, value, ftype, expected in cases:
            with self.subTest(channel=name, value=value, type=ftype):
                self.assertEqual(raw_put(connect("TEST:" + name), ftype, value), expected)

    def test_refused_writes_change_nothing(self):
        # (channel, value, as type): values the field does not take.
        cases = [
            ("enum", "Manual", STRING),
            ("enum", 3, SHORT),
            ("short", 40000, LONG),
            ("char", -1, LONG),
            ("long", "many", STRING),
        ]
        for name, value, ftype in cases:
            with self.subTest(channel=name, value=value):
                chid = connect("TEST:" + name)
                before = ca.get(chid)
                self.assertEqual(raw_put(chid, ftype, value), before)

    def test_put_with_completion_waits_for_the_channel(self):
        chid = connect("TEST:slow")
        started = time.monotonic()
        self.assertEqual(ca.put(chid, 4.25, wait=True, timeout=WAIT_LIMIT_S), 1)
        waited = time.monotonic() - started
        self.assertEqual(ca.get(chid), 4.25)
        # The completion came from the channel's own thread after its delay:
        # the put did not return before it (0.3 s).
        self.assertGreaterEqual(waited, 0.3)

    def test_monitors_by_mask(self):
        chid = connect("TEST:double")
        units = connect("TEST:units")
        self.assertEqual(ca.put(chid, 1.0, wait=True), 1)
        masks = {"value": 1, "log": 2, "alarm": 4, "property": 8}
        seen = {name: [] for name in masks}
        handles = []
        for name, mask in masks.items():
            def got(value=None, _name=name, **kws):
                seen[_name].append(value)
            handles.append(ca.create_subscription(chid, mask=mask, callback=got,
                                                  use_ctrl=True))
        # Each subscription's first update comes at once.
        wait_until(lambda: all(len(v) == 1 for v in seen.values()), "the first updates")

        def settle():
            # A read on the same circuit is answered after every update
            # its write caused.
            ca.get(chid)

        self.assertEqual(ca.put(chid, 5.0, wait=True), 1)
        settle()
        self.assertEqual({k: len(v) for k, v in seen.items()},
                         {"value": 2, "log": 2, "alarm": 1, "property": 1})
        self.assertEqual(seen["value"][-1], 5.0)
        self.assertEqual(ca.put(chid, 95.0, wait=True), 1)  # beyond HIHI: MAJOR
        settle()
        self.assertEqual({k: len(v) for k, v in seen.items()},
                         {"value": 3, "log": 3, "alarm": 2, "property": 1})
        self.assertEqual(ca.get_severity(chid), 2)
        self.assertEqual(ca.put(units, "cm", wait=True), 1)
        settle()
        self.assertEqual(len(seen["property"]), 2)
        self.assertEqual(ca.get_ctrlvars(chid)["units"], "cm")
        for handle in handles:
            ca.clear_subscription(handle[2])
        self.assertEqual(ca.put(units, "mm", wait=True), 1)
        self.assertEqual(ca.put(chid, 3.14159, wait=True), 1)

    def test_read_only_channel_refuses_writes(self):
        chid = connect("TEST:readonly")
        self.assertTrue(ca.read_access(chid))
        self.assertFalse(ca.write_access(chid))
        self.assertTrue(ca.write_access(connect("TEST:double")))

    def test_search_answers_only_names_served(self):
        port = int(ENV["EPICS_CA_SERVER_PORT"])
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.settimeout(WAIT_LIMIT_S)
            # Each datagram opens with a VERSION carrying the client's
            # sequence number (data type 1: "the sequence number is valid").
            def version(sequence):
                return message(0, data_type=1, count=13, p1=sequence)
            # Not served first, then served: the first answer is the second's.
            udp.sendto(version(7) + message(6, name_payload("NOT:served"), 5, 13, 11, 11),
                       ("127.0.0.1", port))
            udp.sendto(version(8) + message(6, name_payload("TEST:long"), 5, 13, 12, 12),
                       ("127.0.0.1", port))
            reply, _ = udp.recvfrom(1024)
        # VERSION first, with the datagram's sequence number given back.
        self.assertEqual(struct.unpack(">HHHHII", reply[:16]), (0, 0, 1, 13, 8, 0))
        command, size, tcp_port, count, address, search_id = struct.unpack(">HHHHII",
                                                                          reply[16:32])
        self.assertEqual((command, size, tcp_port, count, search_id),
                         (6, 8, self.server.port, 0, 12))
        self.assertEqual(struct.unpack(">H", reply[32:34])[0], 13)
        self.assertEqual(address, 0x7F000001)

    def test_channel_not_served_fails_to_open(self):
        circuit = RawCircuit(self.server.port)
        try:
            circuit.send(message(0, count=13) + message(18, name_payload("NOT:served"), p1=5,
                                                        p2=13))
            failed = [m[0] for m in circuit.receive_until(26) if m[0][0] != 0]
            self.assertEqual([(h[0], h[4]) for h in failed], [(26, 5)])
            self.assertEqual(circuit.open_channel("TEST:long", cid=6) > 0, True)
        finally:
            circuit.close()

    def test_search_on_a_circuit(self):
        circuit = RawCircuit(self.server.port)
        try:
            circuit.send(message(0, count=13) +
                         message(6, name_payload("TEST:enum"), 10, 13, 21, 21) +
                         message(6, name_payload("NOT:served"), 10, 13, 22, 22) +
                         message(6, name_payload("NOT:either"), 5, 13, 23, 23) +
                         message(23))
            seen = [m[0] for m in circuit.receive_until(23) if m[0][0] != 0]
            self.assertEqual([(h[0], h[5]) for h in seen], [(6, 21), (14, 22), (23, 0)])
            self.assertEqual(seen[0][2], self.server.port)
        finally:
            circuit.close()

    def test_reads_not_served_are_answered_with_a_status(self):
        circuit = RawCircuit(self.server.port)
        try:
            sid = circuit.open_channel("TEST:double")
            # (DBR type, count, status of the answer)
            cases = [(37, 1, 114), (35, 1, 114), (DOUBLE, 2, 176), (CTRL + DOUBLE, 0, 1),
                     (38, 1, 1)]
            for ioid, (dbr_type, count, status) in enumerate(cases, start=1):
                with self.subTest(type=dbr_type, count=count):
                    circuit.send(message(15, data_type=dbr_type, count=count, p1=sid, p2=ioid))
                    header = circuit.receive_until(15)[-1][0]
                    self.assertEqual((header[2], header[4], header[5]),
                                     (dbr_type, status, ioid))
            circuit.send(message(23))
            circuit.receive_until(23)  # the circuit stays open
        finally:
            circuit.close()

    def test_events_off_holds_updates_until_on(self):
        circuit = RawCircuit(self.server.port)
        try:
            sid = circuit.open_channel("TEST:long")
            subscribe = struct.pack(">fffHH", 0, 0, 0, 1, 0)
            circuit.send(message(1, subscribe, LONG, 1, sid, 77))
            first = circuit.receive_until(1)[-1]
            self.assertEqual(first[0][5], 77)
            circuit.send(message(8))  # EVENTS_OFF
            for value in (10, 11, 12):
                circuit.send(message(4, struct.pack(">i", value), LONG, 1, sid, 5))
            circuit.send(message(23))  # ECHO: answered after what the writes caused
            held = circuit.receive_until(23)
            self.assertEqual([m[0][0] for m in held], [23])
            circuit.send(message(9))  # EVENTS_ON: the latest value, once
            circuit.send(message(23))
            released = circuit.receive_until(23)
            updates = [m for m in released if m[0][0] == 1]
            self.assertEqual(len(updates), 1)
            self.assertEqual(struct.unpack(">i", updates[0][1][:4])[0], 12)
            circuit.send(message(2, b"", LONG, 1, sid, 77))  # EVENT_CANCEL
            last = circuit.receive_until(1)[-1][0]
            self.assertEqual((last[0], last[3], last[5]), (1, 0, 77))
            circuit.send(message(12, p1=sid, p2=1))  # CLEAR_CHANNEL
            cleared = circuit.receive_until(12)[-1][0]
            self.assertEqual((cleared[4], cleared[5]), (sid, 1))
            circuit.send(message(4, struct.pack(">i", 123456), LONG, 1, sid + 1000, 5))
            error = circuit.receive_until(11)[-1]
            self.assertEqual(error[0][5], 410)  # ECA_BADCHID: the id is not this circuit's
        finally:
            circuit.close()

    def test_access_rights_follow_the_client_name(self):
        circuit = RawCircuit(self.server.port)
        try:
            sid = circuit.open_channel("TEST:double", cid=4, user="someone-else")
            self.assertEqual(circuit.rights, 1)  # read only
            circuit.send(message(4, struct.pack(">d", 1.0), DOUBLE, 1, sid, 3))
            self.assertEqual(circuit.receive_until(11)[-1][0][5], 376)  # ECA_NOWTACCESS
            circuit.send(message(20, name_payload(USER)))
            rights = circuit.receive_until(22)[-1][0]
            self.assertEqual((rights[4], rights[5]), (4, 3))  # read and write
            circuit.send(message(19, struct.pack(">d", 1.0), DOUBLE, 1, sid, 3))
            answer = circuit.receive_until(19)[-1][0]
            self.assertEqual((answer[4], answer[5]), (1, 3))  # ECA_NORMAL
        finally:
            circuit.close()

    def test_slow_reader_gets_the_latest_value_not_every_update(self):
        # Each write posts once (the writer waits for its echo): with 200
        # subscriptions of DBR_CTRL_ENUM, more updates than the kernel's
        # buffers on both ends and the server's queue hold together.
        with open("/proc/sys/net/ipv4/tcp_wmem") as wmem:
            send_buffer = int(wmem.read().split()[2])
        subscriptions = 200
        update = 16 + 424
        writes = 2 * (send_buffer + 2 * 64 * 1024) // (update * subscriptions) + 10
        slow = RawCircuit(self.server.port, receive_buffer=4096)
        writer = RawCircuit(self.server.port)
        try:
            sid = slow.open_channel("TEST:long")
            for sub in range(1, subscriptions + 1):
                slow.send(message(1, struct.pack(">fffHH", 0, 0, 0, 1, 0), CTRL + ENUM, 1, sid,
                                  sub))
                slow.receive_until(1)
            wsid = writer.open_channel("TEST:long")
            for value in range(1, writes + 1):
                writer.send(message(4, struct.pack(">i", value), LONG, 1, wsid, value) +
                            message(23))
                writer.receive_until(23)
            slow.send(message(23))
            values = {sub: [] for sub in range(1, subscriptions + 1)}
            while any(not v or v[-1] != writes for v in values.values()):
                header, payload = slow.receive_until(1)[-1]
                values[header[5]].append(struct.unpack(">H", payload[422:424])[0])
            for sub, seen in values.items():
                self.assertEqual(seen, sorted(seen), sub)  # never an older one after a newer
            # Updates were left out while the client did not read.
            self.assertLess(sum(len(v) for v in values.values()), writes * subscriptions)
        finally:
            slow.close()
            writer.close()

    def test_refused_plain_write_gets_an_error_message(self):
        circuit = RawCircuit(self.server.port)
        try:
            sid = circuit.open_channel("TEST:refuse", cid=9)
            circuit.send(message(4, struct.pack(">i", 5), LONG, 1, sid, 3))
            header, payload = circuit.receive_until(11)[-1]
            self.assertEqual((header[4], header[5]), (9, 160))  # the cid, ECA_PUTFAIL
            self.assertEqual(struct.unpack(">H", payload[:2])[0], 4)  # the request's header
            circuit.send(message(19, struct.pack(">i", 5), LONG, 1, sid, 4))
            answer = circuit.receive_until(19)[-1][0]
            self.assertEqual((answer[4], answer[5]), (160, 4))
            circuit.send(message(23))
            circuit.receive_until(23)  # the circuit stays open
        finally:
            circuit.close()

    def test_hostile_message_closes_only_its_circuit(self):
        survivor = connect("TEST:long")
        value = ca.get(survivor)
        # (what, bytes after the opening of TEST:long on a fresh circuit, the
        # status of the ERROR as the client library numbers it)
        hostile = [
            ("unknown command", message(0x77, p1=1), 142),  # ECA_INTERNAL
            ("payload beyond the limit",
             struct.pack(">HHHHII", 4, 0xFFFF, 5, 0, 1, 1) + struct.pack(">II", 1 << 24, 1),
             72),  # ECA_TOLARGE
            ("bad extended header", struct.pack(">HHHHII", 4, 0xFFFF, 5, 3, 1, 1), 142),
            ("unknown type", message(15, data_type=99, count=1, p1=1, p2=1), 114),  # ECA_BADTYPE
            ("foreign channel id", message(15, data_type=LONG, count=1, p1=4242, p2=1),
             410),  # ECA_BADCHID
            ("foreign subscription id", message(2, data_type=LONG, count=1, p1=1, p2=999),
             242),  # ECA_BADMONID
            ("short subscription", message(1, b"\0" * 8, LONG, 1, 1, 1), 330),  # ECA_BADMASK
        ]
        for what, data, status in hostile:
            with self.subTest(what):
                mark = self.server.mark()
                circuit = RawCircuit(self.server.port)
                try:
                    circuit.open_channel("TEST:long")
                    circuit.send(data)
                    rest = []
                    while (got := circuit.receive()) is not None:
                        rest.append(got)
                    self.assertEqual([m[0][0] for m in rest], [11], what)
                    self.assertEqual(rest[0][0][5], status, what)
                finally:
                    circuit.close()
                self.server.wait_for(rf"closed circuit \d+ {USER}@localhost", after=mark)
                self.assertEqual(ca.get(survivor), value)

    def test_killed_client_is_reported_closed(self):
        client = subprocess.Popen(
            [sys.executable, "-c",
             "import epics, sys, time\n"
             "c = epics.ca.create_channel('TEST:readonly', connect=True)\n"
             "print(epics.ca.get(c), flush=True)\n"
             "time.sleep(600)\n"],
            env=ENV, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertEqual(client.stdout.readline().strip(), "2.5")
            mark = self.server.mark()
            client.send_signal(signal.SIGKILL)
            killed = time.monotonic()
            self.server.wait_for(rf"closed circuit \d+ {USER}@", after=mark)
            # The safety limit the docs give for a client gone away.
            self.assertLess(time.monotonic() - killed, DEAD_CLIENT_S + LATE_S)
        finally:
            end_process(client, signal.SIGKILL)
            client.stdout.close()


class AccessTest(unittest.TestCase):
    def test_client_mayWrite_refuses_reads_only(self):
        ca.clear_cache()
        server = Server([PROGRAM, "--allow", "someone-else"], ENV)
        server.start()
        try:
            chid = connect("TEST:double")
            self.assertTrue(ca.read_access(chid))
            self.assertFalse(ca.write_access(chid))
            self.assertEqual(ca.get(chid), 3.14159)
        finally:
            ca.clear_cache()
            self.assertEqual(server.stop(), 0, "\n".join(server.lines))


class OutOfFilesTest(unittest.TestCase):
    def test_circuits_beyond_the_file_limit_wait_for_a_free_one(self):
        # A descriptor limit that leaves room for a few circuits only.
        limit = 24

        def few_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        server = Server([PROGRAM], ENV)
        server.preexec = few_files
        server.start()
        # One circuit closed and one with a channel before the limit is
        # reached. (A sanitizer's runtime needs a descriptor of its own the
        # first time it checks a call on a class, the channel's and the
        # provider's: those checks are done while there are some.)
        gone = RawCircuit(server.port)
        gone.send(message(23))
        gone.receive_until(23)
        gone.close()
        server.wait_for("closed circuit")
        first = RawCircuit(server.port)
        circuits = [first]
        try:
            sid = first.open_channel("TEST:long")
            for _ in range(limit):
                circuits.append(RawCircuit(server.port))
            server.wait_for("new circuits wait")
            # The circuit it took is served all the while.
            first.send(message(15, data_type=LONG, count=1, p1=sid, p2=1))
            self.assertEqual(struct.unpack(">i", first.receive_until(15)[-1][1][:4])[0], 123456)
            # Once some close, the waiting ones are taken and served.
            for circuit in circuits[1:limit // 2]:
                circuit.close()
            last = circuits[-1]
            last.open_channel("TEST:long")
            last.send(message(23))
            last.receive_until(23)
        finally:
            for circuit in circuits:
                circuit.close()
            self.assertEqual(server.stop(), 0, "\n".join(server.lines))


class BeaconTest(unittest.TestCase):
    def test_beacons_name_the_server_port(self):
        repeater = int(ENV["EPICS_CA_REPEATER_PORT"])
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            udp.bind(("127.0.0.1", repeater))
            udp.settimeout(WAIT_LIMIT_S)
            server = Server([PROGRAM], ENV)
            server.start()
            try:
                ids = []
                while len(ids) < 3:
                    data, _ = udp.recvfrom(1024)
                    header = struct.unpack(">HHHHII", data[:16])
                    if header[0] != 13:
                        continue  # a client library registering with its repeater
                    self.assertEqual((header[1], header[2], header[3]), (0, 13, server.port))
                    self.assertEqual(header[5], 0x7F000001)
                    ids.append(header[4])
                self.assertEqual(ids, sorted(ids))
            finally:
                self.assertEqual(server.stop(), 0, "\n".join(server.lines))


if __name__ == "__main__":
    unittest.main(verbosity=2)
