#pragma once
// What a headless port records of what it was asked (the messages, statuses
// and progress a test reads back), bounded: a headless process (a network
// slave, the render tool) runs for hours, every pass sets a status, and only
// the latest entries are ever looked at. A slave's memory grew by some
// 0.8 MB a minute with them.

#include <cstddef>
#include <utility>
#include <vector>

namespace cx {

// The entries a record keeps at the most; past it the older half goes.
inline constexpr size_t kHeadlessRecordMost = 4096;

template <class T, class U> void AddToRecord(std::vector<T>& record, U&& entry)
{
    if (record.size() >= kHeadlessRecordMost)
        record.erase(record.begin(), record.begin() + std::ptrdiff_t(kHeadlessRecordMost / 2));
    record.push_back(std::forward<U>(entry));
}

} // namespace cx
