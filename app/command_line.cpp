#include "app/command_line.h"

#include <QCommandLineParser>
#include <algorithm>

#include "gpib/schemes/bus_schemes.h"

namespace app {

namespace {

std::optional<int> number(const QString& text, int low, int high) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok || value < low || value > high) return std::nullopt;
  return value;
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

CommandLine refuse(const QString& reason) {
  CommandLine result;
  result.action = CommandLine::Action::kRefuse;
  result.text = reason;
  return result;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments, const QString& version) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Operator panel for a four-axis stage controller on GPIB. Without --simulate it uses "
      "the system's GPIB driver."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                         QStringLiteral("Show the version and exit."));
  const QCommandLineOption simulate(
      QStringLiteral("simulate"),
      QStringLiteral("Use the built-in simulated bus with virtual controllers."));
  const QCommandLineOption simBoards(
      QStringLiteral("sim-boards"),
      QStringLiteral("Fitted boards of the simulated bus: comma-separated indexes 0-%1, or "
                     "none (default 0).")
          .arg(kMaxSimBoard),
      QStringLiteral("LIST"));
  const QCommandLineOption simDevices(
      QStringLiteral("sim-devices"),
      QStringLiteral("Where virtual controllers answer: comma-separated board:address pairs, "
                     "addresses 0-%1, or none (default 0:7).")
          .arg(kMaxSimAddress),
      QStringLiteral("LIST"));
  const QCommandLineOption trace(
      QStringLiteral("trace"),
      QStringLiteral("Write every driver call to FILE (- for standard error)."),
      QStringLiteral("FILE"));
  const QCommandLineOption library(
      QStringLiteral("gpib-library"),
      QStringLiteral("Load the GPIB driver from PATH instead of the known libraries."),
      QStringLiteral("PATH"));
  QString busForms;
  for (const gpib::BusScheme& scheme : gpib::BusSchemes()) {
    busForms += (busForms.isEmpty() ? QString() : QStringLiteral(", ")) +
                QString::fromUtf8(scheme.form.data(), static_cast<qsizetype>(scheme.form.size()));
  }
  const QCommandLineOption bus(
      QStringLiteral("bus"),
      QStringLiteral("Reach a bus through an adapter or gateway instead of the system's driver; "
                     "repeated, the n-th URL is board n. Forms: %1.")
          .arg(busForms.isEmpty() ? QStringLiteral("none in this build") : busForms),
      QStringLiteral("URL"));
  parser.addOptions({help, versionOption, simulate, simBoards, simDevices, trace, library, bus});

  if (!parser.parse(arguments)) return refuse(parser.errorText());
  if (parser.isSet(help)) {
    CommandLine result;
    result.action = CommandLine::Action::kHelp;
    result.text = parser.helpText();
    return result;
  }
  if (parser.isSet(versionOption)) {
    CommandLine result;
    result.action = CommandLine::Action::kVersion;
    result.text = QStringLiteral("t55t65-panel %1\n").arg(version);
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return refuse(
        QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
  }
  for (const QCommandLineOption* o : {&simBoards, &simDevices, &trace, &library}) {
    if (parser.values(*o).size() > 1) {
      return refuse(QStringLiteral("--%1 is given more than once.").arg(o->names().constLast()));
    }
  }

  CommandLine result;
  Options& options = result.options;
  options.simulate = parser.isSet(simulate);
  if (!options.simulate) {
    for (const QCommandLineOption* o : {&simBoards, &simDevices}) {
      if (parser.isSet(*o)) {
        return refuse(QStringLiteral("--%1 needs --simulate.").arg(o->names().constFirst()));
      }
    }
  } else if (parser.isSet(library)) {
    return refuse(QStringLiteral("--gpib-library and --simulate exclude each other."));
  }

  if (parser.isSet(simBoards)) {
    const std::optional<QStringList> list = items(parser.value(simBoards));
    if (!list) return refuse(QStringLiteral("--sim-boards: an empty entry in the list."));
    options.simBoards.clear();
    for (const QString& item : *list) {
      const std::optional<int> board = number(item, 0, kMaxSimBoard);
      if (!board) {
        return refuse(QStringLiteral("--sim-boards: '%1' is not a board index 0-%2.")
                          .arg(item.trimmed())
                          .arg(kMaxSimBoard));
      }
      if (std::find(options.simBoards.begin(), options.simBoards.end(), *board) !=
          options.simBoards.end()) {
        return refuse(QStringLiteral("--sim-boards: board %1 is given twice.").arg(*board));
      }
      options.simBoards.push_back(*board);
    }
  }

  if (parser.isSet(simDevices)) {
    const std::optional<QStringList> list = items(parser.value(simDevices));
    if (!list) return refuse(QStringLiteral("--sim-devices: an empty entry in the list."));
    options.simDevices.clear();
    for (const QString& item : *list) {
      const QStringList pair = item.split(QLatin1Char(':'));
      const std::optional<int> board =
          pair.size() == 2 ? number(pair[0], 0, kMaxSimBoard) : std::nullopt;
      const std::optional<int> address =
          pair.size() == 2 ? number(pair[1], 0, kMaxSimAddress) : std::nullopt;
      if (!board || !address) {
        return refuse(QStringLiteral("--sim-devices: '%1' is not board:address (board 0-%2, "
                                     "address 0-%3).")
                          .arg(item.trimmed())
                          .arg(kMaxSimBoard)
                          .arg(kMaxSimAddress));
      }
      const SimDevice device{*board, *address};
      if (std::find(options.simDevices.begin(), options.simDevices.end(), device) !=
          options.simDevices.end()) {
        return refuse(QStringLiteral("--sim-devices: %1:%2 is given twice.")
                          .arg(device.board)
                          .arg(device.address));
      }
      if (std::find(options.simBoards.begin(), options.simBoards.end(), device.board) ==
          options.simBoards.end()) {
        return refuse(QStringLiteral("--sim-devices: %1:%2 is on board %1, which is not fitted "
                                     "(see --sim-boards).")
                          .arg(device.board)
                          .arg(device.address));
      }
      options.simDevices.push_back(device);
    }
  }

  if (parser.isSet(trace)) {
    if (parser.value(trace).isEmpty()) return refuse(QStringLiteral("--trace: no file named."));
    options.traceFile = parser.value(trace);
  }
  options.gpibLibrary = parser.value(library);

  if (parser.isSet(bus)) {
    if (options.simulate) return refuse(QStringLiteral("--bus and --simulate exclude each other."));
    if (parser.isSet(library)) {
      return refuse(QStringLiteral("--bus and --gpib-library exclude each other."));
    }
    const QStringList urls = parser.values(bus);
    if (urls.size() > kMaxBusUrls) {
      return refuse(QStringLiteral("--bus: at most %1 buses (boards 0-%2).")
                        .arg(kMaxBusUrls)
                        .arg(kMaxBusUrls - 1));
    }
    for (const QString& url : urls) {
      const std::string reason = gpib::CheckBusUrl(url.toStdString());
      if (!reason.empty()) {
        return refuse(QStringLiteral("--bus: '%1': %2.").arg(url, QString::fromStdString(reason)));
      }
    }
    options.busUrls = urls;
  }
  return result;
}

}  // namespace app
