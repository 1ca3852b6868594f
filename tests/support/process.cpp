/*
 * Runs a child program with both outputs captured through pipes, and reads and writes whole files
 * for the tests. run_process forks, the child sets up its streams, folder and environment before
 * execvp, and the parent collects output until both pipes close or the time runs out, then reaps
 * the child.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

bool ProcessResult::exited(int code) const {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          double limit_s) {
  int out[2], err[2];
  ProcessResult r;
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Its own process group, so that a kill on timeout takes its children.
    setpgid(0, 0);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // Setup failures reach the caller as exit codes: 126 for a folder that cannot be entered, 127
    // when execvp returns.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& kv : env) {
      if (kv.second.empty()) {
        unsetenv(kv.first.c_str());
      } else {
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
      }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent held these write ends, read would never report end of file.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    double left =
        limit_s - std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The added millisecond keeps a short remainder from becoming a zero wait: 0.0004 s gives 1. A
    // failed poll ends the run as a timeout does.
    if (left <= 0 || poll(fds, 2, static_cast<int>(left * 1000) + 1) <= 0) {
      kill(-pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the other pipe is still served.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  waitpid(pid, &r.status, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

bool file_exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text, bool executable) {
  {
    // The inner scope closes the stream, and so writes it out, before chmod.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  if (executable) chmod(path.c_str(), 0755);
}
