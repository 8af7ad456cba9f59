#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ca/channel.h"

namespace epics {

// The fields of the motor record served, with their native types as the
// motor record has them.
enum class Field {
  kVal, kDval, kRval, kRbv, kDrbv, kRrbv, kDmov, kMovn, kStop, kSpmg,
  kVelo, kVbas, kAccl, kJvel, kBdst, kHlm, kLlm, kDhlm, kDllm, kLvio,
  kHls, kLls, kHomf, kHomr, kJogf, kJogr, kTwv, kTwf, kTwr, kRlv,
  kMres, kEgu, kPrec, kDesc, kOff, kDir, kFoff, kVof, kFof, kSet,
  kSset, kSuse, kMsta, kRtyp, kStat, kSevr,
};
inline constexpr int kFieldCount = static_cast<int>(Field::kSevr) + 1;

// What a field's GR and CTRL metadata carry beside its value.
enum class Face {
  kPosition,  // EGU and PREC
  kSpeed,     // PREC
  kSeconds,   // "s" and PREC
  kPlain,     // nothing (whole numbers, enums, strings)
};

struct FieldInfo {
  const char* name;
  ca::FieldType type;
  bool writable;
  Face face;
};

const FieldInfo& InfoOf(Field field);
std::optional<Field> FieldNamed(std::string_view name);
// The enum field's strings, as the motor record names its choices.
const std::vector<std::string>& EnumStrings(Field field);

// SPMG, DIR, FOFF and SET, by index.
enum Spmg { kSpmgStop = 0, kSpmgPause = 1, kSpmgMove = 2, kSpmgGo = 3 };
enum DirChoice { kDirPos = 0, kDirNeg = 1 };
enum FoffChoice { kFoffVariable = 0, kFoffFrozen = 1 };
enum SetChoice { kSetUse = 0, kSetSet = 1 };

// The bits of MSTA the stage can say.
namespace msta {
inline constexpr std::int32_t kDirection = 1 << 0;   // last raw direction plus
inline constexpr std::int32_t kDone = 1 << 1;
inline constexpr std::int32_t kPlusLimit = 1 << 2;  // raw plus limit switch
inline constexpr std::int32_t kHomeSwitch = 1 << 3;
inline constexpr std::int32_t kPosition = 1 << 5;   // closed-loop position control
inline constexpr std::int32_t kHome = 1 << 7;
inline constexpr std::int32_t kPresent = 1 << 8;    // an encoder
inline constexpr std::int32_t kProblem = 1 << 9;
inline constexpr std::int32_t kMoving = 1 << 10;
inline constexpr std::int32_t kCommError = 1 << 12;
inline constexpr std::int32_t kMinusLimit = 1 << 13;
inline constexpr std::int32_t kHomed = 1 << 14;
}  // namespace msta

}  // namespace epics
