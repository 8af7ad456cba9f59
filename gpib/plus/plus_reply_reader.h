#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gpib {

// What an adapter of the "++" family has sent and the host has not used yet,
// and how it is cut into the adapter's reply lines and into the device's data.
//
// The buffer is bounded: bytes beyond kCapacity are dropped (an adapter or a
// device that floods the port cannot make it grow).
class PlusReplyReader {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;
  // A reply line longer than this is cut there (and then reads as garbled).
  static constexpr std::size_t kMaxLine = 256;
  // The byte the adapter is told to send after the byte that carried EOI on
  // reads (++eot_char).
  static constexpr int kEoiMarker = 0x04;

  void feed(std::string_view bytes);
  void clear();
  bool empty() const { return buffer_.empty(); }
  std::size_t size() const { return buffer_.size(); }

  // One reply line of the adapter, without its CR LF; none while no LF has
  // come (and fewer than kMaxLine bytes are there).
  std::optional<std::string> line();

  // Cutting a read of the device's data (`++read eoi`). The read ends at the
  // end-of-string byte (taken into the data), at the EOI marker (not taken),
  // or when `room` bytes are there.
  struct DataRead {
    bool done = false;  // the read has ended
    bool end = false;   // it ended at the end-of-string byte or EOI (END)
  };
  // Starts a read into an empty `data`. `eos` is the byte that ends it (-1:
  // none), compared in all 8 bits or, without `eos8bit`, in the low 7.
  void startRead(int eos = '\n', bool eos8bit = true);
  // Takes what the buffer holds into `data`. A marker byte that is the last
  // byte there is ambiguous (a data byte with that value, or the marker):
  // with `quiet` false the read waits for more; with `quiet` true (nothing
  // more came for a while) it is the marker. After the data has ended at the
  // end-of-string byte or the count, a marker right behind it ends the
  // message too; with `quiet` false and nothing behind the data, the read
  // waits a while for it.
  DataRead readData(std::string& data, std::size_t room, bool quiet);
  // Whether readData waits only to resolve a marker or to see a marker after
  // data that has ended (a short settle, not the whole read time).
  bool settling() const;

 private:
  std::string buffer_;
  bool cut_ = false;  // the data part has ended; only a trailing marker may follow
  bool cutAtEos_ = false;
  int eos_ = '\n';
  bool eos8bit_ = true;
};

// Readers of the adapter's reply lines; none when the line does not have the
// form (a garbled reply).
std::optional<std::uint8_t> ParseStatusByteLine(std::string_view line);  // "++spoll"
std::optional<bool> ParseSrqLine(std::string_view line);                 // "++srq"
// "++fndl pad": the addresses found, comma separated, or an empty line.
std::optional<bool> ParseListenerLine(std::string_view line, int pad);
// An unsolicited "SRQ:pad,stb" line of automatic SRQ reporting.
struct SrqReport {
  int pad = 0;
  std::uint8_t statusByte = 0;
};
std::optional<SrqReport> ParseSrqReportLine(std::string_view line);

enum class PlusFamily { kUnknown, kPrologix, kAr488 };
// The family a "++ver" line names; kUnknown when it names neither.
PlusFamily FamilyOfVersionLine(std::string_view line);
// The release an AR488 version line ("AR488 GPIB controller, ver. 0.51.29,
// 18/03/2024") names, as one number (5129); none when it names none.
std::optional<int> Ar488VersionOfLine(std::string_view line);

}  // namespace gpib
