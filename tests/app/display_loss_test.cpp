// The watch for the toolkit's display-loss warning, in this process.
#include "app/display_loss.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <thread>

namespace {

QStringList passedOn;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  passedOn << message;
}

TEST(DisplayLoss, RunsTheLastWordsOnceOnTheLossWarningAndPassesEveryMessageOn) {
  const QtMessageHandler outer = qInstallMessageHandler(recordMessage);
  int runs = 0;
  app::OnDisplayLoss([&runs] { ++runs; });

  qWarning("The X11 connection broker is ready");  // not a loss: a different text
  qInfo("The X11 connection broke (error 1). Did the X11 server die?");  // not a warning
  std::thread([] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); })
      .join();  // not the window thread
  EXPECT_EQ(runs, 0);

  qWarning("The X11 connection broke (error 1). Did the X11 server die?");
  EXPECT_EQ(runs, 1);
  qWarning("The Wayland connection broke. Did the Wayland compositor die?");
  EXPECT_EQ(runs, 1) << "once only";

  app::OnDisplayLoss([&runs] { runs += 10; });
  qWarning("The Wayland connection broke. Did the Wayland compositor die?");
  EXPECT_EQ(runs, 11);
  app::OnDisplayLoss({});
  qWarning("The X11 connection broke: I/O error (code 1)");
  EXPECT_EQ(runs, 11);

  EXPECT_EQ(passedOn.size(), 7);
  qInstallMessageHandler(outer);
}

}  // namespace
