// Starts a program and watches the X server for its window's first paint:
// the first moment the window, mapped, holds more than one colour (the page's
// content is drawn; a toolkit background alone is one colour). Then waits a
// settling time, reads the peak resident memory of the program and of all its
// descendants (WebKit's web and network processes) and ends the program.
//
//   first_paint <window-title> <settle-ms> -- <program> [args...]
//
// Prints one line: "<ms to first paint> <own peak KiB> <peak KiB with descendants>".
// The window is found by its exact title; no window manager is needed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The mapped window of that title (GTK also names its hidden leader window).
Window find_window(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = title == name;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // the window may vanish mid-query

bool has_two_colours(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  const unsigned long first = XGetPixel(img, 0, 0);
  bool two = false;
  for (int y = 0; y < a.height && !two; y += 2)
    for (int x = 0; x < a.width && !two; x += 2) two = XGetPixel(img, x, y) != first;
  XDestroyImage(img);
  return two;
}

long status_kib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return 0;
}

std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> kids;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto close = s.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(s.substr(close + 2));
      char state;
      pid_t ppid;
      if (rest >> state >> ppid) kids.emplace(ppid, std::stoi(e->d_name));
    }
    closedir(dir);
  }
  std::vector<pid_t> out, todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (auto [it, end] = kids.equal_range(p); it != end; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: first_paint <window-title> <settle-ms> -- <program> [args...]\n");
    return 2;
  }
  const std::string title = argv[1];
  const int settle_ms = std::atoi(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "first_paint: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);

  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  double paint_ms = -1;
  Window w = 0;
  while (Clock::now() - t0 < std::chrono::seconds(60)) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "first_paint: the program ended before painting\n");
      return 1;
    }
    if (!w) w = find_window(d, DefaultRootWindow(d), title);
    if (w && has_two_colours(d, w)) {
      paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (paint_ms < 0) {
    kill(pid, SIGKILL);
    std::fprintf(stderr, "first_paint: no paint within 60 s\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  const long own = status_kib(pid, "VmHWM:");
  long total = own;
  const std::vector<pid_t> family = descendants(pid);
  for (pid_t p : family) total += status_kib(p, "VmHWM:");
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGKILL);
  for (pid_t p : family) kill(p, SIGKILL);  // web processes left behind by a hard end
  waitpid(pid, nullptr, 0);
  std::printf("%.1f %ld %ld\n", paint_ms, own, total);
  XCloseDisplay(d);
  return 0;
}
