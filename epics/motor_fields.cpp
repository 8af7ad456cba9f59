#include "epics/motor_fields.h"

#include <array>

namespace epics {
namespace {

using ca::FieldType;
constexpr FieldType kD = FieldType::kDouble;
constexpr FieldType kS = FieldType::kShort;
constexpr FieldType kE = FieldType::kEnum;

// In the order of Field.
constexpr std::array<FieldInfo, kFieldCount> kFields{{
    {"VAL", kD, true, Face::kPosition},
    {"DVAL", kD, true, Face::kPosition},
    {"RVAL", FieldType::kLong, true, Face::kPlain},
    {"RBV", kD, false, Face::kPosition},
    {"DRBV", kD, false, Face::kPosition},
    {"RRBV", FieldType::kLong, false, Face::kPlain},
    {"DMOV", kS, false, Face::kPlain},
    {"MOVN", kS, false, Face::kPlain},
    {"STOP", kS, true, Face::kPlain},
    {"SPMG", kE, true, Face::kPlain},
    {"VELO", kD, true, Face::kSpeed},
    {"VBAS", kD, true, Face::kSpeed},
    {"ACCL", kD, true, Face::kSeconds},
    {"JVEL", kD, true, Face::kSpeed},
    {"BDST", kD, true, Face::kPosition},
    {"HLM", kD, true, Face::kPosition},
    {"LLM", kD, true, Face::kPosition},
    {"DHLM", kD, true, Face::kPosition},
    {"DLLM", kD, true, Face::kPosition},
    {"LVIO", kS, false, Face::kPlain},
    {"HLS", kS, false, Face::kPlain},
    {"LLS", kS, false, Face::kPlain},
    {"HOMF", kS, true, Face::kPlain},
    {"HOMR", kS, true, Face::kPlain},
    {"JOGF", kS, true, Face::kPlain},
    {"JOGR", kS, true, Face::kPlain},
    {"TWV", kD, true, Face::kPosition},
    {"TWF", kS, true, Face::kPlain},
    {"TWR", kS, true, Face::kPlain},
    {"RLV", kD, true, Face::kPosition},
    {"MRES", kD, true, Face::kPosition},
    {"EGU", FieldType::kString, true, Face::kPlain},
    {"PREC", kS, true, Face::kPlain},
    {"DESC", FieldType::kString, true, Face::kPlain},
    {"OFF", kD, true, Face::kPosition},
    {"DIR", kE, true, Face::kPlain},
    {"FOFF", kE, true, Face::kPlain},
    {"VOF", kS, true, Face::kPlain},
    {"FOF", kS, true, Face::kPlain},
    {"SET", kE, true, Face::kPlain},
    {"SSET", kS, true, Face::kPlain},
    {"SUSE", kS, true, Face::kPlain},
    // An unsigned long in the record, which Channel Access serves as a double.
    {"MSTA", kD, false, Face::kPlain},
    {"RTYP", FieldType::kString, false, Face::kPlain},
    // The record's alarm, as every record has it.
    {"STAT", kE, false, Face::kPlain},
    {"SEVR", kE, false, Face::kPlain},
}};

}  // namespace

const FieldInfo& InfoOf(Field field) { return kFields[static_cast<std::size_t>(field)]; }

std::optional<Field> FieldNamed(std::string_view name) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (name == kFields[static_cast<std::size_t>(i)].name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

const std::vector<std::string>& EnumStrings(Field field) {
  static const std::vector<std::string> kSpmgStrings{"Stop", "Pause", "Move", "Go"};
  static const std::vector<std::string> kDirStrings{"Pos", "Neg"};
  static const std::vector<std::string> kFoffStrings{"Variable", "Frozen"};
  static const std::vector<std::string> kSetStrings{"Use", "Set"};
  // The first 16 conditions: as many as an enum carries on the wire.
  static const std::vector<std::string> kStatStrings{
      "NO_ALARM", "READ", "WRITE", "HIHI", "HIGH", "LOLO", "LOW", "STATE",
      "COS", "COMM", "TIMEOUT", "HWLIMIT", "CALC", "SCAN", "LINK", "SOFT"};
  static const std::vector<std::string> kSevrStrings{"NO_ALARM", "MINOR", "MAJOR", "INVALID"};
  static const std::vector<std::string> kNone;
  switch (field) {
    case Field::kSpmg: return kSpmgStrings;
    case Field::kDir: return kDirStrings;
    case Field::kFoff: return kFoffStrings;
    case Field::kSet: return kSetStrings;
    case Field::kStat: return kStatStrings;
    case Field::kSevr: return kSevrStrings;
    default: return kNone;
  }
}

}  // namespace epics
