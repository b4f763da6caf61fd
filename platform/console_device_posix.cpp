#include "platform/console_device.h"

#include <unistd.h>

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

// A terminal takes the bytes in its own character set, UTF-8 wherever the program's text is.
void WriteText(std::FILE *stream, const char *text, size_t length) {
    // A failed write (a reader that has gone away) costs only the output.
    std::fwrite(text, 1, length, stream);
}
