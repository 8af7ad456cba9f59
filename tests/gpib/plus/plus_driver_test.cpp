// The "++" back end's calls against a scripted adapter: what goes on the wire
// and what the status word and count say, for the answers an adapter gives and
// the ones it garbles or leaves out.
#include "gpib/plus/plus_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "gpib/constants.h"
#include "scripted_adapter.h"

namespace adapter_test {
namespace {

using gpib::kCmpl;
using gpib::kEnd;
using gpib::kErr;
using gpib::kSrqi;
using gpib::kTimo;
using Chunks = std::vector<std::string>;

constexpr char kProlgixVersion[] = "Prologix GPIB-USB Controller version 6.107";
constexpr char kAr488Version[] = "AR488 GPIB controller, ver. 0.51.29, 18/03/2024";
constexpr char kAr488Current[] = "AR488 GPIB controller, ver. 0.53.04, 13/04/2025";
constexpr char kAr488Old[] = "AR488 GPIB controller, ver. 0.51.09, 20/06/2022";
constexpr int kT100ms = 9;
constexpr int kEosLf = 0x140A;
const std::string kM(1, static_cast<char>(gpib::PlusDriver::kEoiMarker));

gpib::PlusOptions fast(gpib::PlusOptions o = {}) {
  o.tcp = true;  // no pacing between set-up lines
  return o;
}

// Answers "++savecfg" as a Prologix adapter that saves nothing already, so
// that opening the board does not wait for the answer; `more` answers the rest.
ScriptedAdapter::Answer savingOff(ScriptedAdapter::Answer more) {
  return [more](const std::string& line) {
    return line == "++savecfg" ? Chunks{"0\r\n"} : more(line);
  };
}

// A board open with a device at address 7 (timeout 100 ms); `ud` is the device.
struct OpenBoard : ScriptedBoard {
  // `serial`: the options as given (a serial port, paced set-up lines).
  explicit OpenBoard(ScriptedAdapter::Answer more, gpib::PlusOptions options = {},
                     const char* version = kProlgixVersion, bool serial = false)
      : ScriptedBoard(Answering(version, savingOff(std::move(more))),
                      serial ? options : fast(options)) {
    EXPECT_EQ(driver.ibfind("GPIB0"), gpib::PlusDriver::kBoardDescriptor);
    ud = driver.ibdev(0, 7, 0, kT100ms, 1, kEosLf);
    EXPECT_GT(ud, 0);
    adapter->lines.clear();
  }
  long count(const std::string& line) const {
    return std::count(adapter->lines.begin(), adapter->lines.end(), line);
  }
  int ud = 0;
};

TEST(PlusDriverTest, SetsTheAdapterUpOnceForItsFamily) {
  struct Row {
    const char* name;
    const char* version;
    Chunks real;  // the answer to "++ver real"; empty: as to "++ver"
    const char* chosen;  // the URL's flavor= value
    Chunks saving;  // the answer to the "++savecfg" query
    gpib::PlusFamily family;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> common = {"++mode 1", "++auto 0",       "++eoi 1",
                                           "++eos 3",  "++eot_enable 1", "++eot_char 4"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), common.begin(), common.end());
    return head;
  };
  const std::vector<std::string> saving = {"++ver", "++ver real", "++savecfg", "++savecfg 0"};
  const Chunks on = {"1\r\n"};
  const Chunks renamed = {std::string(kAr488Version) + "\r\n"};
  const Row rows[] = {
      {"Prologix", kProlgixVersion, {}, "auto", on, gpib::PlusFamily::kPrologix, with(saving)},
      {"Prologix saving already off: the EEPROM is not written again",
       kProlgixVersion,
       {},
       "auto",
       {"0\r\n"},
       gpib::PlusFamily::kPrologix,
       with({"++ver", "++ver real", "++savecfg"})},
      {"Prologix silent on the query: saving is turned off all the same",
       kProlgixVersion,
       {},
       "auto",
       {},
       gpib::PlusFamily::kPrologix,
       with(saving)},
      {"AR488: never a ++savecfg", kAr488Version, {}, "auto", on, gpib::PlusFamily::kAr488,
       with({"++ver"})},
      // A clone that names neither family gets the common commands, and no
      // "++savecfg": it might be an AR488 with its version string changed.
      {"a clone", "GPIB-USB 2.0", {}, "auto", on, gpib::PlusFamily::kPrologix,
       with({"++ver", "++ver real"})},
      {"AR488 renamed GPIB-USB", "GPIB-USB", renamed, "auto", on, gpib::PlusFamily::kAr488,
       with({"++ver", "++ver real"})},
      {"AR488 renamed as a Prologix", kProlgixVersion, renamed, "auto", on,
       gpib::PlusFamily::kAr488, with({"++ver", "++ver real"})},
      // A family named in the URL wins over the answer, but not over the EEPROM.
      {"flavor=prologix on a renamed AR488", "GPIB-USB", renamed, "prologix", on,
       gpib::PlusFamily::kPrologix, with({"++ver", "++ver real"})},
      {"flavor=ar488 on a Prologix", kProlgixVersion, {}, "ar488", on, gpib::PlusFamily::kAr488,
       with({"++ver", "++ver real"})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    gpib::PlusOptions o;
    const std::string chosen = r.chosen;
    o.family = chosen == "ar488"      ? gpib::PlusFamily::kAr488
               : chosen == "prologix" ? gpib::PlusFamily::kPrologix
                                      : gpib::PlusFamily::kUnknown;
    ScriptedBoard board(Answering(r.version,
                                  [&](const std::string& line) {
                                    if (line == "++ver real") return r.real;
                                    return line == "++savecfg" ? r.saving : Chunks{};
                                  }),
                        fast(o));
    EXPECT_EQ(board.driver.ibfind("GPIB0"), gpib::PlusDriver::kBoardDescriptor);
    EXPECT_EQ(board.driver.ibsta(), kCmpl);
    EXPECT_EQ(board.driver.family(), r.family);
    EXPECT_EQ(board.adapter->lines, r.lines);
    // Opening it again while it is open changes nothing on the wire.
    board.driver.ibfind("GPIB0");
    EXPECT_EQ(board.adapter->lines, r.lines);
    board.driver.ibconfig(1, gpib::kIbcAutopoll, 0);
    EXPECT_EQ(board.adapter->lines.back() == "++srqauto 0",
              r.family == gpib::PlusFamily::kAr488);
    EXPECT_TRUE(board.notices.empty());
  }
}

// Opening the port: "++ver" is asked until the adapter answers, again every
// few hundred milliseconds, up to reset_ms; an adapter that answers at once
// is asked once.
TEST(PlusDriverTest, AsksForTheVersionUntilTheBoardHasStarted) {
  struct Row {
    long resetMs;
    int deafAsks;  // "++ver" lines the starting board loses
    bool found;
    long asks;
  };
  for (const Row& r : {Row{4000, 0, true, 1}, Row{4000, 3, true, 4}, Row{0, 1, false, 1},
                       Row{600, 5, false, 3}}) {
    SCOPED_TRACE("reset_ms=" + std::to_string(r.resetMs) + ", " + std::to_string(r.deafAsks) +
                 " lost");
    int asked = 0;
    gpib::PlusOptions o;
    o.resetMs = r.resetMs;
    ScriptedBoard board(
        [&](const std::string& line) -> Chunks {
          if (line != "++ver") return {};
          return ++asked > r.deafAsks ? Chunks{std::string(kAr488Version) + "\r\n"} : Chunks{};
        },
        fast(o));
    EXPECT_EQ(board.driver.ibfind("GPIB0") == 1, r.found);
    EXPECT_EQ(asked, r.asks);
    EXPECT_EQ(board.opens, 1);
    EXPECT_EQ(board.notices.size(), r.found ? 0u : 1u);
  }
}

// The panel takes the board offline and opens it again at start-up (it looks
// at address 0 first): the port stays open, so an Arduino does not restart.
TEST(PlusDriverTest, ABoardTakenOfflineKeepsItsPortForTheNextOpen) {
  ScriptedBoard board(Answering(kAr488Version), fast());
  ASSERT_EQ(board.driver.ibfind("GPIB0"), 1);
  EXPECT_EQ(board.driver.ibonl(1, 0), kCmpl);
  EXPECT_EQ(board.driver.ibwait(0, 0), kErr) << "the board is offline";
  EXPECT_EQ(board.driver.ibdev(0, 7, 0, kT100ms, 1, kEosLf), -1);
  board.adapter->lines.clear();
  ASSERT_EQ(board.driver.ibfind("GPIB0"), 1);
  EXPECT_EQ(board.opens, 1);
  EXPECT_EQ(board.adapter->lines.front(), "++ver") << "set up again on the same port";
  // A port that has failed is not kept: the next open makes a new one.
  board.adapter->closed = true;
  board.driver.ibwait(0, 0);
  board.driver.ibonl(1, 0);
  ASSERT_EQ(board.driver.ibfind("GPIB0"), 1);
  EXPECT_EQ(board.opens, 2);
}

// AR488 does not take address 0 (its own): the device is refused with a line
// that says why, once.
TEST(PlusDriverTest, Ar488RefusesAddressZeroWithANotice) {
  for (const char* version : {kAr488Version, kProlgixVersion}) {
    SCOPED_TRACE(version);
    const bool ar488 = std::string(version) == kAr488Version;
    ScriptedBoard board(Answering(version), fast());
    ASSERT_EQ(board.driver.ibfind("GPIB0"), 1);
    board.adapter->lines.clear();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(board.driver.ibdev(0, 0, 0, kT100ms, 1, kEosLf) > 0, !ar488);
      short listen = 0;
      board.driver.ibln(1, 0, 0, &listen);
      EXPECT_EQ(board.driver.ibsta() == kErr, ar488);
    }
    if (ar488) {
      ASSERT_EQ(board.notices.size(), 1u);
      EXPECT_EQ(board.notices[0],
                "test:bus: AR488 takes device addresses 1 to 30; 0 is its own address");
      EXPECT_TRUE(board.adapter->lines.empty()) << "nothing reaches the adapter";
    } else {
      EXPECT_TRUE(board.notices.empty());
    }
  }
}

TEST(PlusDriverTest, AnAdapterThatDoesNotAnswerIsNoBoard) {
  ScriptedBoard board([](const std::string&) { return Chunks{}; }, fast());
  EXPECT_EQ(board.driver.ibfind("GPIB0"), -1);
  EXPECT_EQ(board.driver.ibsta(), kErr);
  ASSERT_EQ(board.notices.size(), 1u);
  EXPECT_NE(board.notices[0].find("test:bus: the adapter does not answer \"++ver\""),
            std::string::npos);
  // Nothing else works on a board that is not open.
  EXPECT_EQ(board.driver.ibdev(0, 7, 0, kT100ms, 1, kEosLf), -1);
  EXPECT_EQ(board.driver.ibwait(0, 0), kErr);
}

TEST(PlusDriverTest, DeviceAddressesAreCheckedAndSentOnlyWhenTheyChange) {
  OpenBoard board([](const std::string&) { return Chunks{}; });
  gpib::PlusDriver& d = board.driver;
  for (const int pad : {-1, 31}) {
    EXPECT_EQ(d.ibdev(0, pad, 0, kT100ms, 1, kEosLf), -1) << pad;
    EXPECT_EQ(d.ibsta(), kErr);
  }
  EXPECT_EQ(d.ibdev(1, 7, 0, kT100ms, 1, kEosLf), -1) << "another board's index";
  const int other = d.ibdev(0, 9, 0, kT100ms, 1, kEosLf);
  d.ibwrt(board.ud, "A", 1);
  d.ibwrt(board.ud, "B", 1);
  d.ibwrt(other, "C", 1);
  d.ibwrt(board.ud, "D", 1);
  EXPECT_EQ(board.adapter->lines,
            (std::vector<std::string>{"++read_tmo_ms 100", "++addr 7", "A", "B", "++addr 9", "C",
                                      "++addr 7", "D"}));
  EXPECT_EQ(d.ibcnt(), 1);
}

TEST(PlusDriverTest, ReadsEndAtLfEoiOrTheCountAndKeepTheRest) {
  struct Row {
    const char* name;
    Chunks reply;  // the adapter's answer to ++read eoi
    long count;
    std::string data;
    int status;
    std::string next;  // what a second read gets (without asking the adapter again)
    int nextStatus;
  };
  const Row rows[] = {
      {"LF with EOI", {"100\r\n" + kM}, 256, "100\r\n", kCmpl | kEnd, "", 0},
      {"EOI without LF", {"abc" + kM}, 256, "abc", kCmpl | kEnd, "", 0},
      {"the count, then the rest", {"abcdef" + kM}, 4, "abcd", kCmpl, "ef", kCmpl | kEnd},
      {"the count on the byte with EOI",
       {std::string("\x01\x80\0\0", 4) + kM},
       4,
       std::string("\x01\x80\0\0", 4),
       kCmpl | kEnd,
       "",
       0},
      {"the marker's value as data",
       {kM + std::string("\x80\0\0", 3) + kM},
       4,
       kM + std::string("\x80\0\0", 3),
       kCmpl | kEnd,
       "",
       0},
      {"LF inside binary data",
       {std::string("\x01\n\0\0", 4) + kM},
       4,
       "\x01\n",
       kCmpl | kEnd,
       std::string("\0\0", 2),
       kCmpl | kEnd},
      {"the marker in a chunk of its own", {"7\r\n", kM}, 256, "7\r\n", kCmpl | kEnd, "", 0},
      {"a marker value followed by more",
       {"ab" + kM, "cd\n" + kM},
       256,
       "ab" + kM + "cd\n",
       kCmpl | kEnd,
       "",
       0},
      {"nothing in time", {}, 256, "", kErr | kTimo, "", 0},
      {"part of a line, then nothing", {"12"}, 256, "12", kErr | kTimo, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OpenBoard board(
        [&](const std::string& line) { return line == "++read eoi" ? r.reply : Chunks{}; });
    std::string buffer(static_cast<std::size_t>(r.count), '#');
    board.driver.ibrd(board.ud, buffer.data(), r.count);
    EXPECT_EQ(board.driver.ibsta(), r.status);
    ASSERT_EQ(board.driver.ibcnt(), static_cast<long>(r.data.size()));
    EXPECT_EQ(buffer.substr(0, r.data.size()), r.data);
    EXPECT_EQ(buffer.substr(r.data.size()), std::string(buffer.size() - r.data.size(), '#'))
        << "the rest of the buffer keeps its content";
    EXPECT_EQ(board.count("++read eoi"), 1);
    if (r.nextStatus != 0) {
      std::string more(256, '#');
      board.driver.ibrd(board.ud, more.data(), 256);
      EXPECT_EQ(board.driver.ibsta(), r.nextStatus);
      EXPECT_EQ(more.substr(0, static_cast<std::size_t>(board.driver.ibcnt())), r.next);
      EXPECT_EQ(board.count("++read eoi"), 1) << "the rest came from the first read";
    }
  }
}

TEST(PlusDriverTest, ReadsEndWhereTheDevicesEosModeSaysAndWritesFollowItsEot) {
  struct Row {
    const char* name;
    int eosMode;
    std::string reply;
    std::string data;
  };
  const Row rows[] = {
      {"REOS with LF, all 8 bits", 0x140A, "ab\x8a\ncd" + kM, "ab\x8a\n"},
      {"REOS with LF, 7 bits", 0x040A, "ab\x8a\ncd" + kM, "ab\x8a"},
      {"REOS with CR", 0x140D, "ab\rcd\n" + kM, "ab\r"},
      {"no REOS: EOI alone", 0x000A, "ab\ncd" + kM, "ab\ncd"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScriptedBoard board(Answering(kProlgixVersion,
                                  [&](const std::string& line) {
                                    return line == "++read eoi" ? Chunks{r.reply} : Chunks{};
                                  }),
                        fast());
    board.driver.ibfind("GPIB0");
    const int ud = board.driver.ibdev(0, 7, 0, kT100ms, 0, r.eosMode);
    std::string buffer(64, '#');
    board.driver.ibrd(ud, buffer.data(), 64);
    EXPECT_EQ(board.driver.ibsta(), kCmpl | kEnd);
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(board.driver.ibcnt())), r.data);
    // EOT 0: the adapter is told not to send EOI with the last byte, once.
    board.driver.ibwrt(ud, "A", 1);
    board.driver.ibwrt(ud, "B", 1);
    EXPECT_EQ(std::count(board.adapter->lines.begin(), board.adapter->lines.end(), "++eoi 0"), 1);
  }
}

TEST(PlusDriverTest, ARestLeftUnreadIsDroppedByTheNextWrite) {
  OpenBoard board([](const std::string& line) {
    if (line == "++read eoi") return Chunks{"abcdef" + kM};
    return Chunks{};
  });
  char buffer[4];
  board.driver.ibrd(board.ud, buffer, 2);
  board.driver.ibwrt(board.ud, "?X1\r\n", 5);
  board.driver.ibrd(board.ud, buffer, 4);
  EXPECT_EQ(board.count("++read eoi"), 2) << "a new query is read anew";
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(PlusDriverTest, SerialPollTakesOnlyAWholeByteAndKeepsTheOldOneOtherwise) {
  struct Row {
    const char* name;
    Chunks reply;
    int status;
    char spr;
  };
  const Row rows[] = {
      {"a byte", {"64\r\n"}, kCmpl, 0x40},
      {"a byte in pieces", {"2", "55\r\n"}, kCmpl, static_cast<char>(255)},
      {"silence (AR488)", {}, kErr | kTimo, 0x11},
      {"an empty line (Prologix)", {"\r\n"}, kErr | kTimo, 0x11},
      {"garbled", {"6x\r\n"}, kErr, 0x11},
      {"out of range", {"256\r\n"}, kErr, 0x11},
      {"binary junk", {std::string("\xff\0\x1b\n", 4)}, kErr, 0x11},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OpenBoard board(
        [&](const std::string& line) { return line == "++spoll 7" ? r.reply : Chunks{}; });
    char spr = 0x11;
    board.driver.ibrsp(board.ud, &spr);
    EXPECT_EQ(board.driver.ibsta(), r.status);
    EXPECT_EQ(spr, r.spr);
  }
}

TEST(PlusDriverTest, ListenerProbeFollowsTheFirmwareOrTheOption) {
  using Replies = std::map<std::string, Chunks>;
  using Lines = std::vector<std::string>;
  struct Row {
    const char* name;
    const char* version;
    Chunks real;  // the answer to "++ver real"; empty: as to "++ver"
    gpib::ListenerProbe probe;
    Replies replies;
    Lines sent;  // the probe's lines, the adapter's time limit left out
    int status;
    short listen;
    std::size_t notices = 0;  // a lost link, or the missing ++fndl asked for
  };
  const auto kAuto = gpib::ListenerProbe::kAuto;
  const Chunks renamed = {"AR488 GPIB controller\r\n"};  // a release it does not name
  const Row rows[] = {
      {"AR488 finds it", kAr488Current, {}, kAuto, {{"++fndl 7", {"7\r\n"}}}, {"++fndl 7"},
       kCmpl, 1},
      {"AR488 finds others", kAr488Current, {}, kAuto, {{"++fndl 7", {"5,9\r\n"}}},
       {"++fndl 7"}, kCmpl, 0},
      {"AR488 finds nobody", kAr488Current, {}, kAuto, {{"++fndl 7", {"\r\n"}}}, {"++fndl 7"},
       kCmpl, 0},
      {"AR488 on an empty bus",
       kAr488Current,
       {},
       kAuto,
       {{"++fndl 7", {"Transmit failed!\r\n", "\r\n"}}},
       {"++fndl 7"},
       kCmpl,
       0},
      {"AR488 garbles", kAr488Current, {}, kAuto, {{"++fndl 7", {"Unrecognised\r\n"}}},
       {"++fndl 7"}, kErr, 0},
      {"AR488 is silent", kAr488Current, {}, kAuto, {}, {"++fndl 7"}, kErr | kTimo, 0, 1},
      // Before 0.52.15 there is no ++fndl: the serial poll serves.
      {"AR488 0.51.29", kAr488Version, {}, kAuto, {{"++spoll 7", {"0\r\n"}}}, {"++spoll 7"},
       kCmpl, 1},
      // Up to 0.51.09 only the plain ++spoll of the addressed device answers.
      {"AR488 0.51.09", kAr488Old, {}, kAuto, {{"++spoll", {"0\r\n"}}}, {"++addr 7", "++spoll"},
       kCmpl, 1},
      // A release not named: ++fndl is tried, and its answer tells.
      {"AR488 of no known release",
       "GPIB-USB",
       renamed,
       kAuto,
       {{"++fndl 7", {"Unrecognized command\r\n"}}, {"++spoll", {"0\r\n"}}},
       {"++fndl 7", "++addr 7", "++spoll"},
       kCmpl,
       1},
      {"listener=fndl on AR488 0.51.29",
       kAr488Version,
       {},
       gpib::ListenerProbe::kFndl,
       {{"++fndl 7", {"Unrecognized command\r\n"}}, {"++spoll 7", {"0\r\n"}}},
       {"++fndl 7", "++spoll 7"},
       kCmpl,
       1,
       1},
      {"Prologix: a poll answered", kProlgixVersion, {}, kAuto, {{"++spoll 7", {"0\r\n"}}},
       {"++spoll 7"}, kCmpl, 1},
      {"Prologix: a poll timed out", kProlgixVersion, {}, kAuto, {{"++spoll 7", {"\r\n"}}},
       {"++spoll 7"}, kCmpl, 0},
      // Silence, and the adapter shows it is still there.
      {"Prologix: nothing at all", kProlgixVersion, {}, kAuto, {}, {"++spoll 7", "++ver"}, kCmpl,
       0},
      {"assumed", kProlgixVersion, {}, gpib::ListenerProbe::kAssume, {}, {}, kCmpl, 1},
      {"poll asked for on AR488", kAr488Current, {}, gpib::ListenerProbe::kSerialPoll,
       {{"++spoll 7", {"0\r\n"}}}, {"++spoll 7"}, kCmpl, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    gpib::PlusOptions o;
    o.listener = r.probe;
    OpenBoard board(
        [&](const std::string& line) {
          if (line == "++ver real" && !r.real.empty()) return r.real;
          const auto it = r.replies.find(line);
          return it == r.replies.end() ? Chunks{} : it->second;
        },
        o, r.version);
    short listen = 5;
    board.driver.ibln(board.ud, 7, 0, &listen);
    EXPECT_EQ(board.driver.ibsta(), r.status);
    EXPECT_EQ(listen, r.listen);
    Lines sent = board.adapter->lines;
    // A poll first sets the adapter's time limit to the probe's.
    sent.erase(std::remove(sent.begin(), sent.end(), "++read_tmo_ms 100"), sent.end());
    EXPECT_EQ(sent, r.sent);
    EXPECT_EQ(board.notices.size(), r.notices);
    // The firmware's answer is remembered: the next probe polls at once.
    if (r.probe == gpib::ListenerProbe::kFndl) {
      board.adapter->lines.clear();
      board.driver.ibln(board.ud, 7, 0, &listen);
      EXPECT_EQ(board.adapter->lines, Lines{"++spoll 7"});
    }
  }
}

// A probe of an address where nothing answers tells the adapter a short time
// limit, whatever the device's; the device's own limit comes back with its
// next call.
TEST(PlusDriverTest, AProbingPollOfAnEmptyAddressUsesAShortLimit) {
  struct Row {
    const char* name;
    bool onDevice;  // probing through the device's descriptor, not the board's
  };
  const Row rows[] = {{"through the device", true}, {"through the board", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OpenBoard board(
        [](const std::string& line) { return line == "++spoll 5" ? Chunks{"\r\n"} : Chunks{}; });
    const int ud = board.driver.ibdev(0, 7, 0, 11 /* 1 s */, 1, kEosLf);
    short listen = 5;
    board.driver.ibln(r.onDevice ? ud : gpib::PlusDriver::kBoardDescriptor, 5, 0, &listen);
    EXPECT_EQ(board.driver.ibsta(), kCmpl);
    EXPECT_EQ(listen, 0);
    board.driver.ibwrt(ud, "A", 1);
    EXPECT_EQ(board.adapter->lines,
              (std::vector<std::string>{"++read_tmo_ms 100", "++spoll 5", "++read_tmo_ms 1000",
                                        "++addr 7", "A"}));
  }
}

TEST(PlusDriverTest, TheByteOfAProbingPollIsHandedToTheNextPoll) {
  struct Row {
    const char* reply;
    char byte;
    int wait;  // what the SRQ test says while the byte is kept
  };
  // A kept byte with bit 6 stands for the request the poll took off the bus;
  // one without it is no request, and the adapter is asked.
  const Row rows[] = {{"64\r\n", 0x40, kCmpl | kSrqi}, {"1\r\n", 0x01, kCmpl}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.byte));
    OpenBoard board([&](const std::string& line) {
      if (line == "++spoll 7") return Chunks{r.reply};
      if (line == "++srq") return Chunks{"0\r\n"};
      return Chunks{};
    });
    short listen = 0;
    board.driver.ibln(board.ud, 7, 0, &listen);
    ASSERT_EQ(listen, 1);
    EXPECT_EQ(board.driver.ibwait(0, 0), r.wait);
    EXPECT_EQ(board.count("++srq"), r.wait == kCmpl ? 1 : 0);
    char spr = 0;
    board.driver.ibrsp(board.ud, &spr);
    EXPECT_EQ(spr, r.byte);
    EXPECT_EQ(board.count("++spoll 7"), 1) << "the kept byte, not a new poll";
    board.driver.ibrsp(board.ud, &spr);
    EXPECT_EQ(board.count("++spoll 7"), 2);
  }
}

TEST(PlusDriverTest, TheAdaptersReadLimitFollowsTheDeviceUpToItsFamilysMaximum) {
  struct Row {
    const char* version;
    int tmo;  // the device's timeout code
    const char* line;
  };
  const Row rows[] = {
      {kProlgixVersion, kT100ms, "++read_tmo_ms 100"},
      {kProlgixVersion, 12 /* 3 s */, "++read_tmo_ms 3000"},
      {kProlgixVersion, 13 /* 10 s */, "++read_tmo_ms 3000"},
      {kAr488Version, 13, "++read_tmo_ms 10000"},
      {kAr488Version, 15 /* 100 s */, "++read_tmo_ms 32000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.version) + " T" + std::to_string(r.tmo));
    OpenBoard board([](const std::string&) { return Chunks{}; }, {}, r.version);
    const int ud = board.driver.ibdev(0, 7, 0, r.tmo, 1, kEosLf);
    board.driver.ibwrt(ud, "A", 1);
    EXPECT_EQ(board.adapter->lines, (std::vector<std::string>{r.line, "++addr 7", "A"}));
  }
}

TEST(PlusDriverTest, SrqTestAnswersFromARecentQuery) {
  struct Row {
    long srqMs;
    int calls;
    std::chrono::milliseconds gap;
    long queries;
  };
  const Row rows[] = {
      {1000, 50, std::chrono::milliseconds(0), 1},
      {0, 5, std::chrono::milliseconds(0), 5},
      {20, 3, std::chrono::milliseconds(30), 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("srq_ms=" + std::to_string(r.srqMs));
    gpib::PlusOptions o;
    o.srqMs = r.srqMs;
    OpenBoard board(
        [](const std::string& line) {
          if (line == "++spoll 7") return Chunks{"0\r\n"};
          return line == "++srq" ? Chunks{"1\r\n"} : Chunks{};
        },
        o);
    for (int i = 0; i < r.calls; ++i) {
      EXPECT_EQ(board.driver.ibwait(0, 0), kCmpl | kSrqi);
      std::this_thread::sleep_for(r.gap);
    }
    EXPECT_EQ(board.count("++srq"), r.queries);
    // A poll takes the request away: the next test asks again.
    char spr = 0;
    board.driver.ibrsp(board.ud, &spr);
    board.driver.ibwait(0, 0);
    EXPECT_EQ(board.count("++srq"), r.queries + 1);
  }
}

TEST(PlusDriverTest, SrqTestFailsOnGarbleSilenceAndWrongCalls) {
  struct Row {
    const char* name;
    Chunks reply;
    int unit;
    int mask;
    int status;
  };
  const Row rows[] = {
      {"0", {"0\r\n"}, 0, 0, kCmpl},
      {"on the board descriptor", {"1\r\n"}, 1, 0, kCmpl | kSrqi},
      {"garbled", {"yes\r\n"}, 0, 0, kErr},
      {"silent", {}, 0, 0, kErr | kTimo},
      {"another board", {"0\r\n"}, 3, 0, kErr},
      {"a mask", {"0\r\n"}, 0, kSrqi, kErr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OpenBoard board([&](const std::string& line) { return line == "++srq" ? r.reply : Chunks{}; });
    EXPECT_EQ(board.driver.ibwait(r.unit, r.mask), r.status);
  }
}

TEST(PlusDriverTest, SrqReportsBetweenRepliesAreKeptForThePoll) {
  gpib::PlusOptions o;
  o.srqMs = 1000;  // the first answer would serve every test that follows
  int queries = 0;
  OpenBoard board(
      [&](const std::string& line) {
        if (line != "++srq") return Chunks{};
        return ++queries == 1 ? Chunks{"SRQ:7,65\r\n1\r\n"} : Chunks{"0\r\n"};
      },
      o);
  EXPECT_EQ(board.driver.ibwait(0, 0), kCmpl | kSrqi);
  char spr = 0;
  board.driver.ibrsp(board.ud, &spr);
  EXPECT_EQ(spr, 65);
  EXPECT_EQ(board.count("++spoll 7"), 0);
  // The poll served from the kept byte took the request away: the adapter is
  // asked again.
  EXPECT_EQ(board.driver.ibwait(0, 0), kCmpl);
  EXPECT_EQ(board.count("++srq"), 2);
}

TEST(PlusDriverTest, APortThatFailsFailsEveryCallUntilTheBoardIsOpenedAgain) {
  OpenBoard board(
      [](const std::string& line) { return line == "++srq" ? Chunks{"0\r\n"} : Chunks{}; });
  board.adapter->closed = true;
  char buffer[8];
  EXPECT_EQ(board.driver.ibwrt(board.ud, "E\r\n", 3), kErr);
  EXPECT_EQ(board.driver.ibrd(board.ud, buffer, 8), kErr);
  EXPECT_EQ(board.driver.ibwait(0, 0), kErr);
  board.driver.ibonl(board.ud, 0);
  board.driver.ibonl(1, 0);
  EXPECT_EQ(board.driver.ibfind("GPIB0"), 1);
  EXPECT_EQ(board.driver.ibwait(0, 0), kCmpl);
}

// An adapter that stops answering costs one deadline: the link is lost, the
// calls after it fail at once without a word to the adapter, and a write
// first tries one new connection (TCP) or asks the adapter again (serial).
TEST(PlusDriverTest, ALostLinkCostsOneDeadlineAndAWriteTriesOneNewConnection) {
  using std::chrono::milliseconds;
  for (const bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "serial");
    gpib::PlusOptions o;
    o.tcp = tcp;
    OpenBoard board(
        [](const std::string& line) {
          if (line == "++srq") return Chunks{"0\r\n"};
          return line == "E?" ? Chunks{"E" + kM} : Chunks{};
        },
        o, kProlgixVersion, !tcp);
    ScriptedAdapter* first = board.adapter;
    first->frozen = true;
    EXPECT_EQ(board.driver.ibwait(0, 0), kErr | kTimo);
    EXPECT_TRUE(board.driver.lost());
    ASSERT_EQ(board.notices.size(), 1u);
    EXPECT_EQ(board.notices[0],
              "test:bus: the adapter has stopped answering; calls fail until it answers again");
    first->lines.clear();
    char buffer[8];
    char spr = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(board.driver.ibwait(0, 0), kErr);
    EXPECT_EQ(board.driver.ibrd(board.ud, buffer, 8), kErr);
    EXPECT_EQ(board.driver.ibrsp(board.ud, &spr), kErr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(100));
    EXPECT_TRUE(first->lines.empty()) << "nothing is sent on a lost link";

    // The write tries once, within a short limit; it fails on the frozen
    // adapter, and the next write within a second does not try again.
    board.frozenAdapters = true;
    EXPECT_EQ(board.driver.ibwrt(board.ud, "S\r\n", 3), kErr);
    EXPECT_EQ(board.opens, tcp ? 2 : 1);
    EXPECT_EQ(board.adapter->lines, std::vector<std::string>{"++ver"});
    EXPECT_EQ(board.driver.ibwrt(board.ud, "S\r\n", 3), kErr);
    EXPECT_EQ(board.opens, tcp ? 2 : 1);
    EXPECT_EQ(board.adapter->lines.size(), 1u);

    // Once the adapter answers again, the next try makes the link anew: the
    // adapter is set up again, the device's address and limit sent again.
    board.frozenAdapters = false;
    board.adapter->frozen = false;
    std::this_thread::sleep_for(milliseconds(1000));
    board.adapter->lines.clear();
    EXPECT_EQ(board.driver.ibwrt(board.ud, "E?", 2), kCmpl);
    EXPECT_FALSE(board.driver.lost());
    EXPECT_EQ(board.opens, tcp ? 3 : 1);
    const std::vector<std::string>& sent = board.adapter->lines;
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.front(), "++ver");
    EXPECT_NE(std::find(sent.begin(), sent.end(), "++read_tmo_ms 100"), sent.end());
    EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
              (std::vector<std::string>{"++addr 7", "E?"}));
    EXPECT_EQ(board.notices.back(), "test:bus: the adapter answers again");
    EXPECT_EQ(board.driver.ibrd(board.ud, buffer, 8), kCmpl | kEnd);
  }
}

// A read or a poll that ends in silence asks whether the adapter is still
// there: a silent device leaves the link as it is, a silent adapter loses it.
TEST(PlusDriverTest, SilenceAfterAReadOrAPollTellsADeviceFromAnAdapter) {
  for (const bool adapterGone : {false, true}) {
    SCOPED_TRACE(adapterGone ? "the adapter is gone" : "the device is silent");
    OpenBoard board([](const std::string&) { return Chunks{}; }, {}, kAr488Current);
    board.adapter->frozen = adapterGone;
    char buffer[8];
    board.driver.ibrd(board.ud, buffer, 8);
    EXPECT_EQ(board.driver.ibsta(), adapterGone ? kErr : kErr | kTimo);
    EXPECT_EQ(board.driver.lost(), adapterGone);
    EXPECT_EQ(board.count("++ver"), 1);
    if (adapterGone) continue;
    char spr = 0;
    EXPECT_EQ(board.driver.ibrsp(board.ud, &spr), kErr | kTimo);
    EXPECT_FALSE(board.driver.lost());
    EXPECT_EQ(board.count("++ver"), 2);
  }
}

}  // namespace
}  // namespace adapter_test
