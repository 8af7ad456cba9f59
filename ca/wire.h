/*
 * Builds numbers from shifts alone, so neither the host's byte order nor the alignment of the
 * buffer matters. The wider writers split their value into halves, high half first, down to put16,
 * and the readers join the halves in the same order. Floating-point values travel as their bit
 * patterns, so NaNs and signed zeros need no special case.
 */
#pragma once

// Big-endian numbers on the wire: appended to a byte vector, read from a
// span at an offset the caller has checked.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace ca::wire {

inline void put8(std::vector<std::uint8_t>& out, std::uint8_t value) { out.push_back(value); }

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  // High byte first: 0x1234 appends 0x12, then 0x34, the cast dropping the upper bits.
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value >> 16));
  put16(out, static_cast<std::uint16_t>(value));
}

inline void putFloat(std::vector<std::uint8_t>& out, float value) {
  put32(out, std::bit_cast<std::uint32_t>(value));
}

inline void putDouble(std::vector<std::uint8_t>& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  put32(out, static_cast<std::uint32_t>(bits >> 32));
  put32(out, static_cast<std::uint32_t>(bits));
}

// `size` bytes of `text`, cut or filled with NULs, the last always a NUL.
inline void putText(std::vector<std::uint8_t>& out, const std::string_view text,
                    std::size_t size) {
  // Needs `size` of at least 1, as 0 would wrap around. With size 4, "abcdef" gives n = 3 and one
  // NUL; "a" gives n = 1 and three.
  const std::size_t n = std::min(text.size(), size - 1);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.resize(out.size() + (size - n), 0);
}

inline std::uint16_t get16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

inline std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
  return (std::uint32_t{get16(in, at)} << 16) | get16(in, at + 2);
}

inline float getFloat(std::span<const std::uint8_t> in, std::size_t at) {
  return std::bit_cast<float>(get32(in, at));
}

inline double getDouble(std::span<const std::uint8_t> in, std::size_t at) {
  // Widened to 64 bits first, since shifting a 32-bit value by 32 is undefined. Reads 8 bytes from
  // `at`.
  return std::bit_cast<double>((std::uint64_t{get32(in, at)} << 32) | get32(in, at + 4));
}

}  // namespace ca::wire
