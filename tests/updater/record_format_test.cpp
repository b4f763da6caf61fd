// The records' format on its own: JSON as the trace and the history write it and the history
// reads it back, and the history's table for what a file may hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/history.h"
#include "updater/record_format.h"

namespace {

struct JsonCase {
    const char *text;
    bool valid;
};

TEST(ReadJsonTest, TakesValidJsonAndRefusesTheRest) {
    const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    const std::string tooDeep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    const std::vector<JsonCase> cases = {
        {R"({"a": 1, "b": [true, false, null], "c": {"d": "e"}})", true},
        {" \t\r\n{}\n", true},
        {"[]", true},
        {"-0.5e+3", true},
        {"0", true},
        {R"("\"\\\/\b\f\n\r\t\u00e9")", true},
        {"", false},
        {"{", false},
        {R"({"a": 1,})", false},
        {R"({'a': 1})", false},
        {R"({"a" 1})", false},
        {R"({"a": 1} x)", false},
        {"[1, 2", false},
        {"[1 2]", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"-", false},
        {"1e", false},
        {"tru", false},
        {"nul", false},
        {R"("no end)", false},
        {"\"raw\ttab\"", false},
        {R"("\x")", false},
        {R"("\u12")", false},
        {R"("\u12G4")", false},
    };
    for (const JsonCase &c : cases) {
        JsonValue value;
        EXPECT_EQ(ReadJson(c.text, &value), c.valid) << c.text;
    }
    JsonValue value;
    EXPECT_TRUE(ReadJson(deep, &value));
    EXPECT_FALSE(ReadJson(tooDeep, &value));
    // A NUL byte inside a string is a control character: not JSON.
    EXPECT_FALSE(ReadJson(std::string("\"a\0b\"", 5), &value));
}

TEST(ReadJsonTest, ReadsValuesMembersInOrderAndEscapes) {
    JsonValue value;
    ASSERT_TRUE(ReadJson(R"({"s": "a\u00e9\ud83d\ude00\ud800x", "n": -12.5, "o": {"t": true}, "s": "second"})",
                         &value));
    ASSERT_EQ(value.kind, JsonValue::Kind::kObject);
    EXPECT_EQ(value.keys, (std::vector<std::string>{"s", "n", "o", "s"}));
    // é, U+1F600 from its surrogate pair, a lone surrogate as U+FFFD.
    ASSERT_NE(value.FindString("s"), nullptr);
    EXPECT_EQ(*value.FindString("s"), "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx");
    ASSERT_NE(value.Find("n"), nullptr);
    EXPECT_EQ(value.Find("n")->number, -12.5);
    EXPECT_EQ(value.FindString("n"), nullptr);
    ASSERT_NE(value.Find("o"), nullptr);
    EXPECT_TRUE(value.Find("o")->Find("t")->boolean);
    EXPECT_EQ(value.Find("missing"), nullptr);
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
    JsonValue value;
    ASSERT_TRUE(ReadJson(line.Text(), &value)) << line.Text();
    ASSERT_NE(value.FindString("bytes"), nullptr);
    const std::string &read = *value.FindString("bytes");
    // ASCII comes back as it was; each byte from 0x80 as the character of its own code.
    EXPECT_EQ(read.substr(0, 128), everyByte.substr(0, 128));
    EXPECT_EQ(read.substr(128, 4), "\xC2\x80\xC2\x81");
    EXPECT_EQ(*value.FindString("utf8"), "Z\xC3\xA4hler");
    EXPECT_EQ(line.Text().find('\n'), std::string::npos) << "a line within the line";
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
