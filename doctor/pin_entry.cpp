/*
 * Takes one line of standard input as the PIN. On a terminal, echo is switched off for the read,
 * and the saved settings are put back before the result is returned.
 */
#include "doctor/pin_entry.h"

#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One line of the descriptor, without its end.
bool ReadLine(int fd, char *line, size_t size) {
    size_t used = 0;
    char c = 0;
    ssize_t got = 0;
    while ((got = read(fd, &c, 1)) == 1 && c != '\n')
        if (used + 1 < size) line[used++] = c;
    if (used > 0 && line[used - 1] == '\r') used--;
    line[used] = '\0';
    // An empty line ended by a newline counts as read; end of input or a read error gives false
    // when nothing is stored.
    return got == 1 || used > 0;
}

}  // namespace

bool ReadPin(char *pin, size_t size) {
    if (!isatty(STDIN_FILENO)) return ReadLine(STDIN_FILENO, pin, size);
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    fputs("User PIN: ", stderr);
    fflush(stderr);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    const bool read = ReadLine(STDIN_FILENO, pin, size);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputs("\n", stderr);
    return read;
}
