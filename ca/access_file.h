#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ca/channel.h"

namespace ca {

// Who may write, as an access security file of EPICS says it, in the part of
// its syntax that a server of records in one group needs:
//
//   UAG(operators) {alice, bob}
//   HAG(consoles) {cr1, "cr2.lab"}
//   ASG(DEFAULT) {
//     RULE(1, READ)
//     RULE(1, WRITE) { UAG(operators) HAG(consoles) }
//   }
//
// Every record served is in group DEFAULT and every client may read. A WRITE
// rule lets a client write when its user name is in one of the rule's UAGs
// (any user when it names none) and its host name in one of its HAGs (any
// host when it names none); a client may write when any WRITE rule lets it.
// User names compare exactly, host names without regard to case, as EPICS
// compares them. A RULE(1, WRITE) without UAG and HAG lets every client
// write; a file without WRITE rules lets none.
//
// Read and kept: UAG and HAG (with or without members), ASG(DEFAULT), RULE
// at level 1 with NONE, READ or WRITE, and TRAPWRITE / NOTRAPWRITE, which
// only choose whether EPICS hands the write to its write listeners (there
// are none here, so they change nothing). Refused with the line and the
// reason: any other ASG (its rules would apply to no record here, and a file
// that puts the motors in a group of their own must not silently fall back
// on DEFAULT's rules), RULE levels other than 1, INP and CALC (no PV links
// here), a group defined twice or named in a rule but never defined, and a
// file that does not let every client read (a RULE(1, READ) or
// RULE(1, WRITE) without UAG and HAG), since this server lets every client
// read.
class AccessRules {
 public:
  bool mayWrite(const Client& client) const;
  // Whether a WRITE rule without UAG and HAG lets every client write.
  bool everyoneMayWrite() const;

 private:
  friend struct AccessFileParser;
  // One WRITE rule: the users of its UAGs and the lower-case hosts of its
  // HAGs; none when the rule names no group of that kind.
  struct WriteRule {
    std::optional<std::vector<std::string>> users;
    std::optional<std::vector<std::string>> hosts;
  };
  std::vector<WriteRule> writeRules_;
};

// Exactly one of the two is set: the rules, or every fault found, each as
// "FILE:LINE: reason" (after a fault of syntax nothing further is read).
struct AccessReading {
  std::optional<AccessRules> rules;
  std::vector<std::string> errors;
};

// `text` as the contents of the file named `fileName` (for the messages).
AccessReading ReadAccessText(std::string_view text, const std::string& fileName);
// The file at `path`; one that cannot be read is one error "PATH: reason".
AccessReading ReadAccessFile(const std::string& path);

}  // namespace ca
