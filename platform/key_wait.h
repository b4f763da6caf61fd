// Waiting for the operator's key: the terminal or console work of the key waits.
#ifndef PLATFORM_KEY_WAIT_H
#define PLATFORM_KEY_WAIT_H

// Waits for one key pressed from now on: keys typed before on a terminal or console are
// discarded first. Then `prompt`, when given, writes what asks for the key, and standard output
// is flushed (on Windows also standard error, which its C runtime buffers when it is not a
// console): a key pressed as soon as the prompt shows is never among the keys discarded. On a
// terminal or console any single key press ends the wait without Enter and the terminal is left
// as it was found; otherwise one byte is read, and the end of input or a read error also ends
// the wait.
void WaitForKey(void (*prompt)() = nullptr);

#endif
