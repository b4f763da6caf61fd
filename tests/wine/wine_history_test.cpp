// The history of updates on Windows, under wine: an update leaves its line in
// %LOCALAPPDATA%\pavo7-update\history.jsonl (inside the suite's scratch wine prefix), and
// --history shows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/wine/wine_run.h"

namespace {

// The history files in the prefix: every user's %LOCALAPPDATA% is drive_c/users/USER/AppData/Local.
std::vector<std::filesystem::path> HistoryFiles() {
    std::vector<std::filesystem::path> found;
    const char *prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        return found;
    }
    const std::filesystem::path users = std::filesystem::path(prefix) / "drive_c" / "users";
    for (const auto &entry : std::filesystem::recursive_directory_iterator(users)) {
        if (entry.path().filename() == "history.jsonl" && entry.path().parent_path().filename() == "pavo7-update") {
            found.push_back(entry.path());
        }
    }
    return found;
}

// The last line of `text` that is not empty, without its line end.
std::string LastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text.substr(text.rfind('\n') + 1);  // from the start when there is one line (npos + 1)
}

TEST(WineHistoryTest, UpdateLeavesItsLineInLocalAppDataAndHistoryShowsIt) {
    // The suite's other updates share the prefix: this one installs a version of its own, 1.43.
    std::vector<uint8_t> image(40, 0x11);
    image[0] = 43;
    const WineFinished run = RunUnderWine({image, {{"PAVO7_EMU_START", "application:2.7"}}});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    const std::vector<std::filesystem::path> files = HistoryFiles();
    ASSERT_EQ(files.size(), 1u) << "no history, or more than one, in the prefix's AppData/Local";
    EXPECT_EQ(files[0].parent_path().parent_path().filename(), "Local");
    const std::string history = ReadFile(files[0]);
    // Written as bytes: a line ends in "\n" alone, as on Linux.
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.find('\r'), std::string::npos) << history;
    const nlohmann::json line = nlohmann::json::parse(LastLine(history));
    EXPECT_EQ(line["found"], "2.7");
    EXPECT_EQ(line["image"]["version"], "1.43");
    EXPECT_EQ(line["image"]["size"], 40);
    EXPECT_EQ(line["outcome"], "updated");

    const WineFolder folder;
    ASSERT_EQ(RunToEnd(folder, {WindowsExe().filename().string(), "--history"}, {}, "history"), 0)
        << ReadFile(folder.path() / "history.err");
    const std::string shown = LastLine(ReadFile(folder.path() / "history.out"));
    EXPECT_NE(shown.find("  2.7 "), std::string::npos) << shown;
    EXPECT_NE(shown.find("  1.43 "), std::string::npos) << shown;
    EXPECT_NE(shown.find("  updated "), std::string::npos) << shown;
}

}  // namespace
