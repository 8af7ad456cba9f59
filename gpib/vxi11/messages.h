#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gpib::vxi11 {

// The programs and procedures of a VXI-11 network instrument (core channel,
// interrupt channel) and of the port mapper that finds the core channel.
inline constexpr std::uint32_t kPortMapperProgram = 100000;
inline constexpr std::uint32_t kPortMapperVersion = 2;
inline constexpr std::uint32_t kPortMapperNull = 0;
inline constexpr std::uint32_t kPortMapperSet = 1;
inline constexpr std::uint32_t kPortMapperUnset = 2;
inline constexpr std::uint32_t kPortMapperGetPort = 3;
inline constexpr std::uint32_t kPortMapperPort = 111;
inline constexpr std::uint32_t kProtocolTcp = 6;

inline constexpr std::uint32_t kCoreProgram = 0x0607AF;
inline constexpr std::uint32_t kCoreVersion = 1;
inline constexpr std::uint32_t kInterruptProgram = 0x0607B1;
inline constexpr std::uint32_t kInterruptVersion = 1;
// The abort channel, on the port create_link names: device_abort (its
// procedure 1, a link id) ends that link's core call in progress, which then
// answers error 23.
inline constexpr std::uint32_t kAbortProgram = 0x0607B0;
inline constexpr std::uint32_t kAbortVersion = 1;
inline constexpr std::uint32_t kDeviceAbort = 1;

enum Procedure : std::uint32_t {
  kNullProcedure = 0,
  kCreateLink = 10,
  kDeviceWrite = 11,
  kDeviceRead = 12,
  kDeviceReadStb = 13,
  kDeviceClear = 15,
  kDeviceEnableSrq = 20,
  kDeviceDocmd = 22,
  kDestroyLink = 23,
  kCreateIntrChan = 25,
  kDestroyIntrChan = 26,
  kDeviceIntrSrq = 30,  // on the interrupt channel, sent by the gateway
};

// Error codes of the core channel.
enum ErrorCode : std::int32_t {
  kNoError = 0,
  kSyntaxError = 1,
  kDeviceNotAccessible = 3,
  kInvalidLink = 4,
  kParameterError = 5,
  kChannelNotEstablished = 6,
  kOperationNotSupported = 8,
  kOutOfResources = 9,
  kDeviceLocked = 11,
  kNoLockHeld = 12,
  kIoTimeout = 15,
  kIoError = 17,
  kInvalidAddress = 21,
  kAbort = 23,
  kChannelAlreadyEstablished = 29,
};

// The error's name in a few words ("locked by another link"); empty for a
// code the protocol does not define.
std::string ErrorName(std::int32_t error);

// Flags of write, read and docmd; reasons a read ended.
inline constexpr std::int32_t kFlagEnd = 0x08;           // END with the last byte written
inline constexpr std::int32_t kFlagTermCharSet = 0x80;   // a read ends at termChar
inline constexpr std::int32_t kReasonRequestCount = 1;   // the count was met
inline constexpr std::int32_t kReasonTermChar = 2;       // termChar was read
inline constexpr std::int32_t kReasonEnd = 4;            // END came with the last byte

// device_docmd commands of a GPIB interface link, and bus-status requests.
inline constexpr std::int32_t kDocmdSendCommand = 0x020000;
inline constexpr std::int32_t kDocmdBusStatus = 0x020001;
inline constexpr std::int32_t kDocmdAtnControl = 0x020002;
inline constexpr std::uint16_t kBusStatusSrq = 2;
inline constexpr std::uint16_t kBusStatusNdac = 3;

// GPIB command bytes sent with ATN.
inline constexpr char kUnlisten = 0x3F;
inline constexpr char kListenAddress = 0x20;  // + primary address

// Longest data any message here carries; longer is refused as garbled.
inline constexpr std::size_t kMaxData = 1 << 20;
inline constexpr std::size_t kMaxDeviceName = 256;
inline constexpr std::size_t kMaxHandle = 40;

struct CreateLinkParms {
  std::int32_t clientId = 0;
  bool lockDevice = false;
  std::uint32_t lockTimeout = 0;
  std::string device;
  std::string encode() const;
  static std::optional<CreateLinkParms> decode(std::string_view bytes);
  bool operator==(const CreateLinkParms&) const = default;
};

struct CreateLinkResp {
  std::int32_t error = 0;
  std::int32_t lid = 0;
  std::uint32_t abortPort = 0;
  std::uint32_t maxRecvSize = 0;
  std::string encode() const;
  static std::optional<CreateLinkResp> decode(std::string_view bytes);
  bool operator==(const CreateLinkResp&) const = default;
};

struct WriteParms {
  std::int32_t lid = 0;
  std::uint32_t ioTimeout = 0;
  std::uint32_t lockTimeout = 0;
  std::int32_t flags = 0;
  std::string data;
  std::string encode() const;
  static std::optional<WriteParms> decode(std::string_view bytes);
  bool operator==(const WriteParms&) const = default;
};

struct WriteResp {
  std::int32_t error = 0;
  std::uint32_t size = 0;
  std::string encode() const;
  static std::optional<WriteResp> decode(std::string_view bytes);
  bool operator==(const WriteResp&) const = default;
};

struct ReadParms {
  std::int32_t lid = 0;
  std::uint32_t requestSize = 0;
  std::uint32_t ioTimeout = 0;
  std::uint32_t lockTimeout = 0;
  std::int32_t flags = 0;
  char termChar = 0;
  std::string encode() const;
  static std::optional<ReadParms> decode(std::string_view bytes);
  bool operator==(const ReadParms&) const = default;
};

struct ReadResp {
  std::int32_t error = 0;
  std::int32_t reason = 0;
  std::string data;
  std::string encode() const;
  static std::optional<ReadResp> decode(std::string_view bytes);
  bool operator==(const ReadResp&) const = default;
};

// The arguments of device_readstb (and of the other plain device calls).
struct GenericParms {
  std::int32_t lid = 0;
  std::int32_t flags = 0;
  std::uint32_t lockTimeout = 0;
  std::uint32_t ioTimeout = 0;
  std::string encode() const;
  static std::optional<GenericParms> decode(std::string_view bytes);
  bool operator==(const GenericParms&) const = default;
};

struct ReadStbResp {
  std::int32_t error = 0;
  std::uint8_t stb = 0;
  std::string encode() const;
  static std::optional<ReadStbResp> decode(std::string_view bytes);
  bool operator==(const ReadStbResp&) const = default;
};

struct DocmdParms {
  std::int32_t lid = 0;
  std::int32_t flags = 0;
  std::uint32_t ioTimeout = 0;
  std::uint32_t lockTimeout = 0;
  std::int32_t cmd = 0;
  bool networkOrder = true;
  std::int32_t dataSize = 0;
  std::string dataIn;
  std::string encode() const;
  static std::optional<DocmdParms> decode(std::string_view bytes);
  bool operator==(const DocmdParms&) const = default;
};

struct DocmdResp {
  std::int32_t error = 0;
  std::string dataOut;
  std::string encode() const;
  static std::optional<DocmdResp> decode(std::string_view bytes);
  bool operator==(const DocmdResp&) const = default;
};

// Where the gateway calls back with device_intr_srq.
struct RemoteFunc {
  std::uint32_t hostAddr = 0;  // IPv4, in host order
  std::uint32_t hostPort = 0;
  std::uint32_t progNum = kInterruptProgram;
  std::uint32_t progVers = kInterruptVersion;
  std::uint32_t progFamily = 0;  // TCP
  std::string encode() const;
  static std::optional<RemoteFunc> decode(std::string_view bytes);
  bool operator==(const RemoteFunc&) const = default;
};

struct EnableSrqParms {
  std::int32_t lid = 0;
  bool enable = false;
  std::string handle;
  std::string encode() const;
  static std::optional<EnableSrqParms> decode(std::string_view bytes);
  bool operator==(const EnableSrqParms&) const = default;
};

// The results of destroy_link, device_enable_srq, create_intr_chan and the
// other calls that answer with an error code alone.
struct DeviceError {
  std::int32_t error = 0;
  std::string encode() const;
  static std::optional<DeviceError> decode(std::string_view bytes);
  bool operator==(const DeviceError&) const = default;
};

// The argument of destroy_link and device_abort: a link id alone.
struct LinkId {
  std::int32_t lid = 0;
  std::string encode() const;
  static std::optional<LinkId> decode(std::string_view bytes);
  bool operator==(const LinkId&) const = default;
};

// device_intr_srq's argument: the handle given to device_enable_srq.
struct SrqParms {
  std::string handle;
  std::string encode() const;
  static std::optional<SrqParms> decode(std::string_view bytes);
  bool operator==(const SrqParms&) const = default;
};

// The port mapper's GETPORT: arguments, and the port (0: not registered).
struct Mapping {
  std::uint32_t program = 0;
  std::uint32_t version = 0;
  std::uint32_t protocol = kProtocolTcp;
  std::uint32_t port = 0;
  std::string encode() const;
  static std::optional<Mapping> decode(std::string_view bytes);
  bool operator==(const Mapping&) const = default;
};
struct PortResult {
  std::uint32_t port = 0;
  std::string encode() const;
  static std::optional<PortResult> decode(std::string_view bytes);
  bool operator==(const PortResult&) const = default;
};

}  // namespace gpib::vxi11
