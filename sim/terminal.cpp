// Keys typed on the terminal reach the simulated keyboard while the machine
// runs in real time. The terminal is put back as it was on every exit. Ctrl-C
// in a real-time run is held until the clock is next paced, so that what the
// run made can be written (outside the signal handler) before it ends.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "machine_internal.h"

namespace sim {

namespace {

bool attached = false;
bool handlers = false;
termios saved_mode;
int saved_flags = 0;
volatile sig_atomic_t held_signal = 0;
void (*before_held_signal)() = nullptr;

void restore_on_signal(int sig) {
  detach_terminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void hold_signal(int sig) {
  // A second Ctrl-C, or one with nothing to write first, ends the program at
  // once, as it always did.
  if (held_signal != 0 || before_held_signal == nullptr) {
    restore_on_signal(sig);
    return;
  }
  held_signal = sig;
}

uint8_t char_to_scan(unsigned char c) {
  static const char* const rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const uint8_t starts[] = {0x02, 0x10, 0x1E, 0x2C};
  if (c == 0x1B) return 0x01;
  if (c == '\r' || c == '\n') return 0x1C;
  if (c == ' ') return 0x39;
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; rows[r][i]; ++i) {
      if (rows[r][i] == c) return static_cast<uint8_t>(starts[r] + i);
    }
  }
  return 0x35;  // some key that means nothing to the program
}

}  // namespace

void attach_terminal(bool on) {
  if (!on) return;
  if (!handlers) {
    handlers = true;
    signal(SIGINT, hold_signal);
    signal(SIGTERM, restore_on_signal);
    signal(SIGHUP, restore_on_signal);
    signal(SIGQUIT, restore_on_signal);
  }
  if (attached || !isatty(STDIN_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &saved_mode) != 0) return;
  termios raw = saved_mode;
  // Ctrl-C still raises SIGINT; the handlers above put the terminal back.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  saved_flags = fcntl(STDIN_FILENO, F_GETFL);
  fcntl(STDIN_FILENO, F_SETFL, saved_flags | O_NONBLOCK);
  attached = true;
  std::atexit(detach_terminal);
}

void on_held_signal(void (*write_results)()) {
  before_held_signal = write_results;
}

void raise_held_signal() {
  int sig = held_signal;
  if (sig == 0) return;
  detach_terminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void detach_terminal() {
  if (!attached) return;
  attached = false;
  fcntl(STDIN_FILENO, F_SETFL, saved_flags);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

void poll_terminal_keys() {
  if (held_signal != 0) {
    if (before_held_signal) before_held_signal();
    raise_held_signal();
  }
  if (!attached) return;
  unsigned char c;
  while (read(STDIN_FILENO, &c, 1) == 1) key_press(char_to_scan(c));
}

}  // namespace sim
