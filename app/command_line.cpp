#include "app/command_line.h"

#include <QCommandLineParser>
#include <algorithm>

#include "gpib/bounded_integer.h"
#include "gpib/constants.h"
#include "gpib/schemes/bus_schemes.h"

namespace app {

namespace {

constexpr int kMaxBoardIndex = gpib::kBoardCount - 1;

// Blanks around it (any white space Qt knows), a sign and leading zeros taken.
std::optional<int> number(const QString& text, int low, int high) {
  const std::optional<long> value = gpib::ReadBoundedInteger(
      text.trimmed().toStdString(), low, high, {gpib::IntegerForm::Blanks::kNone, true});
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// "none", or comma-separated items; an empty item is refused.
std::optional<QStringList> items(const QString& list) {
  if (list.trimmed() == QLatin1String("none")) return QStringList{};
  const QStringList parts = list.split(QLatin1Char(','));
  for (const QString& p : parts) {
    if (p.trimmed().isEmpty()) return std::nullopt;
  }
  return parts;
}

// A reason to refuse the command line; none when it is good.
using Refusal = std::optional<QString>;

Refusal readSimBoards(const QString& list, std::vector<int>& boards) {
  const std::optional<QStringList> entries = items(list);
  if (!entries) return QStringLiteral("--sim-boards: an empty entry in the list.");
  boards.clear();
  for (const QString& item : *entries) {
    const std::optional<int> board = number(item, 0, kMaxBoardIndex);
    if (!board) {
      return QStringLiteral("--sim-boards: '%1' is not a board index 0-%2.")
          .arg(item.trimmed())
          .arg(kMaxBoardIndex);
    }
    if (std::find(boards.begin(), boards.end(), *board) != boards.end()) {
      return QStringLiteral("--sim-boards: board %1 is given twice.").arg(*board);
    }
    boards.push_back(*board);
  }
  return std::nullopt;
}

// Devices go only on fitted boards.
Refusal readSimDevices(const QString& list, const std::vector<int>& boards,
                       std::vector<bus::SimDevice>& devices) {
  const std::optional<QStringList> entries = items(list);
  if (!entries) return QStringLiteral("--sim-devices: an empty entry in the list.");
  devices.clear();
  for (const QString& item : *entries) {
    const QStringList pair = item.split(QLatin1Char(':'));
    const std::optional<int> board =
        pair.size() == 2 ? number(pair[0], 0, kMaxBoardIndex) : std::nullopt;
    const std::optional<int> address =
        pair.size() == 2 ? number(pair[1], 0, gpib::kMaxAddress) : std::nullopt;
    if (!board || !address) {
      return QStringLiteral(
                 "--sim-devices: '%1' is not board:address (board 0-%2, "
                 "address 0-%3).")
          .arg(item.trimmed())
          .arg(kMaxBoardIndex)
          .arg(gpib::kMaxAddress);
    }
    const bus::SimDevice device{*board, *address};
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) {
      return QStringLiteral("--sim-devices: %1:%2 is given twice.")
          .arg(device.board)
          .arg(device.address);
    }
    if (std::find(boards.begin(), boards.end(), device.board) == boards.end()) {
      return QStringLiteral(
                 "--sim-devices: %1:%2 is on board %1, which is not fitted "
                 "(see --sim-boards).")
          .arg(device.board)
          .arg(device.address);
    }
    devices.push_back(device);
  }
  return std::nullopt;
}

// One URL per board, each in a form some scheme takes.
Refusal readBusUrls(const QStringList& urls) {
  if (urls.size() > gpib::kBoardCount) {
    return QStringLiteral("--bus: at most %1 buses (boards 0-%2).")
        .arg(gpib::kBoardCount)
        .arg(kMaxBoardIndex);
  }
  for (const QString& url : urls) {
    const std::string reason = gpib::CheckBusUrl(url.toStdString());
    if (!reason.empty()) {
      return QStringLiteral("--bus: '%1': %2.").arg(url, QString::fromStdString(reason));
    }
  }
  return std::nullopt;
}

CommandLine refuse(const QString& reason) {
  CommandLine result;
  result.action = CommandLine::Action::kRefuse;
  result.text = reason;
  return result;
}

CommandLine answer(CommandLine::Action action, const QString& text) {
  CommandLine result;
  result.action = action;
  result.text = text;
  return result;
}

struct Declared {
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Show this help and exit.")};
  QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("Show the version and exit.")};
  QCommandLineOption simulate{
      QStringLiteral("simulate"),
      QStringLiteral("Use the built-in simulated bus with virtual controllers.")};
  QCommandLineOption simBoards{
      QStringLiteral("sim-boards"),
      QStringLiteral("Fitted boards of the simulated bus: comma-separated indexes 0-%1, or "
                     "none (default 0).")
          .arg(kMaxBoardIndex),
      QStringLiteral("LIST")};
  QCommandLineOption simDevices{
      QStringLiteral("sim-devices"),
      QStringLiteral("Where virtual controllers answer: comma-separated board:address pairs, "
                     "addresses 0-%1, or none (default 0:7).")
          .arg(gpib::kMaxAddress),
      QStringLiteral("LIST")};
  QCommandLineOption trace{
      QStringLiteral("trace"),
      QStringLiteral("Write every driver call to FILE (- for standard error)."),
      QStringLiteral("FILE")};
  QCommandLineOption library{
      QStringLiteral("gpib-library"),
      QStringLiteral("Load the GPIB driver from PATH instead of the known libraries."),
      QStringLiteral("PATH")};
  QCommandLineOption bus{
      QStringLiteral("bus"),
      QStringLiteral("Reach a bus through an adapter or gateway instead of the system's driver; "
                     "repeated, the n-th URL is board n. Forms: %1.")
          .arg(busForms()),
      QStringLiteral("URL")};

  static QString busForms() {
    QString forms;
    for (const gpib::BusScheme& scheme : gpib::BusSchemes()) {
      forms += (forms.isEmpty() ? QString() : QStringLiteral(", ")) +
               QString::fromUtf8(scheme.form.data(), static_cast<qsizetype>(scheme.form.size()));
    }
    return forms.isEmpty() ? QStringLiteral("none in this build") : forms;
  }
};

QString name(const QCommandLineOption& option) { return option.names().constLast(); }

// How the options may be combined: the ones given at most once, the ones that
// need --simulate, and the pairs that exclude each other.
Refusal checkCombination(const QCommandLineParser& parser, const Declared& o) {
  for (const QCommandLineOption* once : {&o.simBoards, &o.simDevices, &o.trace, &o.library}) {
    if (parser.values(*once).size() > 1) {
      return QStringLiteral("--%1 is given more than once.").arg(name(*once));
    }
  }
  for (const QCommandLineOption* needs : {&o.simBoards, &o.simDevices}) {
    if (parser.isSet(*needs) && !parser.isSet(o.simulate)) {
      return QStringLiteral("--%1 needs --simulate.").arg(name(*needs));
    }
  }
  const std::pair<const QCommandLineOption*, const QCommandLineOption*> exclusions[] = {
      {&o.library, &o.simulate},
      {&o.bus, &o.simulate},
      {&o.bus, &o.library},
  };
  for (const auto& [one, other] : exclusions) {
    if (parser.isSet(*one) && parser.isSet(*other)) {
      return QStringLiteral("--%1 and --%2 exclude each other.").arg(name(*one), name(*other));
    }
  }
  return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments, const QString& version) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Operator panel for a four-axis stage controller on GPIB. Without --simulate it uses "
      "the system's GPIB driver."));
  const Declared o;
  parser.addOptions(
      {o.help, o.version, o.simulate, o.simBoards, o.simDevices, o.trace, o.library, o.bus});

  if (!parser.parse(arguments)) return refuse(parser.errorText());
  if (parser.isSet(o.help)) return answer(CommandLine::Action::kHelp, parser.helpText());
  if (parser.isSet(o.version)) {
    return answer(CommandLine::Action::kVersion, QStringLiteral("t55t65-panel %1\n").arg(version));
  }
  if (!parser.positionalArguments().isEmpty()) {
    return refuse(
        QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
  }
  if (const Refusal r = checkCombination(parser, o)) return refuse(*r);

  CommandLine result;
  Options& options = result.options;
  bus::BusChoice& choice = options.bus;
  choice.simulate = parser.isSet(o.simulate);
  if (parser.isSet(o.simBoards)) {
    if (const Refusal r = readSimBoards(parser.value(o.simBoards), choice.simBoards)) {
      return refuse(*r);
    }
  }
  if (parser.isSet(o.simDevices)) {
    const Refusal r =
        readSimDevices(parser.value(o.simDevices), choice.simBoards, choice.simDevices);
    if (r) return refuse(*r);
  }
  if (parser.isSet(o.trace)) {
    if (parser.value(o.trace).isEmpty()) return refuse(QStringLiteral("--trace: no file named."));
    options.traceFile = parser.value(o.trace);
  }
  choice.gpibLibrary = parser.value(o.library).toStdString();
  if (parser.isSet(o.bus)) {
    if (const Refusal r = readBusUrls(parser.values(o.bus))) return refuse(*r);
    for (const QString& url : parser.values(o.bus)) choice.busUrls.push_back(url.toStdString());
  }
  return result;
}

}  // namespace app
