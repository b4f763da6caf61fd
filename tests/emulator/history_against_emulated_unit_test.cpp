// The history of updates through the whole stack: a completed, a failed and a stopped update of
// the emulated unit, one after the other on one bench, each leave their line, and --history shows
// the three as the operator's runs went.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <iostream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/operator_lines.h"
#include "tests/support/unit_bench.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr auto kHangGuard = 60s;

std::vector<Json> Lines(const std::string &history) {
    std::vector<Json> lines;
    size_t start = 0;
    for (size_t end; (end = history.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(Json::parse(history.substr(start, end - start)));
    }
    return lines;
}

// "2026-12-12", and "22:35:54".
bool HasForm(const std::string &text, const std::string &form) {
    if (text.size() != form.size()) {
        return false;
    }
    for (size_t i = 0; i < form.size(); ++i) {
        if (form[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) {
            return false;
        }
    }
    return true;
}

bool IsDate(const std::string &text) {
    return HasForm(text, "9999-99-99");
}

bool IsTimeOfDay(const std::string &text) {
    return HasForm(text, "99:99:99");
}

TEST(HistoryOnTheBenchTest, CompletedFailedAndStoppedUpdatesAreShownInTheirOrder) {
    UnitBench bench;
    bench.PutImage(kThreeBlocks);

    const BenchRun completed = bench.Run({{"PAVO7_EMU_START", "application:1.4"}});
    ASSERT_EQ(completed.exitStatus, 0) << completed.err;
    // The cable pulled at packet 3 of block 1.
    const BenchRun failed = bench.Run({{"PAVO7_EMU_UNPLUG_AT", "1:3"}});
    ASSERT_EQ(failed.exitStatus, 255) << failed.err;
    ASSERT_EQ(failed.err, kConnected + "ERROR: Could not ISP_Update.\r\n" + kWaitsInBootloader);
    {
        // Only this run's output is to be waited for.
        std::filesystem::remove(bench.Folder() / "stdout");
        RunningOnBench stopped(bench, {}, RunningOnBench::Input::kTerminal);
        ASSERT_TRUE(stopped.WaitForOutput("Progress: 00 %\r", kHangGuard)) << stopped.Err();
        stopped.Signal(SIGTERM);
        ASSERT_EQ(stopped.WaitForExit(kHangGuard), 255) << stopped.Err();
    }

    const std::vector<Json> lines = Lines(ReadFile(bench.HistoryPath()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["found"], "1.4");
    EXPECT_EQ(lines[0]["outcome"], "updated");
    EXPECT_EQ(lines[1]["found"], "1.5");
    EXPECT_EQ(lines[1]["outcome"], (Json{{"failed", "ISP_Update"}, {"message", "ERROR: Could not ISP_Update.\r\n"}}));
    EXPECT_EQ(lines[2]["found"], "bootloader");
    EXPECT_EQ(lines[2]["outcome"], "stopped");
    for (const Json &line : lines) {
        EXPECT_EQ(line["serial"], "0057463B");
        EXPECT_EQ(line["image"]["size"], kThreeBlocks.size());
        EXPECT_EQ(line["image"]["version"], "1.5");
    }

    const BenchRun shown = bench.Run({}, "", {"--history"});
    std::cout << "pavo7-update --history after a completed, a failed and a stopped update:\n" << shown.out;
    EXPECT_EQ(shown.exitStatus, 0);
    EXPECT_EQ(shown.err, "");
    // The heading, then a row for each run: the time, the serial number, the firmware found, the
    // image's version, the outcome and the duration.
    std::vector<std::vector<std::string>> rows;
    std::istringstream text(shown.out);
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        rows.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    }
    const std::vector<std::vector<std::string>> expected = {
        {"TIME", "(UTC)", "SERIAL", "FOUND", "IMAGE", "OUTCOME", "TOOK"},
        {"0057463B", "1.4", "1.5", "updated"},
        {"0057463B", "1.5", "1.5", "failed", "ISP_Update"},
        {"0057463B", "bootloader", "1.5", "stopped"},
    };
    ASSERT_EQ(rows.size(), expected.size()) << shown.out;
    EXPECT_EQ(rows[0], expected[0]);
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> &row = rows[i];
        ASSERT_EQ(row.size(), expected[i].size() + 4) << shown.out;
        EXPECT_TRUE(IsDate(row[0]) && IsTimeOfDay(row[1])) << row[0] << " " << row[1];
        EXPECT_EQ(std::vector<std::string>(row.begin() + 2, row.end() - 2), expected[i]);
        EXPECT_GT(std::stod(row[row.size() - 2]), 0.0);
        EXPECT_EQ(row.back(), "s");
    }
}

}  // namespace
