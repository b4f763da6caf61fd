// The records' format on its own: JSON lines as the trace and the history write them and the
// history reads them back, and the history's table for what a file may hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/history.h"
#include "updater/record_format.h"

namespace {

// A line of the history edited in another encoding: a byte that is not UTF-8 (which JSON
// requires) is read as U+FFFD and the rest of the line as it is; what is not JSON is refused,
// however it is nested.
TEST(ReadJsonLineTest, ReadsBytesThatAreNotUtf8AndRefusesWhatIsNotJson) {
    const nlohmann::json value = ReadJsonLine("{\"s\": \"K\xE4lte\xC3\", \"n\": 5}");
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value["s"], "K" + std::string(kReplacementCharacter) + "lte" + kReplacementCharacter);
    EXPECT_EQ(value["n"], 5);
    for (const std::string &text : {std::string(""), std::string("{\"a\": 1,}"), std::string("{\"a\": 1} x"),
                                    std::string("\"raw\ttab\""), std::string("\"a\0b\"", 5),
                                    std::string(100000, '[')}) {
        EXPECT_TRUE(ReadJsonLine(text).is_discarded()) << text.substr(0, 20);
    }
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(ReadJsonLine(deep).is_array());
}

// Whatever bytes a line's strings carry (a device's serial number, a path in a code page), the
// line written is JSON that reads back.
TEST(JsonLineTest, EveryByteWrittenReadsBack) {
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
    }
    JsonLine line;
    line.Open().String("bytes", everyByte.data(), everyByte.size()).String("utf8", "Z\xC3\xA4hler").Close();
    const nlohmann::json value = nlohmann::json::parse(line.Text(), nullptr, false);
    ASSERT_TRUE(value.is_object()) << line.Text();
    ASSERT_TRUE(value["bytes"].is_string());
    const std::string read = value["bytes"];
    // ASCII comes back as it was; each byte from 0x80 as the character of its own code.
    EXPECT_EQ(read.substr(0, 128), everyByte.substr(0, 128));
    EXPECT_EQ(read.substr(128, 4), "\xC2\x80\xC2\x81");
    EXPECT_EQ(read.substr(read.size() - 2), "\xC3\xBF");
    EXPECT_EQ(value["utf8"], "Z\xC3\xA4hler");
    EXPECT_EQ(line.Text().find('\n'), std::string::npos) << "a line within the line";
}

// The text of a line as the trace and the history have always been written: a blank after each
// colon and comma, members in the order given, control characters escaped, UTF-8 as it is.
TEST(JsonLineTest, LineReadsAsBefore) {
    const uint8_t bytes[] = {0x01, 0xAB};
    JsonLine line;
    line.Open()
        .Number("n", -42)
        .String("s", "q\"\\\n\x01\xC3\xA4")
        .Hex("b", bytes, sizeof bytes)
        .Null("z")
        .OpenArray("a")
        .String(nullptr, "x")
        .Number(nullptr, 7)
        .CloseArray()
        .OpenObject("o")
        .Number("k", 0)
        .Close()
        .Close();
    EXPECT_EQ(line.Text(), R"({"n": -42, "s": "q\"\\\n\u0001)" "\xC3\xA4" R"(", "b": "01ab", "z": null, "a": ["x", 7], "o": {"k": 0}})");
}

TEST(JsonLineTest, ThousandthsHaveThreeDecimals) {
    JsonLine line;
    line.Open().Thousandths("a", 10407).Thousandths("b", 5).Thousandths("c", -1500).Close();
    EXPECT_EQ(line.Text(), R"({"a": 10.407, "b": 0.005, "c": -1.500})");
}

std::string Record(const std::string &serial, const std::string &outcome = R"("updated")") {
    return R"({"history": 1, "time": "2026-03-02T08:15:42.120Z", "serial": ")" + serial +
           R"(", "found": "1.4", "image": {"version": "1.5"}, "outcome": )" + outcome + R"(, "seconds": 10.407})";
}

struct TableCase {
    const char *name;
    std::string content;
    std::string table;
};

void PrintTo(const TableCase &c, std::ostream *os) { *os << c.name; }

class HistoryTableTest : public testing::TestWithParam<TableCase> {};

TEST_P(HistoryTableTest, ShowsWhatTheFileHolds) {
    EXPECT_EQ(HistoryTable(GetParam().content), GetParam().table);
}

const std::string kHeading = "TIME (UTC)           SERIAL  FOUND  IMAGE  OUTCOME    TOOK\n";
const std::string kRow = "2026-03-02 08:15:42  A1      1.4    1.5    updated  10.4 s\n";

INSTANTIATE_TEST_SUITE_P(
    Contents, HistoryTableTest,
    testing::Values(
        TableCase{"Empty", "", ""},
        TableCase{"BlankLinesOnly", "\n  \n\r\n", ""},
        TableCase{"OneRecord", Record("A1") + "\n", kHeading + kRow},
        // A last line without its line end, and Windows line ends.
        TableCase{"LineEnds", Record("A1") + "\r\n" + Record("A1"), kHeading + kRow + kRow},
        TableCase{"NotJson", Record("A1") + "\n{\"history\": 1, \"time\n",
                  kHeading + kRow + "line 2: unreadable, not a record of this program\n"},
        TableCase{"NotAnObject", "[1, 2]\n\"text\"\n",
                  "TIME (UTC)  SERIAL  FOUND  IMAGE  OUTCOME  TOOK\n"
                  "line 1: unreadable, not a record of this program\n"
                  "line 2: unreadable, not a record of this program\n"},
        // Another program's object, or fields of other types: an empty cell for each.
        TableCase{"OtherObject", R"({"time": 5, "serial": null, "image": "1.5", "outcome": [], "seconds": "9"})" "\n",
                  "TIME (UTC)  SERIAL  FOUND  IMAGE  OUTCOME  TOOK\n"
                  "-           -       -      -      -           -\n"},
        TableCase{"FailedWithoutStep", Record("A1", R"({"failed": 7, "message": "x"})") + "\n",
                  "TIME (UTC)           SERIAL  FOUND  IMAGE  OUTCOME    TOOK\n"
                  "2026-03-02 08:15:42  A1      1.4    1.5    failed   10.4 s\n"},
        // What a terminal would act on is shown as '?': ESC, BEL, DEL, the C1 control CSI, bytes
        // that are not UTF-8. Other UTF-8 stays, counted as one column a character.
        TableCase{"ControlCharacters", Record(R"(\u001b[2J\u0007\u007f\u009bZ\u00e4)") + "\n",
                  "TIME (UTC)           SERIAL     FOUND  IMAGE  OUTCOME    TOOK\n"
                  "2026-03-02 08:15:42  ?[2J???Z\xC3\xA4  1.4    1.5    updated  10.4 s\n"},
        TableCase{"InvalidUtf8", Record("A\xFF\xC3") + "\n",
                  "TIME (UTC)           SERIAL  FOUND  IMAGE  OUTCOME    TOOK\n"
                  "2026-03-02 08:15:42  A??     1.4    1.5    updated  10.4 s\n"},
        // A cell longer than 40 characters is cut.
        TableCase{"LongSerial", Record(std::string(50, 'S')) + "\n",
                  "TIME (UTC)           SERIAL" + std::string(36, ' ') + "FOUND  IMAGE  OUTCOME    TOOK\n" +
                      "2026-03-02 08:15:42  " + std::string(37, 'S') + "...  1.4    1.5    updated  10.4 s\n"},
        TableCase{"ColumnsWiden", Record("A1") + "\n" + Record("LONGER-SERIAL", R"("stopped")") + "\n",
                  "TIME (UTC)           SERIAL         FOUND  IMAGE  OUTCOME    TOOK\n"
                  "2026-03-02 08:15:42  A1             1.4    1.5    updated  10.4 s\n"
                  "2026-03-02 08:15:42  LONGER-SERIAL  1.4    1.5    stopped  10.4 s\n"}),
    [](const testing::TestParamInfo<TableCase> &info) { return info.param.name; });

}  // namespace
