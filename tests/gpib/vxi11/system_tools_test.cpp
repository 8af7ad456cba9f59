// The simulated gateway with the system's own VXI-11 tools: registered with
// Debian's port mapper (rpcbind), found through it by this back end, and
// driven by a third-party client (lxi-tools). rpcbind is started here on
// 127.0.0.1:111 and stopped after; the tests skip where it is missing or
// port 111 is taken.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "gateway_rig.h"
#include "gpib/stream/tcp_socket.h"
#include "gpib/vxi11/messages.h"

extern char** environ;

namespace vxi11test {
namespace {

namespace v = gpib::vxi11;

constexpr char kRpcbind[] = "/usr/sbin/rpcbind";
constexpr char kLxi[] = "/usr/bin/lxi";

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The output of a command run to its end, and its exit status.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

class SystemTools : public GatewayRig {
 protected:
  void SetUp() override {
    if (::access(kRpcbind, X_OK) != 0) GTEST_SKIP() << "rpcbind is not installed (rpcbind package)";
    std::string error;
    {
      gpib::TcpSocket probe = gpib::TcpSocket::Listen("127.0.0.1", v::kPortMapperPort, error);
      if (!probe.open()) GTEST_SKIP() << "port 111 is taken (a port mapper runs already?)";
    }
    rpcbind_ = spawn({kRpcbind, "-f"});
    ASSERT_GT(rpcbind_, 0);
    // Ready once it takes connections.
    const auto until = gpib::Clock::now() + std::chrono::seconds(5);
    bool up = false;
    while (!up && gpib::Clock::now() < until) {
      up = gpib::TcpSocket::Connect("127.0.0.1", v::kPortMapperPort,
                                    gpib::Clock::now() + std::chrono::milliseconds(100), error)
               .open();
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(up) << "rpcbind did not start";
    sim::gateway::GatewayConfig config;
    config.registerAt = v::kPortMapperPort;
    config.deviceAlias = "inst0";
    startGateway(config);
  }

  void TearDown() override {
    GatewayRig::TearDown();  // unsets the mapping while rpcbind still runs
    if (rpcbind_ > 0) {
      ::kill(rpcbind_, SIGTERM);
      ::waitpid(rpcbind_, nullptr, 0);
    }
  }

  pid_t rpcbind_ = -1;
};

TEST_F(SystemTools, TheBackEndFindsTheGatewayThroughRpcbind) {
  makeLink("vxi11://127.0.0.1/gpib0");
  link->OpenDevice(0, 7);
  ASSERT_TRUE(link->isConnected()) << (notices.empty() ? "" : notices[0]);
  EXPECT_EQ(controller::RefreshDisplay(*link, 1).status, "Stoppage");
  link->CloseDevice();
  // Stopped, the gateway takes its mapping back.
  gateway->stop();
  notices.clear();
  makeLink("vxi11://127.0.0.1/gpib0");
  link->OpenDevice(0, 7);
  EXPECT_FALSE(link->isConnected());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("knows no VXI-11 core channel"), std::string::npos) << notices[0];
}

TEST_F(SystemTools, LxiToolsSetsAndReadsThePosition) {
  if (::access(kLxi, X_OK) != 0) GTEST_SKIP() << "lxi is not installed (lxi-tools package)";
  int status = -1;
  run(std::string(kLxi) + " scpi -a 127.0.0.1 -t 3 'X1S4711' 2>&1", status);
  EXPECT_EQ(status, 0);
  const std::string reply = run(std::string(kLxi) + " scpi -a 127.0.0.1 -t 3 '?X1' 2>&1", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reply.substr(0, 4), "4711") << reply;
  // The panel's back end sees what lxi set.
  connect();
  EXPECT_EQ(controller::GetPosition(*link, 1), 4711);
}

}  // namespace
}  // namespace vxi11test
