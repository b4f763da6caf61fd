// libFuzzer target: every decoder of the CP2112's reports fed arbitrary bytes. Beyond memory
// safety (the sanitizers), what a decoder accepts must be within the limits its header states,
// and a configuration it accepts must encode back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hidsmbus/reports.h"

using namespace cp2112;

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-length copy, so that a read past the end is seen by AddressSanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    const uint8_t *report = bytes.empty() ? nullptr : bytes.data();

    if (const auto read = DecodeDataReadResponse(report, size)) {
        Check(read->length <= kMaxReadResponseLength);
        Check(size_t{3} + read->length <= size);
        Check(std::memcmp(read->data.data(), report + 3, read->length) == 0);
    }
    if (const auto status = DecodeTransferStatusResponse(report, size)) {
        Check(status->state <= kCompleteWithError);
    }
    if (const auto product = DecodeProductString(report, size)) {
        Check(product->length <= kMaxStringCharacters);
        Check(product->text[product->length] == '\0');
        Check(std::strlen(product->text.data()) == product->length);
    }
    if (const auto version = DecodeVersionInformation(report, size)) {
        Check(size >= kVersionInformationSize);
    }
    if (const auto configuration = DecodeSmbusConfiguration(report, size)) {
        Check(configuration->clockSpeedHz != 0);
        Check(configuration->ownAddress != 0 && (configuration->ownAddress & 1) == 0);
        Check(configuration->writeTimeoutMs <= kMaxSmbusTimeoutMs);
        Check(configuration->readTimeoutMs <= kMaxSmbusTimeoutMs);
        Check(configuration->retryTime <= kMaxRetryTime);
        Report encoded;
        Check(EncodeSmbusConfiguration(*configuration, &encoded) == EncodeResult::kOk);
        Check(std::memcmp(encoded.bytes.data(), report, kSmbusConfigurationSize) == 0);
    }
    return 0;
}
