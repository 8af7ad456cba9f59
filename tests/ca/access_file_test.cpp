#include "ca/access_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/reader_cases.h"

namespace {

// The usual file: operators alice and bob may write from the consoles.
constexpr const char* kConsoles = R"(# who may move the stages
UAG(operators) {alice, bob}
HAG(consoles) {cr1, "CR2.Lab"}
ASG(DEFAULT) {
  RULE(1, READ)
  RULE(1, WRITE) {
    UAG(operators)
    HAG(consoles)
  }
}
)";

struct Who {
  const char* user;
  const char* host;
  bool mayWrite;
};

struct GoodFile {
  const char* name;
  const char* text;
  bool everyoneMayWrite;
  std::vector<Who> clients;
};

class GoodAccessFile : public testing::TestWithParam<GoodFile> {};

TEST_P(GoodAccessFile, LetsExactlyItsWritersWrite) {
  const GoodFile& file = GetParam();
  const ca::AccessReading reading = ca::ReadAccessText(file.text, "lab.acf");
  ASSERT_TRUE(reading.rules.has_value()) << testing::PrintToString(reading.errors);
  EXPECT_TRUE(reading.errors.empty());
  EXPECT_EQ(reading.rules->everyoneMayWrite(), file.everyoneMayWrite);
  for (const Who& who : file.clients) {
    ca::Client client;
    client.circuit = 1;
    client.user = who.user;
    client.host = who.host;
    EXPECT_EQ(reading.rules->mayWrite(client), who.mayWrite)
        << "user '" << who.user << "' on host '" << who.host << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, GoodAccessFile,
    testing::Values(
        // User names compare exactly, host names in any case; both must
        // match; a client that sent no names matches no group.
        GoodFile{"UserAndHost", kConsoles, false,
                 {{"alice", "cr1", true}, {"bob", "CR1", true}, {"bob", "cr2.lab", true},
                  {"alice", "Cr2.LAB", true}, {"Alice", "cr1", false}, {"carol", "cr1", false},
                  {"alice", "laptop", false}, {"alice", "cr1.lab", false}, {"", "", false},
                  {"alice", "", false}, {"", "cr1", false}}},
        // A rule with only a UAG lets its users write from anywhere.
        GoodFile{"UsersOnly",
                 "UAG(u){alice}\nASG(DEFAULT){RULE(1,READ) RULE(1,WRITE){UAG(u)}}\n", false,
                 {{"alice", "anywhere", true}, {"alice", "", true}, {"bob", "anywhere", false}}},
        GoodFile{"HostsOnly",
                 "HAG(h){cr1}\nASG(DEFAULT){RULE(1,READ) RULE(1,WRITE){HAG(h)}}\n", false,
                 {{"anyone", "CR1", true}, {"", "cr1", true}, {"anyone", "cr2", false}}},
        // Several groups of one kind in a rule: one of them must hold the name.
        GoodFile{"OneOfSeveralGroups",
                 "UAG(a){alice}\nUAG(b){bob}\nHAG(h1){cr1}\nHAG(h2){cr2}\n"
                 "ASG(DEFAULT){RULE(1,READ)\n RULE(1,WRITE){UAG(a,b), HAG(h1, h2)}}\n",
                 false,
                 {{"alice", "cr2", true}, {"bob", "cr1", true}, {"carol", "cr1", false}}},
        // Rules add up: the second lets carol write from anywhere.
        GoodFile{"RulesAddUp",
                 "UAG(a){alice}\nUAG(c){carol}\nHAG(h){cr1}\n"
                 "ASG(DEFAULT){RULE(1,READ)\nRULE(1,WRITE){UAG(a) HAG(h)}\n"
                 "RULE(1,WRITE){UAG(c)}}\n",
                 false,
                 {{"alice", "cr1", true}, {"alice", "laptop", false}, {"carol", "laptop", true}}},
        // A WRITE rule of no group is everyone's, and lets everyone read.
        GoodFile{"EveryoneWrites", "ASG(DEFAULT) {\n  RULE(1, WRITE)\n}\n", true,
                 {{"anyone", "anywhere", true}, {"", "", true}}},
        // No WRITE rule: nobody writes; NONE grants nothing.
        GoodFile{"ReadOnly", "ASG(DEFAULT) { RULE(1, READ) RULE(1, NONE) }", false,
                 {{"alice", "cr1", false}}},
        // An empty group, or one without braces, holds nobody.
        GoodFile{"EmptyGroups",
                 "UAG(nobody) {}\nUAG(none)\nASG(DEFAULT){RULE(1,READ)\n"
                 "RULE(1,WRITE){UAG(nobody)} RULE(1,WRITE){UAG(none)}}\n",
                 false, {{"alice", "cr1", false}, {"", "", false}}},
        // TRAPWRITE and NOTRAPWRITE only choose write listeners: none here.
        // A group may be defined after the rule that names it; quoted names
        // take any character; a comment may end any line.
        GoodFile{"TrapWriteQuotedAndLate",
                 "ASG(DEFAULT) {  # the only group\n"
                 "  RULE(1, READ, NOTRAPWRITE)\n"
                 "  RULE(1, WRITE, TRAPWRITE) { UAG(\"ops team\") }  # logged in EPICS\n"
                 "}\n"
                 "UAG(\"ops team\") { \"o'brien\", \"a \\\"quoted\\\" name\", x-ray_1.b }\n",
                 false,
                 {{"o'brien", "h", true}, {"a \"quoted\" name", "h", true},
                  {"x-ray_1.b", "h", true}, {"ops team", "h", false}}}),
    t55test::CaseName<GoodFile>);

using t55test::BadText;

class BadAccessFile : public testing::TestWithParam<BadText> {};

TEST_P(BadAccessFile, IsRefusedWithEachLineAndReason) {
  const BadText& file = GetParam();
  const ca::AccessReading reading = ca::ReadAccessText(file.text, "lab.acf");
  EXPECT_FALSE(reading.rules.has_value());
  t55test::ExpectErrorsStartWith(reading.errors, file.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadAccessFile,
    testing::Values(
        BadText{"Empty", "", {"lab.acf:1: no ASG(DEFAULT)"}},
        BadText{"OnlyComments", "# nothing\n\n", {"lab.acf:3: no ASG(DEFAULT)"}},
        // A file that would keep some clients from reading.
        BadText{"ReadRestricted",
                "UAG(u){alice}\nASG(DEFAULT) {\n  RULE(1, WRITE) {UAG(u)}\n}\n",
                {"lab.acf:2: ASG(DEFAULT) does not let every client read"}},
        BadText{"ReadOnlyForSome", "HAG(h){cr1}\nASG(DEFAULT){RULE(1,READ){HAG(h)}}\n",
                {"lab.acf:2: ASG(DEFAULT) does not let every client read"}},
        BadText{"NoRules", "ASG(DEFAULT)\n", {"lab.acf:1: ASG(DEFAULT) does not let every"}},
        // Each fault of meaning is told, on its own line.
        BadText{"EveryFaultOfMeaning",
                "UAG(u){a}\n"
                "UAG(u){b}\n"
                "ASG(DEFAULT) {\n"
                "  INPA(LI:OPSTATE)\n"
                "  RULE(0, WRITE) {UAG(u)}\n"
                "  RULE(1, READ)\n"
                "  RULE(1, WRITE) {UAG(u) CALC(\"A=1\")}\n"
                "  RULE(1, WRITE) {UAG(u,\n"
                "                      missing) HAG(nowhere)}\n"
                "  RULE(2, EXECUTE, TRAP)\n"
                "}\n"
                "ASG(MOTORS) {RULE(1, WRITE)}\n"
                "ASG(DEFAULT) {RULE(1, READ)}\n",
                {"lab.acf:2: UAG(u) is defined again (first on line 1)",
                 "lab.acf:4: INPA: inputs and CALC are not supported",
                 "lab.acf:5: RULE level 0: only level 1",
                 "lab.acf:7: CALC: inputs and CALC are not supported",
                 "lab.acf:10: RULE level 2: only level 1",
                 "lab.acf:10: RULE permission 'EXECUTE' is not NONE, READ or WRITE",
                 "lab.acf:10: 'TRAP' is not TRAPWRITE or NOTRAPWRITE",
                 "lab.acf:12: ASG(MOTORS): only ASG(DEFAULT) is read here",
                 "lab.acf:13: ASG(DEFAULT) is defined again (first on line 3)",
                 "lab.acf:9: UAG(missing) is not defined",
                 "lab.acf:9: HAG(nowhere) is not defined"}},
        // A fault of syntax ends the reading there.
        BadText{"UnknownKeyword", "ASG(DEFAULT){RULE(1,READ)}\nGROUP(x){a}\n",
                {"lab.acf:2: UAG, HAG or ASG expected, found 'GROUP'"}},
        BadText{"MissingBrace", "ASG(DEFAULT){\n  RULE(1,READ)\n",
                {"lab.acf:3: RULE or INPA to INPL expected, found the end of the file"}},
        BadText{"MissingComma", "UAG(u){alice bob}\nASG(DEFAULT){RULE(1,READ)}\n",
                {"lab.acf:1: '}' expected, found 'bob'"}},
        BadText{"TrailingComma", "UAG(u){alice,}\n", {"lab.acf:1: a user name expected, found '}'"}},
        BadText{"UnendedQuote", "UAG(u){\"alice}\n",
                {"lab.acf:1: a quoted string does not end on its line"}},
        BadText{"StrayCharacter", "ASG(DEFAULT){RULE(1,READ)}\nUAG(u){$(USER)}\n",
                {"lab.acf:2: unexpected character '$'"}},
        BadText{"RuleItem", "ASG(DEFAULT){RULE(1,READ){USER(x)}}\n",
                {"lab.acf:1: UAG, HAG or CALC expected, found 'USER'"}},
        BadText{"KeywordsCaseSensitive", "asg(DEFAULT){RULE(1,READ)}\n",
                {"lab.acf:1: UAG, HAG or ASG expected, found 'asg'"}},
        BadText{"RuleWithoutPermission", "ASG(DEFAULT){RULE(1)}\n",
                {"lab.acf:1: ',' expected, found ')'"}}),
    t55test::CaseName<BadText>);

TEST(AccessFile, ReadsTheFileItNames) {
  const t55test::ScratchFile file;
  file.write(kConsoles);
  const ca::AccessReading reading = ca::ReadAccessFile(file.path());
  ASSERT_TRUE(reading.rules.has_value()) << testing::PrintToString(reading.errors);
  ca::Client alice;
  alice.user = "alice";
  alice.host = "cr1";
  EXPECT_TRUE(reading.rules->mayWrite(alice));
  // Its faults are told by its name.
  file.write("UAG(u){a}\nASG(X)\n");
  const ca::AccessReading bad = ca::ReadAccessFile(file.path());
  ASSERT_EQ(bad.errors.size(), 2u);
  EXPECT_EQ(bad.errors[0].rfind(file.path() + ":2: ASG(X)", 0), 0u) << bad.errors[0];
}

TEST(AccessFile, OneThatCannotBeReadIsOneError) {
  for (const char* path : {"/nonexistent/t55/lab.acf", "/"}) {
    const ca::AccessReading reading = ca::ReadAccessFile(path);
    EXPECT_FALSE(reading.rules.has_value()) << path;
    ASSERT_EQ(reading.errors.size(), 1u) << path;
    EXPECT_EQ(reading.errors[0].rfind(std::string(path) + ": cannot be read: ", 0), 0u)
        << reading.errors[0];
  }
}

}  // namespace
