// Opening the image file: the one thing about it that each platform does its own way.
#ifndef IMAGE_IMAGE_FILE_H
#define IMAGE_IMAGE_FILE_H

#include <cstdio>
#include <string>

// Opens `path` for reading, byte for byte, without waiting for anything (a FIFO or a device is
// never opened for reading data) and without denying others reading or writing it. Refuses
// anything but a regular file. Returns the open file, or nullptr with one short line for the
// operator in *refusal: what the file is, or why it cannot be opened; empty when it does not
// exist.
FILE *OpenRegularFile(const char *path, std::string *refusal);

#endif
