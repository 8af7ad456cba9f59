#include "child_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/toolkit_environment.h"

extern char** environ;

namespace e2e {

ChildProcess::~ChildProcess() { terminate(); }

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, const std::string& logPath,
                         std::string& error, int inheritFd) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The inherited environment without the toolkit's look variables, then
  // the fixed entries, then the given ones: each replaces an earlier entry of
  // the same name.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> envStrings;
  auto put = [&](const std::string& entry) {
    std::erase_if(envStrings, [&](const std::string& e) { return nameOf(e) == nameOf(entry); });
    envStrings.push_back(entry);
  };
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (const char* name : toolkit_environment::kRemoved)
    std::erase_if(envStrings, [&](const std::string& e) { return nameOf(e) == name; });
  for (const auto& [name, value] : toolkit_environment::kSet) put(std::string(name) + "=" + value);
  for (const std::string& e : environment) put(e);
  std::vector<char*> env;
  for (const std::string& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    for (int fd = 3; fd < 256; ++fd) {
      if (fd != inheritFd) close(fd);
    }
    // The program starts as from a terminal, whatever this test was started
    // from: nohup ignores SIGHUP, a background job of a shell without job
    // control ignores SIGINT, and an ignored signal stays so across execve.
    for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  pid_ = pid;
  status_.reset();
  return true;
}

bool ChildProcess::running() { return pid_ > 0 && !waitFor(std::chrono::milliseconds(0)); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  WaitUntil(
      [this] {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
          return true;
        }
        return r < 0;
      },
      limit);
  return status_;
}

bool ChildProcess::sendSignal(int signalNumber) {
  return running() && kill(pid_, signalNumber) == 0;
}

void ChildProcess::terminate() {
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGTERM);
  if (!waitFor(std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    waitFor(std::chrono::seconds(5));
  }
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool VirtualDisplay::start(const std::string& workDir, std::string& error,
                           const std::string& screen) {
  const std::string xvfb = FindOnPath("Xvfb");
  if (xvfb.empty()) {
    error = "Xvfb is not installed";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    error = "pipe failed";
    return false;
  }
  // Xvfb picks a free display and writes its number once it accepts clients.
  // -noreset: an X server resets when its last client leaves and drops a
  // client that connects meanwhile, so a window search that connects and
  // leaves while the program starts could cost the program its display.
  const bool started = xvfb_.start({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                    screen, "-nolisten", "tcp", "-noreset"},
                                   {}, workDir + "/xvfb.log", error, fds[1]);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return false;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    error = "Xvfb did not report a display (see " + workDir + "/xvfb.log)";
    return false;
  }
  name_ = ":" + number;
  return true;
}

namespace {

// The window's title: _NET_WM_NAME, else WM_NAME, of whatever text type.
std::string windowName(Display* display, Window window) {
  for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display, property, False);
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      std::string name(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
      XFree(data);
      if (!name.empty()) return name;
    }
  }
  return {};
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// Depth-first search for a shown window whose name is `title` (the toolkit
// also keeps an unmapped helper window of the same name).
Window findWindow(Display* display, Window window, const std::string& title) {
  if (windowName(display, window) == title && viewable(display, window)) return window;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i)
      found = findWindow(display, children[i], title);
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

bool WindowShown(const std::string& displayName, const std::string& title) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return false;
  const bool shown = findWindow(display, DefaultRootWindow(display), title) != 0;
  XCloseDisplay(display);
  return shown;
}

bool RequestWindowClose(const std::string& displayName, const std::string& title) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return false;
  const Window w = findWindow(display, DefaultRootWindow(display), title);
  if (w != 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  return w != 0;
}

}  // namespace e2e
