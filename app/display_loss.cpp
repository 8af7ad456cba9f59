#include "app/display_loss.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtGlobal>
#include <utility>

namespace app {
namespace {

std::function<void()> lastWordsOnLoss;
QtMessageHandler previousHandler = nullptr;

// "The X11 connection broke (error 1). ...", "The X11 connection broke: ...",
// "The Wayland connection broke. ..."
bool isDisplayLoss(QtMsgType type, const QString& message) {
  if (type != QtWarningMsg) return false;
  for (const char* start : {"The X11 connection broke", "The Wayland connection broke"}) {
    const QLatin1String prefix(start);
    if (message.startsWith(prefix) && message.size() > prefix.size() &&
        QStringLiteral(" :.").contains(message[prefix.size()]))
      return true;
  }
  return false;
}

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousHandler != nullptr) previousHandler(type, context, message);
  // Only on the window thread, where the panel and its link live (and where
  // lastWordsOnLoss is set and read).
  const QCoreApplication* application = QCoreApplication::instance();
  if (isDisplayLoss(type, message) && application != nullptr &&
      QThread::currentThread() == application->thread() && lastWordsOnLoss) {
    std::function<void()> lastWords = std::exchange(lastWordsOnLoss, nullptr);  // once
    lastWords();
  }
}

}  // namespace

void OnDisplayLoss(std::function<void()> lastWords) {
  lastWordsOnLoss = std::move(lastWords);
  if (previousHandler == nullptr) previousHandler = qInstallMessageHandler(watchMessages);
}

}  // namespace app
