#include "app/bus_setup.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "app/failing_driver.h"
#include "gpib/constants.h"
#include "gpib/loaded/system_driver.h"
#include "gpib/schemes/bus_schemes.h"
#include "gpib/trace.h"
#include "gpib/trace_log.h"
#include "sim/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace app {

BusSetup::BusSetup() = default;
BusSetup::~BusSetup() = default;

bool BusSetup::build(const Options& options, QString& error, QString& notice) {
  if (options.simulate) {
    clock_ = std::make_unique<sim::SteadyClock>();
    bus_ = std::make_unique<sim::SimulatedBus>(*clock_);
    for (int board = 0; board < gpib::kBoardCount; ++board) {
      const bool fitted = std::find(options.simBoards.begin(), options.simBoards.end(), board) !=
                          options.simBoards.end();
      bus_->setBoardFitted(board, fitted);
    }
    for (const SimDevice& d : options.simDevices) {
      auto controller = std::make_shared<sim::VirtualController>(*clock_);
      bus_->attachDevice(d.board, d.address, controller);
      controllers_.push_back(std::move(controller));
    }
    top_ = bus_.get();
  } else if (!options.busUrls.isEmpty()) {
    std::vector<std::string> urls;
    for (const QString& url : options.busUrls) urls.push_back(url.toStdString());
    // A back end's notice goes to standard error, and into a trace kept
    // elsewhere, in its place among the calls.
    system_ = gpib::MakeBusDriver(urls, [this](const std::string& line) {
      std::cerr << "t55t65-panel: " << line << std::endl;
      if (traceLog_ && traceFile_) *traceLog_ << "notice: " << line << '\n';
    });
    top_ = system_.get();
  } else {
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(options.gpibLibrary.toStdString());
    if (load.driver) {
      system_ = std::move(load.driver);
    } else {
      notice = QString::fromStdString(load.message);
      system_ = std::make_unique<FailingDriver>();
    }
    top_ = system_.get();
  }

  if (options.traceFile) {
    std::ostream* out = &std::cerr;
    if (*options.traceFile != QLatin1String("-")) {
      auto file = std::make_unique<std::ofstream>(options.traceFile->toStdString(),
                                                  std::ios::out | std::ios::trunc);
      if (!*file) {
        error = QStringLiteral("--trace: cannot write '%1'.").arg(*options.traceFile);
        return false;
      }
      traceFile_ = std::move(file);
      out = traceFile_.get();
    }
    traceLog_ = std::make_unique<gpib::TraceLog>(*out);
    tracer_ = std::make_unique<gpib::TracingDriver>(*top_, *traceLog_);
    top_ = tracer_.get();
  }
  return true;
}

void BusSetup::endTrace() {
  if (traceLog_) traceLog_->endRun();
}

}  // namespace app
