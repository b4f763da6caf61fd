#include "platform/wide_text_windows.h"

#include <windows.h>

#include <climits>

// Both conversions ask for the length first, then convert into a string of that length. Text
// longer than an int can count is not converted (nothing of the program's is that long).

std::wstring WideFromUtf8(const std::string &utf8) {
    if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX)) {
        return std::wstring();
    }
    const int length = static_cast<int>(utf8.size());
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(wideLength > 0 ? wideLength : 0), L'\0');
    if (wideLength > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), wideLength);
    }
    return wide;
}

std::string Utf8FromWide(const std::wstring &wide) {
    if (wide.empty() || wide.size() > static_cast<size_t>(INT_MAX)) {
        return std::string();
    }
    const int length = static_cast<int>(wide.size());
    const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(utf8Length > 0 ? utf8Length : 0), '\0');
    if (utf8Length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), utf8Length, nullptr, nullptr);
    }
    return utf8;
}
