// The bus log: each line stamped with the time since the log began, and bytes written out in
// hexadecimal.
#include "emulator/event_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/emulator/model/model_helpers.h"

namespace pavo7emu_test {
namespace {

using namespace pavo7emu;

TEST(EventLog, StampsEachLineWithMillisecondsSinceItsOriginAndEchoesIt) {
    const Time origin = Time{} + 5s;
    EventLog log(origin);
    std::vector<std::string> echoed;
    log.SetEcho([&echoed](const std::string &line) { echoed.push_back(line); });
    log.Add(origin + 1055ms + 540us, "bridge: write");
    log.Add(origin, "first");
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0], "    1055.540 ms  bridge: write");
    EXPECT_EQ(log.Lines()[1], "       0.000 ms  first");
    EXPECT_EQ(echoed, log.Lines());
}

TEST(EventLog, HexBytesAreTwoLowerCaseDigitsSeparatedBySpaces) {
    const uint8_t bytes[] = {0x01, 0x0A, 0xFF};
    EXPECT_EQ(HexBytes(bytes, 3), "01 0a ff");
    EXPECT_EQ(HexBytes(bytes, 1), "01");
    EXPECT_EQ(HexBytes(bytes, 0), "");
}

}  // namespace
}  // namespace pavo7emu_test
