/*
 * Reads one line from standard input, with echo off and the saved settings put back afterwards
 * when a terminal is attached.
 */
#include "host/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace host {

std::string read_hidden_line(const std::string& prompt) {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  const bool quieted = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quieted) {
    std::fputs(prompt.c_str(), stderr);
    termios quiet = saved;
    // Only echo goes; line editing such as backspace still works.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (quieted) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // With echo off the typed Enter does not show, so the line is ended here.
    std::fputs("\n", stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace host
