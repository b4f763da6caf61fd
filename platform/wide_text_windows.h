// Windows only: text between the program's own form, UTF-8, and Windows' wide form, UTF-16, at
// the Windows calls that take or give wide text (the command line, file names, the console).
#ifndef PLATFORM_WIDE_TEXT_WINDOWS_H
#define PLATFORM_WIDE_TEXT_WINDOWS_H

#include <string>

// `utf8` in UTF-16; a byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
std::wstring WideFromUtf8(const std::string &utf8);

// `wide` in UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromWide(const std::wstring &wide);

#endif
