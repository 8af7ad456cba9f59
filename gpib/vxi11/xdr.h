#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <deque>

namespace gpib::vxi11 {

// XDR (RFC 4506): every item is a whole number of 4-byte units, most
// significant byte first; variable-length opaque data and strings carry their
// length first and are padded with zero bytes to the next unit.
class XdrWriter {
 public:
  void u32(std::uint32_t value);
  void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
  void boolean(bool value) { u32(value ? 1 : 0); }
  void opaque(std::string_view bytes);  // variable length: length, bytes, padding
  // Bytes already encoded (a nested message), put in as they are.
  void raw(std::string_view bytes) { bytes_.append(bytes); }

  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads XDR items from a buffer it does not own. Any read past the end, or a
// length beyond what the caller allows, puts the reader in a failed state:
// from then on every read gives 0 or empty and ok() is false. Callers read a
// whole structure and test ok() once.
class XdrReader {
 public:
  explicit XdrReader(std::string_view bytes) : bytes_(bytes) {}

  std::uint32_t u32();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  bool boolean();  // 0 or 1; any other value fails the reader
  // Variable-length opaque data of at most `maxLength` bytes.
  std::string opaque(std::size_t maxLength);
  // What is left unread, from here to the end.
  std::string_view rest();

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// Record marking over a stream (RFC 5531, section 11): a record is sent as
// fragments, each behind a 4-byte mark holding its length in the low 31 bits
// and, in bit 31, whether it is the record's last fragment.
inline constexpr std::uint32_t kLastFragment = 0x80000000u;

// `record` as fragments of at most `fragmentSize` bytes (0: one fragment).
std::string MarkRecord(std::string_view record, std::size_t fragmentSize = 0);

// Collects the bytes of a stream and gives back whole records. A record longer
// than the limit (or a fragment mark claiming so) makes the stream unusable:
// failed() is true and nothing more is taken, so a garbled stream costs at
// most the limit in memory.
class RecordReader {
 public:
  explicit RecordReader(std::size_t maxRecord) : maxRecord_(maxRecord) {}

  void feed(std::string_view bytes);
  // The next whole record, if one has arrived.
  std::optional<std::string> next();
  bool failed() const { return failed_; }
  // Bytes held that belong to no whole record yet.
  std::size_t pending() const { return input_.size() + partial_.size(); }

 private:
  void assemble();

  std::size_t maxRecord_;
  std::string input_;    // bytes not yet taken apart
  std::string partial_;  // fragments of the record under way
  std::deque<std::string> ready_;
  bool failed_ = false;
};

}  // namespace gpib::vxi11
