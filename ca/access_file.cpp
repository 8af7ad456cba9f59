/*
 * Turns the text of an access file into write rules, or into a list of faults, and answers from
 * the rules whether a client may write. The parser pulls tokens from the lexer one at a time and
 * decides by the current one alone. Groups and rules are gathered first and joined only at the end
 * of the text, so a rule may name a group defined below it. Rules are handed out only when no
 * fault was noted; after that, checking a client is a search through plain lists of names.
 */
#include "ca/access_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <utility>

#include "ca/text_file.h"

namespace ca {
namespace {

std::string lowerCase(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The characters of a name written without quotes, as EPICS's database
// definitions take them.
bool bareCharacter(char c) {
  // Parentheses, braces, commas, quotes and "#" are not among them, so they end a word without a
  // blank: UAG(ops) gives the four tokens UAG, (, ops and ).
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::strchr("_-+:.[]<>;", c) != nullptr;
}

// A quoted string keeps a kind of its own so that it can serve as a name but never as a keyword:
// "RULE" in quotes fails isWord(). The text is stored without its quotes.
struct Token {
  enum class Kind { kWord, kQuoted, kPunctuation, kEnd } kind = Kind::kEnd;
  std::string text;
  int line = 1;
};

// Splits the text into words, quoted strings and the punctuation ( ) { } ,
// with "#" starting a comment to the end of its line.
class Lexer {
 public:
  // Keeps only a view: the characters must outlive the lexer.
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token; false with `why` set on a character that starts none.
  bool next(Token& token, std::string& why) {
    skipBlanksAndComments();
    token = Token{};
    // Set after the blanks and before any failure, so both a token and an unexpected character are
    // reported on the line where they stand.
    token.line = line_;
    // The token is still the default kEnd here, and further calls at the end give kEnd again.
    if (at_ >= text_.size()) return true;
    const char c = text_[at_];
    if (std::strchr("(){},", c) != nullptr) {
      token.kind = Token::Kind::kPunctuation;
      token.text = std::string(1, c);
      ++at_;
      return true;
    }
    if (c == '"') return quoted(token, why);
    if (!bareCharacter(c)) {
      why = std::string("unexpected character '") + c + "'";
      return false;
    }
    token.kind = Token::Kind::kWord;
    while (at_ < text_.size() && bareCharacter(text_[at_])) token.text += text_[at_++];
    return true;
  }

 private:
  void skipBlanksAndComments() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      // The one place where lines are counted. It suffices because a comment stops before its
      // newline and a quoted string may not contain one.
      if (c == '\n') {
        ++line_;
        ++at_;
      } else if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
        ++at_;
      } else {
        return;
      }
    }
  }

  // A string in double quotes on one line; a backslash takes the character
  // after it as it is.
  bool quoted(Token& token, std::string& why) {
    token.kind = Token::Kind::kQuoted;
    ++at_;
    while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n') {
      // Steps over the backslash so that the next line takes the character after it, even a quote:
      // "a\"b" gives a"b. Before a newline the backslash is kept as text, and the string then
      // fails as unended.
      if (text_[at_] == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] != '\n') ++at_;
      token.text += text_[at_++];
    }
    if (at_ >= text_.size() || text_[at_] != '"') {
      why = "a quoted string does not end on its line";
      return false;
    }
    ++at_;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

struct SyntaxError {
  int line;
  std::string why;
};

}  // namespace

// Reads the file by recursive descent: a fault of syntax ends the reading
// (thrown to read() as a SyntaxError); a fault of meaning is noted and the
// reading goes on, so that the file's every such fault is told at once.
struct AccessFileParser {
  // Good for one read(), which moves the collected rules or errors out.
  AccessFileParser(std::string_view text, std::string fileName)
      : lexer(text), file(std::move(fileName)) {}

  AccessReading read() {
    AccessReading reading;
    try {
      // Loads the first token. From here on each parsing method starts with its first token
      // already in `token` and leaves there the one after its last.
      advance();
      while (token.kind != Token::Kind::kEnd) topItem();
      // Runs only when the whole text was read. After a syntax error, groups defined further down
      // would be unknown and wrongly reported as undefined.
      resolve();
    } catch (const SyntaxError& e) {
      fault(e.line, e.why);
    }
    // All or nothing: a single fault withholds the rules, so a caller never gets a partly
    // understood file.
    if (errors.empty()) {
      reading.rules = std::move(rules);
    } else {
      reading.errors = std::move(errors);
    }
    return reading;
  }

 private:
  struct Group {
    int line = 0;
    std::vector<std::string> members;
  };
  // A WRITE rule's group names, resolved once the whole file is read.
  struct RuleGroups {
    int line = 0;
    // Unset and empty differ: unset means the rule does not ask about users (or hosts), while a
    // set list without members matches nobody. Each name keeps its own line for the fault about an
    // undefined group.
    std::optional<std::vector<std::pair<std::string, int>>> users, hosts;
  };

  void fault(int line, const std::string& why) {
    errors.push_back(file + ":" + std::to_string(line) + ": " + why);
  }

  [[noreturn]] void syntax(const std::string& why) const {
    // Reports the line of the current token, so it has to be called before advancing past the
    // offending one.
    throw SyntaxError{token.line, why};
  }

  void advance() {
    std::string why;
    if (!lexer.next(token, why)) throw SyntaxError{token.line, why};
  }

  std::string describe() const {
    switch (token.kind) {
      case Token::Kind::kEnd:
        return "the end of the file";
      case Token::Kind::kQuoted:
        return "\"" + token.text + "\"";
      default:
        return "'" + token.text + "'";
    }
  }

  bool isWord(std::string_view word) const {
    return token.kind == Token::Kind::kWord && token.text == word;
  }
  bool isPunctuation(char c) const {
    // Punctuation tokens hold exactly one character, so text[0] exists.
    return token.kind == Token::Kind::kPunctuation && token.text[0] == c;
  }

  void expect(char c) {
    if (!isPunctuation(c)) syntax(std::string("'") + c + "' expected, found " + describe());
    advance();
  }

  // A name, quoted or not.
  std::string name(const char* what) {
    // Keywords are accepted too, since only the position decides: UAG(RULE) defines a group called
    // RULE.
    if (token.kind != Token::Kind::kWord && token.kind != Token::Kind::kQuoted) {
      syntax(std::string(what) + " expected, found " + describe());
    }
    std::string text = token.text;
    advance();
    return text;
  }

  // "( name )" or, where `several`, "( name, name ... )", with each name's line.
  std::vector<std::pair<std::string, int>> nameList(const char* what, bool several) {
    std::vector<std::pair<std::string, int>> names;
    expect('(');
    do {
      // On the first pass the current token is already the name; on later ones it is the comma,
      // skipped here. A name must follow it, so "(a,)" is a syntax error.
      if (!names.empty()) advance();
      // Noted before name() moves on, as the token after the name may stand on another line.
      const int line = token.line;
      names.emplace_back(name(what), line);
    } while (several && isPunctuation(','));
    expect(')');
    return names;
  }

  void topItem() {
    const int line = token.line;
    if (isWord("UAG") || isWord("HAG")) {
      const bool users = token.text == "UAG";
      advance();
      const std::string groupName = nameList("a group name", false).front().first;
      Group group;
      group.line = line;
      if (isPunctuation('{')) {
        advance();
        // Empty braces are allowed and define a group without members, as leaving the braces out
        // does.
        if (!isPunctuation('}')) {
          group.members.push_back(name(users ? "a user name" : "a host name"));
          while (isPunctuation(',')) {
            advance();
            group.members.push_back(name(users ? "a user name" : "a host name"));
          }
        }
        expect('}');
      }
      auto& groups = users ? userGroups : hostGroups;
      // emplace() keeps the first definition when the name is taken, so `at` gives the earlier
      // line for the message and the later members are dropped.
      const auto [at, added] = groups.emplace(groupName, group);
      if (!added) {
        fault(line, std::string(users ? "UAG" : "HAG") + "(" + groupName +
                        ") is defined again (first on line " + std::to_string(at->second.line) +
                        ")");
      }
      return;
    }
    if (isWord("ASG")) {
      advance();
      const std::string groupName = nameList("a group name", false).front().first;
      // Only the first ASG(DEFAULT)'s rules count; the others are read for
      // their faults.
      bool counted = false;
      if (groupName != "DEFAULT") {
        fault(line, "ASG(" + groupName + "): only ASG(DEFAULT) is read here, the group of " +
                        "every record this server serves");
      } else if (defaultLine != 0) {
        fault(line, "ASG(DEFAULT) is defined again (first on line " +
                        std::to_string(defaultLine) + ")");
      } else {
        // Lines count from 1, so 0 can stand for "no ASG(DEFAULT) yet".
        defaultLine = line;
        counted = true;
      }
      if (isPunctuation('{')) {
        advance();
        // Tells accessGroupItem() whether to keep the rules it reads. The loop below also ends on
        // a missing brace: at the end of the text accessGroupItem() throws a syntax error.
        readingDefault = counted;
        while (!isPunctuation('}')) accessGroupItem();
        readingDefault = false;
        advance();
      }
      return;
    }
    syntax("UAG, HAG or ASG expected, found " + describe());
  }

  void accessGroupItem() {
    const int line = token.line;
    // Exactly four characters, INPA to INPL; INPM falls through to the syntax error below. A
    // matching item is read to its end before the fault is noted, so the reading can go on behind
    // it.
    if (token.kind == Token::Kind::kWord && token.text.size() == 4 &&
        token.text.starts_with("INP") && token.text[3] >= 'A' && token.text[3] <= 'L') {
      const std::string input = token.text;
      advance();
      nameList("a PV name", false);
      fault(line, input + ": inputs and CALC are not supported (this server links no PVs)");
      return;
    }
    if (!isWord("RULE")) syntax("RULE or INPA to INPL expected, found " + describe());
    advance();
    expect('(');
    const std::string level = name("a level");
    // Compared as text, so "01" is a fault as well.
    if (level != "1") {
      fault(line, "RULE level " + level + ": only level 1 is supported (it covers every " +
                      "field served)");
    }
    expect(',');
    const std::string permission = name("NONE, READ or WRITE");
    if (permission != "NONE" && permission != "READ" && permission != "WRITE") {
      fault(line, "RULE permission '" + permission + "' is not NONE, READ or WRITE");
    }
    if (isPunctuation(',')) {
      advance();
      // Checked for spelling only; the choice is not stored and changes no rule.
      const std::string trap = name("TRAPWRITE or NOTRAPWRITE");
      if (trap != "TRAPWRITE" && trap != "NOTRAPWRITE") {
        fault(line, "'" + trap + "' is not TRAPWRITE or NOTRAPWRITE");
      }
    }
    expect(')');
    RuleGroups groups;
    groups.line = line;
    if (isPunctuation('{')) {
      advance();
      while (!isPunctuation('}')) {
        ruleItem(groups);
        // The comma between items is optional: "UAG(a) HAG(b)" and "UAG(a), HAG(b)" read alike.
        if (isPunctuation(',')) advance();
      }
      advance();
    }
    // Rules of other groups, or of a repeated ASG(DEFAULT), have been checked by now and are
    // dropped.
    if (!readingDefault) return;
    // Without UAG and HAG a rule is anyone's, in what it grants.
    const bool everyone = !groups.users && !groups.hosts;
    // A WRITE rule for anyone also grants reading. READ rules limited to groups, and NONE rules,
    // leave no trace: only writing is decided client by client.
    if (permission == "WRITE") {
      writeRules.push_back(std::move(groups));
      if (everyone) everyoneReads = true;
    } else if (permission == "READ" && everyone) {
      everyoneReads = true;
    }
  }

  void ruleItem(RuleGroups& groups) {
    const int line = token.line;
    if (isWord("UAG") || isWord("HAG")) {
      const bool users = token.text == "UAG";
      advance();
      auto names = nameList("a group name", true);
      auto& kept = users ? groups.users : groups.hosts;
      // Several UAG items in one rule add up: UAG(a) UAG(b) means the same as UAG(a, b), a user of
      // either group.
      if (!kept) kept.emplace();
      kept->insert(kept->end(), names.begin(), names.end());
      return;
    }
    if (isWord("CALC")) {
      advance();
      nameList("a calculation", false);
      fault(line, "CALC: inputs and CALC are not supported (this server links no PVs)");
      return;
    }
    syntax("UAG, HAG or CALC expected, found " + describe());
  }

  // The members of the groups `names`, each group known; a name of no group
  // is a fault on its line.
  std::vector<std::string> members(const std::vector<std::pair<std::string, int>>& names,
                                   const std::map<std::string, Group>& groups, const char* kind,
                                   bool lower) {
    std::vector<std::string> all;
    for (const auto& [groupName, line] : names) {
      const auto found = groups.find(groupName);
      if (found == groups.end()) {
        fault(line, std::string(kind) + "(" + groupName + ") is not defined");
        // Goes on with the next name, so that every undefined group of the rule is reported.
        continue;
      }
      for (const std::string& member : found->second.members) {
        // Host names are lowered here and in mayWrite(), which makes their comparison ignore case;
        // user names must match exactly.
        all.push_back(lower ? lowerCase(member) : member);
      }
    }
    return all;
  }

  void resolve() {
    if (defaultLine == 0) {
      // The current token is the end of the text, so the fault names its last line.
      fault(token.line, "no ASG(DEFAULT): it holds the rules of every record served here");
    } else if (!everyoneReads) {
      fault(defaultLine, "ASG(DEFAULT) does not let every client read (RULE(1, READ) without " +
                             std::string("UAG and HAG); this server lets every client read"));
    }
    for (const RuleGroups& groups : writeRules) {
      AccessRules::WriteRule rule;
      // The list is set even if the named groups have no members; the rule then matches no user
      // instead of every user.
      if (groups.users) rule.users = members(*groups.users, userGroups, "UAG", false);
      if (groups.hosts) rule.hosts = members(*groups.hosts, hostGroups, "HAG", true);
      rules.writeRules_.push_back(std::move(rule));
    }
  }

  Lexer lexer;
  std::string file;
  Token token;
  std::vector<std::string> errors;
  std::map<std::string, Group> userGroups, hostGroups;
  int defaultLine = 0;
  bool readingDefault = false;
  bool everyoneReads = false;
  std::vector<RuleGroups> writeRules;
  AccessRules rules;
};

// One matching rule is enough, but within a rule both the user and the host must fit: with users
// {op1} and hosts {lab1}, op1 on LAB1 may write and op1 on lab2 may not. Without any rule nobody
// may write.
bool AccessRules::mayWrite(const Client& client) const {
  const std::string host = lowerCase(client.host);
  const auto holds = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  return std::any_of(writeRules_.begin(), writeRules_.end(), [&](const WriteRule& rule) {
    return (!rule.users || holds(*rule.users, client.user)) &&
           (!rule.hosts || holds(*rule.hosts, host));
  });
}

bool AccessRules::everyoneMayWrite() const {
  // Looks only for a rule with neither list; groups that happen to name every client do not count.
  return std::any_of(writeRules_.begin(), writeRules_.end(),
                     [](const WriteRule& rule) { return !rule.users && !rule.hosts; });
}

// `fileName` serves only as the prefix of fault messages.
AccessReading ReadAccessText(std::string_view text, const std::string& fileName) {
  return AccessFileParser(text, fileName).read();
}

AccessReading ReadAccessFile(const std::string& path) {
  std::string contents, why;
  // An unreadable file is reported through the same list as faults in its text, but without a line
  // number.
  if (!ReadTextFile(path, contents, why)) {
    AccessReading reading;
    reading.errors.push_back(path + ": cannot be read: " + why);
    return reading;
  }
  return ReadAccessText(contents, path);
}

}  // namespace ca
