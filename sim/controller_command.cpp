#include "sim/controller_command.h"

#include <charconv>
#include <cmath>
#include <string>

namespace sim {

namespace {

constexpr double kMaxSpeed = 1e6;   // pps
constexpr double kMaxRampMs = 1e6;  // ms
constexpr double kMaxCounter = 2147483647.0;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool take(std::string_view s) {
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }

  // X1, Y1, Z1 or W1 as 0..3.
  std::optional<int> axis() {
    static constexpr std::string_view kLetters = "XYZW";
    if (pos_ + 2 > text_.size()) return std::nullopt;
    const auto letter = kLetters.find(text_[pos_]);
    if (letter == std::string_view::npos || text_[pos_ + 1] != '1') return std::nullopt;
    pos_ += 2;
    return static_cast<int>(letter);
  }

  // A decimal number with blanks around it: sign, digits with at most one
  // full stop, and an exponent (E or D) only where digits follow it.
  std::optional<double> number() {
    skipBlanks();
    std::string token;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      if (text_[pos_] == '-') token += '-';
      ++pos_;
    }
    bool digits = false;
    bool point = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (isDigit(c)) {
        digits = true;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
      token += c;
      ++pos_;
    }
    if (!digits) return std::nullopt;
    exponent(token);
    skipBlanks();
    double value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
      return std::nullopt;
    }
    return value;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  void exponent(std::string& token) {
    if (pos_ >= text_.size()) return;
    const char e = text_[pos_];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return;
    std::size_t at = pos_ + 1;
    std::string part = "e";
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) part += text_[at++];
    if (at >= text_.size() || !isDigit(text_[at])) return;
    while (at < text_.size() && isDigit(text_[at])) part += text_[at++];
    token += part;
    pos_ = at;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool inRange(double v, double low, double high) { return v >= low && v <= high; }

std::optional<ControllerCommand> finished(Reader& r, ControllerCommand c) {
  if (!r.atEnd()) return std::nullopt;
  return c;
}

// After the axis code: L<v>R<v>F<v>, optionally followed by P<n>, U or D, G.
std::optional<ControllerCommand> speedOrDrive(Reader& r, ControllerCommand c) {
  std::optional<double> l, ramp, f;
  if (!(r.take('L') && (l = r.number()) && r.take('R') && (ramp = r.number()) && r.take('F') &&
        (f = r.number()))) {
    return std::nullopt;
  }
  if (!inRange(*l, 0, kMaxSpeed) || !inRange(*ramp, 0, kMaxRampMs) || !inRange(*f, 1, kMaxSpeed)) {
    return std::nullopt;
  }
  c.lSpeed = *l;
  c.rampMs = *ramp;
  c.fSpeed = *f;
  c.kind = ControllerCommand::Kind::kSpeed;
  if (r.atEnd()) return c;

  std::optional<double> p;
  if (!r.take('P') || !(p = r.number()) || !inRange(*p, 0, ControllerCommand::kEndless)) {
    return std::nullopt;
  }
  const auto pulses = static_cast<std::int64_t>(std::llround(*p));
  if (pulses != ControllerCommand::kEndless) c.pulses = pulses;
  if (r.take('U')) {
    c.direction = 1;
  } else if (r.take('D')) {
    c.direction = -1;
  } else {
    return std::nullopt;
  }
  if (!r.take('G')) return std::nullopt;
  c.kind = ControllerCommand::Kind::kDrive;
  return finished(r, c);
}

}  // namespace

std::optional<ControllerCommand> ParseControllerCommand(std::string_view line) {
  using Kind = ControllerCommand::Kind;
  Reader r(line);
  ControllerCommand c;
  if (r.take('E')) return finished(r, ControllerCommand{});

  if (r.take('%') || r.take('?')) {
    c.kind = line.front() == '%' ? Kind::kStatusQuery : Kind::kPositionQuery;
    auto axis = r.axis();
    if (!axis) return std::nullopt;
    c.axis = *axis;
    return finished(r, c);
  }

  if (r.take('M')) {
    auto axis = r.axis();
    if (!axis || !r.take("/1") || r.atEnd()) return std::nullopt;
    const char type = line.back();
    if (type < '0' || type > '3' || !r.take(type)) return std::nullopt;
    c.kind = Kind::kOriginType;
    c.axis = *axis;
    c.originType = type - '0';
    return finished(r, c);
  }

  auto axis = r.axis();
  if (!axis) return std::nullopt;
  c.axis = *axis;
  if (r.atEnd()) {
    c.kind = Kind::kSelectAxis;
    return c;
  }
  if (r.take('O')) {
    c.kind = Kind::kOriginReturn;
    return finished(r, c);
  }
  if (r.take('S')) {
    r.take('L');  // SL carries a negative value; S a positive one
    auto v = r.number();
    if (!v || !inRange(*v, -kMaxCounter - 1, kMaxCounter)) return std::nullopt;
    c.kind = Kind::kSetPosition;
    c.value = static_cast<std::int64_t>(std::llround(*v));
    return finished(r, c);
  }
  return speedOrDrive(r, c);
}

}  // namespace sim
