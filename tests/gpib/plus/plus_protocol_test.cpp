// The "++" protocol's pieces on their own: escaping data for the adapter (and
// the simulated adapter taking it apart again), the adapter's reply lines, and
// the URL options.
#include <gtest/gtest.h>

#include "gpib/plus/plus_escape.h"
#include "gpib/plus/plus_options.h"
#include "gpib/plus/plus_reply_reader.h"
#include "gpib/schemes/bus_schemes.h"
#include "sim/adapter/plus_adapter.h"
#include "timing/clock.h"
#include "sim/stub_device.h"

namespace adapter_test {
namespace {

// Checks text going out to a bus adapter and text coming back from it, along with the settings
// that choose how the adapter is used. Outgoing data is compared first with hand-written escaped
// strings, then sent through a simulated adapter to a stub device whose received bytes must match.
// Incoming text is cut into lines by a stateful reader, while separate stateless parsers turn
// single lines into values or an empty optional. URLs go through parsing and then option reading,
// and refused ones must give a reason.
const std::string kEsc(1, '\x1b');

// The table pins the exact output, and the loop then asks the predicate about all 256 values, so
// escaping one byte too many fails as surely as missing one.
TEST(PlusEscapeTest, EscapesExactlyTheBytesTheAdapterWouldTakeForItself) {
  struct Row {
    std::string data;
    std::string line;
  };
  // The last row gives its length of 3 explicitly, because building the string from the literal
  // alone would stop at the leading NUL and test nothing.
  const Row rows[] = {
      {"X1\r\n", "X1" + kEsc + "\r" + kEsc + "\n"},
      {"++ver", kEsc + "+" + kEsc + "+ver"},
      {kEsc, kEsc + kEsc},
      {"a+b", "a" + kEsc + "+b"},
      {"", ""},
      {std::string("\0\x7f\xff", 3), std::string("\0\x7f\xff", 3)},
  };
  for (const Row& r : rows) EXPECT_EQ(gpib::EscapeAdapterData(r.data), r.line);

  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const bool special = b == '\r' || b == '\n' || b == 0x1B || b == '+';
    EXPECT_EQ(gpib::NeedsAdapterEscape(byte), special) << b;
  }
}

// Every byte value, alone and in the link's lines, reaches the device exactly
// as written once the simulated adapter has taken the escaped line apart.
TEST(PlusEscapeTest, EveryByteValueReachesTheDeviceUnchanged) {
  timing::ManualClock clock;
  sim::StubDevice device;
  sim::AdapterProfile profile;
  sim::PlusAdapter adapter(clock, device, profile);
  const auto send = [](const std::string&) {};
  // These four lines must go in before any data. They are also the only commands sent, which is
  // what the count of 4 at the end relies on.
  for (const char* setup : {"++mode 1\n", "++auto 0\n", "++eos 3\n", "++addr 7\n"}) {
    adapter.input(setup, send);
  }
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    const std::string data = std::string(1, static_cast<char>(b)) + "\r\n";
    // The newline added after escaping is bare, so it ends the line for the adapter and is not in
    // the expected bytes. For b = 13 the data is CR CR LF: three escaped pairs go out, then the
    // bare LF, and the device gets three bytes.
    adapter.input(gpib::EscapeAdapterData(data) + "\n", send);
    expected += data;
  }
  std::string all;
  // Puts all 256 values into one line, so special bytes also sit among ordinary neighbours instead
  // of only at the start.
  for (int b = 255; b >= 0; --b) all += static_cast<char>(b);
  adapter.input(gpib::EscapeAdapterData(all) + "\n", send);
  expected += all;
  adapter.input(gpib::EscapeAdapterData("++X1+L100\r\n") + "\n", send);
  expected += "++X1+L100\r\n";
  EXPECT_EQ(device.received(), expected);
  EXPECT_EQ(adapter.counters().commands, 4) << "no data line was taken for a command";
}

// The reader keeps a partial line between feeds: the "3" left over from the first part joins "4"
// to give "34". An empty line comes back as an empty string, which callers must tell apart from
// nullopt, meaning no complete line yet.
TEST(PlusReplyReaderTest, CutsReplyLinesAndBoundsThem) {
  gpib::PlusReplyReader reader;
  reader.feed("12\r\n");
  reader.feed("3");
  EXPECT_EQ(reader.line(), "12");
  EXPECT_EQ(reader.line(), std::nullopt) << "no LF yet";
  reader.feed("4\n\n");
  EXPECT_EQ(reader.line(), "34");
  EXPECT_EQ(reader.line(), "");
  // No LF is fed here, yet a line comes out once kMaxLine bytes are waiting, so a sender that
  // never ends its line cannot hold the reader up.
  reader.feed(std::string(gpib::PlusReplyReader::kMaxLine + 10, 'x'));
  EXPECT_EQ(reader.line()->size(), gpib::PlusReplyReader::kMaxLine);
  reader.clear();
  // Feeds 409600 bytes without reading any. The check needs kCapacity to be no larger than that,
  // since the size must stop exactly there.
  for (int i = 0; i < 100; ++i) reader.feed(std::string(4096, 'y'));
  EXPECT_EQ(reader.size(), gpib::PlusReplyReader::kCapacity);
}

TEST(PlusReplyReaderTest, ReadsTheAdaptersAnswersOrRefusesThem) {
  struct Byte {
    const char* line;
    std::optional<std::uint8_t> value;
  };
  // Surrounding spaces are accepted but inner ones are not. The ten-character "0000000064" is
  // refused although its value would fit.
  for (const Byte& r :
       {Byte{"0", 0}, Byte{"64", 64}, Byte{" 255 ", 255}, Byte{"256", {}}, Byte{"-1", {}},
        Byte{"", {}}, Byte{"6 4", {}}, Byte{"0x40", {}}, Byte{"0000000064", {}}}) {
    EXPECT_EQ(gpib::ParseStatusByteLine(r.line), r.value) << r.line;
  }
  struct Srq {
    const char* line;
    std::optional<bool> value;
  };
  // An empty optional is not equal to one holding false, so a garbled answer cannot pass for "no
  // request".
  for (const Srq& r : {Srq{"0", false}, Srq{"1", true}, Srq{"2", {}}, Srq{"", {}}, Srq{"1x", {}}}) {
    EXPECT_EQ(gpib::ParseSrqLine(r.line), r.value) << r.line;
  }
  struct Listener {
    const char* line;
    std::optional<bool> found;
  };
  // Address 7 is the one asked about. A blank line is a valid "nobody", and "7:96" still counts as
  // 7, but a trailing comma or the number 31 makes the whole line unusable instead of merely not
  // found.
  for (const Listener& r : {Listener{"7", true}, Listener{"", false}, Listener{"  ", false},
                            Listener{"5,7,9", true}, Listener{"5,9", false}, Listener{"7:96", true},
                            Listener{"5,", {}}, Listener{"x", {}}, Listener{"31", {}}}) {
    EXPECT_EQ(gpib::ParseListenerLine(r.line, 7), r.found) << r.line;
  }
  const std::optional<gpib::SrqReport> report = gpib::ParseSrqReportLine("SRQ:7,65");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->pad, 7);
  EXPECT_EQ(report->statusByte, 65);
  // Each line breaks one rule: missing second number, address too high, status above 255,
  // lower-case prefix, no prefix.
  for (const char* bad : {"SRQ:7", "SRQ:40,1", "SRQ:7,300", "srq:7,1", "7,1"}) {
    EXPECT_FALSE(gpib::ParseSrqReportLine(bad).has_value()) << bad;
  }
  EXPECT_EQ(gpib::FamilyOfVersionLine("AR488 GPIB controller, ver. 0.51.29"),
            gpib::PlusFamily::kAr488);
  EXPECT_EQ(gpib::FamilyOfVersionLine("Prologix GPIB-ETHERNET Controller version 01.06"),
            gpib::PlusFamily::kPrologix);
  EXPECT_EQ(gpib::FamilyOfVersionLine("hello"), gpib::PlusFamily::kUnknown);
  struct Release {
    const char* line;
    std::optional<int> version;
  };
  // The result is the middle number times 100 plus the last, so 0.51.29 gives 51 * 100 + 29 = 5129
  // and 0.53.04 gives 5304. A three-digit middle number is refused.
  for (const Release& r : {Release{"AR488 GPIB controller, ver. 0.51.29, 18/03/2024", 5129},
                           Release{"AR488 GPIB controller, ver. 0.53.04, 13/04/2025", 5304},
                           Release{"AR488 GPIB controller, ver. 0.49.14", 4914},
                           Release{"AR488 GPIB controller", {}}, Release{"AR488, ver. 0.5x.1", {}},
                           Release{"AR488, ver. 0..", {}}, Release{"GPIB-USB, ver. 0.51.29", {}},
                           Release{"AR488 ver. 0.100.1", {}}}) {
    EXPECT_EQ(gpib::Ar488VersionOfLine(r.line), r.version) << r.line;
  }
}

TEST(PlusOptionsTest, ReadsEveryOptionWithItsDefault) {
  struct Row {
    const char* url;
    bool tcp;
    const char* where;
    int port;
    long baud;
    gpib::PlusFamily family;
    long resetMs;
    gpib::ListenerProbe listener;
    long srqMs;
  };
  using F = gpib::PlusFamily;
  using L = gpib::ListenerProbe;
  // The default for resetMs depends on the transport: 4000 for a serial device, 0 over TCP. Port
  // and baud keep their defaults even where the transport has no use for them, and the brackets
  // around an IPv6 host are removed.
  const Row rows[] = {
      {"prologix:/dev/ttyUSB0", false, "/dev/ttyUSB0", 1234, 115200, F::kUnknown, 4000, L::kAuto,
       20},
      {"prologix:/dev/ttyACM0?baud=9600&flavor=ar488&reset_ms=0&listener=assume&srq_ms=5", false,
       "/dev/ttyACM0", 1234, 9600, F::kAr488, 0, L::kAssume, 5},
      {"prologix+tcp://192.168.1.20", true, "192.168.1.20", 1234, 115200, F::kUnknown, 0, L::kAuto,
       20},
      {"prologix+tcp://127.0.0.1:5000/?flavor=prologix&listener=spoll&srq_ms=0", true, "127.0.0.1",
       5000, 115200, F::kPrologix, 0, L::kSerialPoll, 0},
      {"prologix+tcp://[::1]?listener=fndl&reset_ms=10000", true, "::1", 1234, 115200, F::kUnknown,
       10000, L::kFndl, 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(gpib::CheckBusUrl(r.url), "");
    std::string error;
    const std::optional<gpib::BusUrl> url = gpib::ParseBusUrl(r.url, error);
    // ASSERT is needed because the optional is dereferenced next; it leaves the whole test, so
    // later rows are not run after a failure here.
    ASSERT_TRUE(url.has_value());
    const std::optional<gpib::PlusOptions> o = gpib::ReadPlusOptions(*url, error);
    ASSERT_TRUE(o.has_value()) << error;
    EXPECT_EQ(o->tcp, r.tcp);
    EXPECT_EQ(r.tcp ? o->host : o->device, r.where);
    EXPECT_EQ(o->port, r.port);
    EXPECT_EQ(o->baud, r.baud);
    EXPECT_EQ(o->family, r.family);
    EXPECT_EQ(o->resetMs, r.resetMs);
    EXPECT_EQ(o->listener, r.listener);
    EXPECT_EQ(o->srqMs, r.srqMs);
  }
}

TEST(PlusOptionsTest, RefusesWhatItCannotUseWithTheReason) {
  struct Row {
    const char* url;
    const char* reason;
  };
  // Some refusals depend on the scheme: baud is accepted for a serial device but unknown over TCP.
  // The reset_ms value of 10001 is one above the 10000 accepted in the test before.
  const Row rows[] = {
      {"prologix:", "the form is prologix:DEVICE"},
      {"prologix://host", "the form is prologix:DEVICE"},
      {"prologix+tcp:/dev/ttyUSB0", "the form is prologix+tcp://HOST[:PORT]"},
      {"prologix+tcp://host/gpib0", "a prologix+tcp URL has no path"},
      {"prologix:/dev/ttyUSB0?baud=12345", "option baud=12345 is not a rate the port offers"},
      {"prologix:/dev/ttyUSB0?baud=fast", "option baud=fast is not a whole number"},
      {"prologix+tcp://host?baud=9600", "unknown option 'baud'"},
      {"prologix:/dev/ttyUSB0?flavor=gpib",
       "option flavor=gpib is not one of auto, prologix, ar488"},
      {"prologix:/dev/ttyUSB0?listener=ndac",
       "option listener=ndac is not one of auto, fndl, spoll, assume"},
      {"prologix:/dev/ttyUSB0?srq_ms=-1", "option srq_ms=-1 is not a whole number from 0 to 1000"},
      {"prologix:/dev/ttyUSB0?reset_ms=10001", "option reset_ms=10001 is not a whole number"},
      {"prologix:/dev/ttyUSB0?eot=4",
       "unknown option 'eot' (known: baud, flavor, reset_ms, "
       "listener, srq_ms)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    const std::string reason = gpib::CheckBusUrl(r.url);
    // rfind with position 0 matches only at the start, so a row may give just the beginning of the
    // reason, as the reset_ms row does.
    EXPECT_EQ(reason.rfind(r.reason, 0), 0u) << reason;
  }
}

}  // namespace
}  // namespace adapter_test
