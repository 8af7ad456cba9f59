#include "gpib/vxi11/xdr.h"

#include <algorithm>

namespace gpib::vxi11 {
namespace {

std::size_t padding(std::size_t length) { return (4 - length % 4) % 4; }

void putMark(std::string& out, std::uint32_t mark) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((mark >> shift) & 0xFF));
  }
}

std::uint32_t getMark(std::string_view bytes) {
  std::uint32_t mark = 0;
  for (std::size_t i = 0; i < 4; ++i) mark = (mark << 8) | static_cast<unsigned char>(bytes[i]);
  return mark;
}

}  // namespace

void XdrWriter::u32(std::uint32_t value) { putMark(bytes_, value); }

void XdrWriter::opaque(std::string_view bytes) {
  u32(static_cast<std::uint32_t>(bytes.size()));
  bytes_.append(bytes);
  bytes_.append(padding(bytes.size()), '\0');
}

std::uint32_t XdrReader::u32() {
  if (!ok_ || bytes_.size() - position_ < 4) {
    ok_ = false;
    return 0;
  }
  const std::uint32_t value = getMark(bytes_.substr(position_, 4));
  position_ += 4;
  return value;
}

bool XdrReader::boolean() {
  const std::uint32_t value = u32();
  if (value > 1) ok_ = false;
  return ok_ && value == 1;
}

std::string XdrReader::opaque(std::size_t maxLength) {
  const std::uint32_t length = u32();
  if (!ok_ || length > maxLength) {
    ok_ = false;
    return {};
  }
  const std::size_t padded = length + padding(length);
  if (bytes_.size() - position_ < padded) {
    ok_ = false;
    return {};
  }
  std::string value(bytes_.substr(position_, length));
  position_ += padded;
  return value;
}

std::string_view XdrReader::rest() {
  if (!ok_) return {};
  const std::string_view left = bytes_.substr(position_);
  position_ = bytes_.size();
  return left;
}

std::string MarkRecord(std::string_view record, std::size_t fragmentSize) {
  if (fragmentSize == 0 || fragmentSize > 0x7FFFFFFFu) fragmentSize = 0x7FFFFFFFu;
  std::string out;
  out.reserve(record.size() + 4 * (record.size() / fragmentSize + 1));
  do {
    const std::size_t length = std::min(record.size(), fragmentSize);
    const bool last = length == record.size();
    putMark(out, static_cast<std::uint32_t>(length) | (last ? kLastFragment : 0));
    out.append(record.substr(0, length));
    record.remove_prefix(length);
    if (last) break;
  } while (true);
  return out;
}

void RecordReader::feed(std::string_view bytes) {
  if (failed_) return;
  input_.append(bytes);
  assemble();
}

void RecordReader::assemble() {
  std::size_t at = 0;
  while (!failed_ && input_.size() - at >= 4) {
    const std::uint32_t mark = getMark(std::string_view(input_).substr(at, 4));
    const std::size_t length = mark & ~kLastFragment;
    if (length > maxRecord_ || partial_.size() + length > maxRecord_) {
      failed_ = true;
      break;
    }
    if (input_.size() - at - 4 < length) break;
    partial_.append(input_, at + 4, length);
    at += 4 + length;
    if ((mark & kLastFragment) != 0) {
      ready_.push_back(std::move(partial_));
      partial_.clear();
    }
  }
  input_.erase(0, at);
  if (failed_) {
    input_.clear();
    partial_.clear();
  }
}

std::optional<std::string> RecordReader::next() {
  if (ready_.empty()) return std::nullopt;
  std::string record = std::move(ready_.front());
  ready_.pop_front();
  return record;
}

}  // namespace gpib::vxi11
