/*
 * Checks the reader of motor files: which sections and keys it takes, what values it makes of
 * them, and how it words its refusals. Most tests hand text to ReadMotorText together with a file
 * name, which comes back at the start of the errors. One table holds good files and compares one
 * field of the first motor as text, another holds bad files and the errors they must give. A
 * reading has either motors or errors in these tests: one fault anywhere leaves no motors at all.
 * The last test reads real files through ReadMotorFile.
 */
#include "epics/motor_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/reader_cases.h"

namespace {

// Two motors on the simulated controller, every key written once.
constexpr const char* kTwoAxes = R"(# the sample stage
[LAB:m1]
bus = simulate          # the built-in simulated bus
board = 0
address = 7
axis = 1
mres = 0.001            # user units per pulse
egu = mm
desc = sample x
prec = 4
velo = 1
vbas = 0.05
accl = 0.2
jvel = 0.5
hlm = 10
llm = -10
homf = 3
homr = 4

[LAB:m2]
bus=simulate
axis=2
mres=-0.5
)";

// Reads one section with every key set and one with few, so that a value landing in the wrong
// field or carried over from the first section shows up.
TEST(MotorFile, ReadsEveryKeyAndTheDefaults) {
  const epics::MotorFileReading reading = epics::ReadMotorText(kTwoAxes, "lab.motors");
  ASSERT_TRUE(reading.errors.empty()) << testing::PrintToString(reading.errors);
  ASSERT_EQ(reading.motors.size(), 2u);
  const epics::MotorConfig& m1 = reading.motors[0];
  EXPECT_EQ(m1.name, "LAB:m1");
  EXPECT_EQ(m1.line, 2);
  EXPECT_EQ(m1.bus, "simulate");
  EXPECT_TRUE(m1.busChoice.simulate);
  EXPECT_EQ(m1.board, 0);
  EXPECT_EQ(m1.address, 7);
  EXPECT_EQ(m1.axis, 1);
  EXPECT_DOUBLE_EQ(m1.mres, 0.001);
  EXPECT_EQ(m1.egu, "mm");
  EXPECT_EQ(m1.desc, "sample x");
  EXPECT_EQ(m1.prec, 4);
  EXPECT_EQ(m1.velo, 1.0);
  EXPECT_EQ(m1.vbas, 0.05);
  EXPECT_EQ(m1.accl, 0.2);
  EXPECT_EQ(m1.jvel, 0.5);
  EXPECT_EQ(m1.hlm, 10.0);
  EXPECT_EQ(m1.llm, -10.0);
  EXPECT_EQ(m1.homf, 3);
  EXPECT_EQ(m1.homr, 4);
  // What the second leaves out is MotorConfig's default.
  const epics::MotorConfig& m2 = reading.motors[1];
  const epics::MotorConfig defaults;
  EXPECT_EQ(m2.name, "LAB:m2");
  EXPECT_EQ(m2.line, 20);
  EXPECT_EQ(m2.axis, 2);
  EXPECT_DOUBLE_EQ(m2.mres, -0.5);
  // Compared with a fresh MotorConfig instead of numbers, so a changed default needs no change
  // here. The first section's prec 4, homf 3 and homr 4 must not leak into this one.
  EXPECT_EQ(m2.board, defaults.board);
  EXPECT_EQ(m2.address, defaults.address);
  EXPECT_EQ(m2.prec, defaults.prec);
  EXPECT_EQ(m2.homf, defaults.homf);
  EXPECT_EQ(m2.homr, defaults.homr);
  EXPECT_EQ(m2.egu, "");
  EXPECT_EQ(m2.desc, "");
  // None of these may count as set when the section leaves them out.
  EXPECT_FALSE(m2.velo || m2.vbas || m2.accl || m2.jvel || m2.hlm || m2.llm);
}

// One row of the table of good files. The function pointer turns the field under test into text,
// so that rows about numbers, names and buses share one type.
struct GoodFile {
  const char* name;
  const char* text;
  // What one field of the first motor must be, as text.
  std::string (*field)(const epics::MotorConfig&);
  const char* expected;
};

class GoodMotorFile : public testing::TestWithParam<GoodFile> {};

TEST_P(GoodMotorFile, ReadsItsValue) {
  const epics::MotorFileReading reading = epics::ReadMotorText(GetParam().text, "lab.motors");
  ASSERT_TRUE(reading.errors.empty()) << testing::PrintToString(reading.errors);
  // Guards motors[0], since the rows look at the first motor alone.
  ASSERT_FALSE(reading.motors.empty());
  EXPECT_EQ(GetParam().field(reading.motors[0]), GetParam().expected);
}

// Puts the bus as written and everything it was resolved to in one string, so a row also shows
// what must stay empty. The flag prints as 0 or 1, and several URLs would run together without a
// separator.
std::string busOf(const epics::MotorConfig& m) {
  std::string choice = m.bus + " simulate=" + std::to_string(m.busChoice.simulate) +
                       " library=" + m.busChoice.gpibLibrary + " urls=";
  for (const std::string& url : m.busChoice.busUrls) choice += url;
  return choice;
}
// The brackets make blanks left at either end visible in a failure.
std::string descOf(const epics::MotorConfig& m) { return "[" + m.desc + "]"; }
std::string eguOf(const epics::MotorConfig& m) { return "[" + m.egu + "]"; }
// Reads both limits without asking whether they are set, so it fits files that give llm and hlm.
// to_string writes six decimals: -2.5e1 becomes "-25.000000".
std::string limitsOf(const epics::MotorConfig& m) {
  return std::to_string(*m.llm) + " " + std::to_string(*m.hlm);
}
// Gives the place in the order board, address, axis, so "15,30,4" is board 15, address 30, axis 4.
std::string addressOf(const epics::MotorConfig& m) {
  return std::to_string(m.board) + "," + std::to_string(m.address) + "," + std::to_string(m.axis);
}

// DescOfForty and EguOfEight are exactly as long as allowed, and the two Place rows hold both ends
// of the board, address and axis ranges. In SameAxisElsewhere the compared text is just the first
// motor's place; its point is that three sections on axis 1 give no error, since they differ in
// address or bus.
INSTANTIATE_TEST_SUITE_P(
    Files, GoodMotorFile,
    testing::Values(
        GoodFile{"SystemDriver", "[m]\nbus = driver\n", busOf, "driver simulate=0 library= urls="},
        // The file's writer chose the library: no --allow-driver is asked for.
        GoodFile{"DriverLibrary", "[m]\nbus = driver:/opt/gpib/libgpib.so\n", busOf,
                 "driver:/opt/gpib/libgpib.so simulate=0 library=/opt/gpib/libgpib.so urls="},
        GoodFile{"BusUrl", "[m]\nbus = vxi11://192.168.1.50/gpib0\n", busOf,
                 "vxi11://192.168.1.50/gpib0 simulate=0 library= urls=vxi11://192.168.1.50/gpib0"},
        // Blanks inside a text stay; around it they go, as does a comment.
        GoodFile{"DescWithBlanks", "[m]\nbus=simulate\n  desc =   stage  x, left   # note\n",
                 descOf, "[stage  x, left]"},
        GoodFile{"DescOfForty", "[m]\nbus=simulate\ndesc=1234567890123456789012345678901234567890\n",
                 descOf, "[1234567890123456789012345678901234567890]"},
        GoodFile{"EmptyEgu", "[m]\nbus=simulate\negu=\n", eguOf, "[]"},
        GoodFile{"EguOfEight", "[m]\nbus=simulate\negu=mm/s^2 x\n", eguOf, "[mm/s^2 x]"},
        // Equal limits, signs and exponents; CR LF line ends.
        GoodFile{"Limits", "[m]\r\nbus=simulate\r\nllm=-2.5e1\r\nhlm=+25\r\n", limitsOf,
                 "-25.000000 25.000000"},
        GoodFile{"HighestPlace", "[m]\nbus=simulate\nboard=15\naddress=30\naxis=4\n", addressOf,
                 "15,30,4"},
        GoodFile{"LowestPlace", "[m]\nbus=simulate\nboard=0\naddress=0\naxis=1\n", addressOf,
                 "0,0,1"},
        // The record name takes EPICS's characters.
        GoodFile{"RecordName", "[ BL-1:<m>[2];+_ ]\nbus=simulate\n",
                 [](const epics::MotorConfig& m) { return m.name; }, "BL-1:<m>[2];+_"},
        // One axis of two controllers, or of two buses, is two axes.
        GoodFile{"SameAxisElsewhere",
                 "[a]\nbus=simulate\n[b]\nbus=simulate\naddress=8\n[c]\nbus=driver\n", addressOf,
                 "0,7,1"}),
    t55test::CaseName<GoodFile>);

using t55test::BadText;

class BadMotorFile : public testing::TestWithParam<BadText> {};

TEST_P(BadMotorFile, IsRefusedWithEachLineAndReason) {
  const epics::MotorFileReading reading = epics::ReadMotorText(GetParam().text, "lab.motors");
  // Holds for files with good sections too: in DuplicateName [n] has no fault of its own and is
  // still not handed out.
  EXPECT_TRUE(reading.motors.empty());
  t55test::ExpectErrorsStartWith(reading.errors, GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadMotorFile,
    testing::Values(
        BadText{"NoBus", "[LAB:m1]\naxis = 2\n", {"lab.motors:1: [LAB:m1] names no bus"}},
        BadText{"EmptyBus", "[m]\nbus =\n", {"lab.motors:2: Bus '' is not simulate"}},
        BadText{"BadBus", "[m]\nbus = serial\n", {"lab.motors:2: Bus 'serial' is not simulate"}},
        BadText{"RelativeDriver", "[m]\nbus = driver:libgpib.so\n",
                {"lab.motors:2: bus 'driver:libgpib.so' is not a whole path"}},
        BadText{"DriverWithoutPath", "[m]\nbus = driver:\n",
                {"lab.motors:2: Bus 'driver:' names no driver library"}},
        BadText{"KeyOutsideSection", "# motors\nbus = simulate\n[m]\nbus=simulate\n",
                {"lab.motors:2: 'bus' outside any section"}},
        BadText{"NeitherSectionNorKey", "[m]\nbus simulate\nbus=simulate\n",
                {"lab.motors:2: 'bus simulate' is neither [NAME] nor KEY = VALUE"}},
        BadText{"UnendedHeader", "[m\nbus=simulate\n", {"lab.motors:1: a section's header is [NAME]"}},
        BadText{"UnknownKey", "[m]\nbus=simulate\nspeed = 3\nVELO = 1\n",
                {"lab.motors:3: unknown key 'speed'", "lab.motors:4: unknown key 'VELO'"}},
        BadText{"DuplicateKey", "[m]\nbus=simulate\naxis=1\naxis = 2\n",
                {"lab.motors:4: axis again in [m] (first on line 3)"}},
        BadText{"DuplicateName", "[m]\nbus=simulate\n[n]\nbus=simulate\naxis=2\n[m]\nbus=driver\n",
                {"lab.motors:6: [m] again (first on line 1)"}},
        BadText{"NoName", "[ ]\nbus=simulate\n", {"lab.motors:1: a section needs a name"}},
        BadText{"NameWithField", "[LAB:m1.VAL]\nbus=simulate\n",
                {"lab.motors:1: record name 'LAB:m1.VAL' has the character '.'"}},
        BadText{"NameWithBlank", "[LAB m1]\nbus=simulate\n",
                {"lab.motors:1: record name 'LAB m1' has the character ' '"}},
        BadText{"LongName",
                "[a234567890123456789012345678901234567890123456789012345678901]\nbus=simulate\n",
                {"lab.motors:1: record name 'a2345678901234567890123456789012345678901234567890"
                 "12345678901' is longer than 60 characters"}},
        // Every value out of its range, each on its line.
        BadText{"Ranges",
                "[m]\nbus=simulate\nboard=16\naddress=31\naxis=0\nhomf=5\nhomr=0\nprec=-1\n"
                "[n]\nbus=simulate\naxis=5\naddress=-1\nprec=16\n",
                {"lab.motors:3: board 16 is outside 0 to 15", "lab.motors:4: address 31 is outside 0 to 30",
                 "lab.motors:5: axis 0 is outside 1 to 4", "lab.motors:6: homf 5 is outside 1 to 4",
                 "lab.motors:7: homr 0 is outside 1 to 4", "lab.motors:8: prec -1 is outside 0 to 15",
                 "lab.motors:11: axis 5 is outside 1 to 4", "lab.motors:12: address -1 is outside 0 to 30",
                 "lab.motors:13: prec 16 is outside 0 to 15"}},
        BadText{"NotWholeNumbers", "[m]\nbus=simulate\naxis=1.5\naddress=0x7\nboard=\nhomf=3 4\n",
                {"lab.motors:3: axis '1.5' is not a whole number",
                 "lab.motors:4: address '0x7' is not a whole number",
                 "lab.motors:5: board '' is not a whole number",
                 "lab.motors:6: homf '3 4' is not a whole number"}},
        BadText{"NotNumbers", "[m]\nbus=simulate\nvelo=fast\nhlm=inf\nllm=nan\naccl=1s\nmres=\n",
                {"lab.motors:3: velo 'fast' is not a finite number",
                 "lab.motors:4: hlm 'inf' is not a finite number",
                 "lab.motors:5: llm 'nan' is not a finite number",
                 "lab.motors:6: accl '1s' is not a finite number",
                 "lab.motors:7: mres '' is not a finite number"}},
        BadText{"ZeroMres", "[m]\nbus=simulate\nmres=0\n", {"lab.motors:3: mres 0 is outside ±1e-09 to ±1e+06"}},
        BadText{"TinyMres", "[m]\nbus=simulate\nmres=-1e-12\n",
                {"lab.motors:3: mres -1e-12 is outside ±1e-09 to ±1e+06"}},
        BadText{"LongTexts",
                "[m]\nbus=simulate\negu=millimetre\ndesc=12345678901234567890123456789012345678901\n",
                {"lab.motors:3: egu 'millimetre' is longer than 8 characters",
                 "lab.motors:4: desc '12345678901234567890123456789012345678901' is longer than 40"}},
        BadText{"ControlCharacter", "[m]\nbus=simulate\ndesc=a\tb\n", {"lab.motors:3: desc holds a control character"}},
        BadText{"LimitsCrossed", "[m]\nbus=simulate\nhlm=1\nllm=2\n", {"lab.motors:4: llm 2 is above hlm 1"}},
        // Speeds and ramps the controller cannot be sent, at the section's MRES.
        BadText{"Speeds",
                "[m]\nbus=simulate\nmres=0.001\nvelo=241\njvel=0\nvbas=10\naccl=10\n",
                {"lab.motors:4: velo 241 is outside 0.001 to 240 (1 to 240000 pulses per second",
                 "lab.motors:5: jvel 0 is outside 0.001 to 240",
                 "lab.motors:6: vbas 10 is outside 0 to 9.999 (0 to 9999 pulses per second",
                 "lab.motors:7: accl 10 is outside 0 to 9.999 seconds"}},
        BadText{"NegativeSpeeds", "[m]\nbus=simulate\nvelo=-1\naccl=-0.1\n",
                {"lab.motors:3: velo -1 is outside 1 to 240000", "lab.motors:4: accl -0.1 is outside"}},
        // Two sections on one axis of one controller.
        BadText{"OneAxisTwice",
                "[a]\nbus=simulate\naxis=2\n[b]\nbus=simulate\n[c]\nbus = simulate\naxis=2\n",
                {"lab.motors:6: [c] drives the axis of [a] (bus simulate, board 0, address 7, axis 2)"}},
        // Faults of several sections are all told.
        BadText{"SeveralSections", "[a]\nbus=x\n[b]\n[c]\nbus=simulate\naxis=9\n",
                {"lab.motors:2: Bus 'x'", "lab.motors:3: [b] names no bus",
                 "lab.motors:6: axis 9 is outside 1 to 4"}}),
    t55test::CaseName<BadText>);

// An empty file and one of blanks and comments are both valid and simply configure nothing, which
// is not an error.
TEST(MotorFile, NoSectionsIsNoMotors) {
  for (const char* text : {"", "# nothing yet\n\n   \n"}) {
    const epics::MotorFileReading reading = epics::ReadMotorText(text, "lab.motors");
    EXPECT_TRUE(reading.errors.empty()) << testing::PrintToString(reading.errors);
    EXPECT_TRUE(reading.motors.empty());
  }
}

TEST(MotorFile, ReadsTheFileItNamesAndTellsItsName) {
  const t55test::ScratchFile file;
  file.write(kTwoAxes);
  // The same text as in the first test, so the count is enough to show that the file's content
  // reached the reader.
  EXPECT_EQ(epics::ReadMotorFile(file.path()).motors.size(), 2u);
  file.write("[m]\n");
  const epics::MotorFileReading bad = epics::ReadMotorFile(file.path());
  ASSERT_EQ(bad.errors.size(), 1u);
  // The path given to ReadMotorFile stands where the text tests have "lab.motors". rfind with
  // position 0 compares the start alone.
  EXPECT_EQ(bad.errors[0].rfind(file.path() + ":1: [m] names no bus", 0), 0u) << bad.errors[0];
  // The second path is a directory: it exists, but has no text to read, and must be reported like
  // a missing file instead of passing as an empty one.
  for (const char* missing : {"/nonexistent/t55/lab.motors", "/"}) {
    const epics::MotorFileReading none = epics::ReadMotorFile(missing);
    ASSERT_EQ(none.errors.size(), 1u);
    // What follows the colon is left open, as the reason differs between the two paths.
    EXPECT_EQ(none.errors[0].rfind(std::string(missing) + ": cannot be read: ", 0), 0u)
        << none.errors[0];
  }
}

}  // namespace
