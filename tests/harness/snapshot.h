// What a folder holds, to prove that a run wrote nothing into it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace harness {

// Every file and folder below a folder, with size and last write time.
struct Entry {
    uint64_t size;
    uint64_t written;
    bool folder;
    bool operator==(const Entry& o) const {
        return size == o.size && written == o.written && folder == o.folder;
    }
};
using Snapshot = std::map<std::string, Entry>;
Snapshot Take(const std::string& dir);
// The names that differ between two snapshots, one per line.
std::string Differences(const Snapshot& before, const Snapshot& after);

}  // namespace harness
