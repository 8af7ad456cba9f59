#pragma once

#include <cstdint>

namespace gpib {

// Bits of the driver's status word (ibsta).
inline constexpr std::uint16_t kErr = 0x8000;    // the call failed
inline constexpr std::uint16_t kTimo = 0x4000;   // time limit exceeded
inline constexpr std::uint16_t kEnd = 0x2000;    // END (EOI) or EOS byte seen on a read
inline constexpr std::uint16_t kSrqi = 0x1000;   // a device on the board requests service
inline constexpr std::uint16_t kRqs = 0x0800;    // device requesting service
inline constexpr std::uint16_t kSpoll = 0x0400;  // the board has been serial polled
inline constexpr std::uint16_t kEvent = 0x0200;  // a DCAS, DTAS or IFC event occurred
inline constexpr std::uint16_t kCmpl = 0x0100;   // I/O completed
inline constexpr std::uint16_t kLok = 0x0080;
inline constexpr std::uint16_t kRem = 0x0040;
inline constexpr std::uint16_t kCic = 0x0020;
inline constexpr std::uint16_t kAtn = 0x0010;
inline constexpr std::uint16_t kTacs = 0x0008;
inline constexpr std::uint16_t kLacs = 0x0004;
inline constexpr std::uint16_t kDtas = 0x0002;
inline constexpr std::uint16_t kDcas = 0x0001;

// The bus's limits. Primary and secondary addresses run from 0 to
// kMaxAddress; ibdev takes secondary address n as kSecondaryBase + n, and 0 as
// none. A driver serves the boards GPIB0 to GPIB<kBoardCount - 1>.
inline constexpr int kMaxAddress = 30;
inline constexpr int kSecondaryBase = 0x60;
inline constexpr int kBoardCount = 16;

// True for ibdev's secondary address argument: none (0) or one on the bus.
constexpr bool IsSecondaryArgument(int sad) {
  return sad == 0 || (sad >= kSecondaryBase && sad <= kSecondaryBase + kMaxAddress);
}

// Timeout codes for ibdev.
inline constexpr int kTnone = 0;
inline constexpr int kT1s = 11;

// ibconfig options.
inline constexpr int kIbcTmo = 3;  // a unit's timeout code
inline constexpr int kIbcAutopoll = 7;

// EOS mode bits for ibdev; the EOS byte sits in the low byte.
inline constexpr int kReos = 0x0400;  // a read ends at the EOS byte
inline constexpr int kXeos = 0x0800;  // EOI is sent with the EOS byte on writes
inline constexpr int kBin = 0x1000;   // compare all 8 bits of the EOS byte

// True when the status word reports a failed call. The word read as a signed
// 16-bit value is negative exactly then.
constexpr bool HasError(int status) { return (status & kErr) != 0; }

}  // namespace gpib
