// What a trace of pavo7-update over our host library must show of the HID reports, whichever
// front of the emulated unit (emulated hidapi, or emulated hidraw nodes through the system's
// hidapi) is below: every report inside the call that made it, on one time line with the
// calls, in the report's format, and each write's bytes in the report that carried them.
#ifndef TESTS_EMULATOR_TRACE_CHECKS_H
#define TESTS_EMULATOR_TRACE_CHECKS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/trace_file.h"

// A time of the trace in whole microseconds.
inline int64_t TraceMicroseconds(const TraceLine &value) {
    return std::llround(value.get<double>() * 1000);
}

// The CP2112's Data Write Request (report 0x14) that carries a call's write: report ID, slave
// address, byte count, the bytes.
inline std::string DataWriteReport(const TraceLine &writeCall) {
    char head[8];
    std::snprintf(head, sizeof head, "14%02x%02x", writeCall["in"]["slaveAddress"].get<unsigned>(),
                  writeCall["in"]["writeCount"].get<unsigned>());
    return head + writeCall["in"]["bytes"].get<std::string>();
}

// Checks every report line of `trace`; returns how many there were. A trace that did not reach
// its end (`ended` false) may end with the reports of a call that never returned.
inline size_t ExpectReportsInsideTheirCalls(const Trace &trace, bool ended = true) {
    size_t reports = 0;
    std::vector<TraceLine> pending;  // the reports of the call whose line comes next
    for (const TraceLine &line : trace.lines) {
        if (line.contains("report")) {
            ++reports;
            const std::string kind = line["report"];
            const int result = line["result"];
            const bool received = kind == "read" || kind == "get_feature";
            EXPECT_TRUE(kind == "write" || kind == "read" || kind == "set_feature" || kind == "get_feature") << kind;
            if (received && result <= 0) {
                EXPECT_EQ(KeysOf(line), (std::vector<std::string>{"t", "ms", "report", "result"})) << line.dump();
            } else {
                EXPECT_EQ(KeysOf(line), (std::vector<std::string>{"t", "ms", "report", "bytes", "result"}))
                    << line.dump();
            }
            if (received && result > 0) {
                EXPECT_EQ(line["bytes"].get<std::string>().size(), 2u * static_cast<size_t>(result)) << line.dump();
            }
            pending.push_back(line);
            continue;
        }
        if (!line.contains("call")) {
            EXPECT_TRUE(pending.empty()) << "reports outside a call, before " << line.dump();
            pending.clear();
            continue;
        }
        const int64_t start = TraceMicroseconds(line["t"]);
        const int64_t end = start + TraceMicroseconds(line["ms"]);
        for (const TraceLine &report : pending) {
            const int64_t reportStart = TraceMicroseconds(report["t"]);
            const int64_t reportEnd = reportStart + TraceMicroseconds(report["ms"]);
            EXPECT_LE(start, reportStart) << report.dump() << " starts before its call " << line.dump();
            EXPECT_LE(reportEnd, end) << report.dump() << " ends after its call " << line.dump();
        }
        // A call that succeeded in sending a request has its report.
        const std::string function = line["call"];
        if (line["status"] == 0 &&
            (function == "HidSmbus_WriteRequest" || function == "HidSmbus_AddressReadRequest" ||
             function == "HidSmbus_TransferStatusRequest" || function == "HidSmbus_ForceReadResponse" ||
             function == "HidSmbus_SetSmbusConfig")) {
            EXPECT_FALSE(pending.empty()) << "no report for " << line.dump();
        }
        if (function == "HidSmbus_WriteRequest") {
            // The last report of a write is the write itself; those before it drop stale input.
            if (!pending.empty()) {
                EXPECT_EQ(pending.back()["report"], "write") << line.dump();
                EXPECT_EQ(pending.back()["bytes"], DataWriteReport(line)) << line.dump();
            }
        }
        pending.clear();
    }
    EXPECT_TRUE(pending.empty() || !ended) << "reports after the last call";
    return reports;
}

#endif
