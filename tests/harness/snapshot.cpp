/*
 * Walks a folder tree into a map keyed by path below its top, then compares two such maps entry by
 * entry. Only size, last write time and kind are kept, so a rewrite that leaves all three alike
 * goes unseen.
 */
#include "snapshot.h"

#include <windows.h>

#include <sstream>

namespace harness {

namespace {

// Widened before the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 0 give
// 4294967296.
uint64_t Join(DWORD high, DWORD low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

void Walk(const std::string& dir, const std::string& relative, Snapshot& out) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
    // A folder that is absent or cannot be listed adds nothing, so Take gives an empty map for it.
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..") {
            continue;
        }
        bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        Entry entry = {
            Join(data.nFileSizeHigh, data.nFileSizeLow),
            Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime), folder};
        // `relative` is empty at the top and ends in a backslash below it: b.txt in folder a gets
        // the key a\b.txt.
        out[relative + name] = entry;
        if (folder) {
            Walk(dir + "\\" + name, relative + name + "\\", out);
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
}

}  // namespace

Snapshot Take(const std::string& dir) {
    Snapshot out;
    Walk(dir, "", out);
    return out;
}

std::string Differences(const Snapshot& before, const Snapshot& after) {
    std::ostringstream out;
    for (const auto& [name, entry] : after) {
        auto it = before.find(name);
        if (it == before.end()) {
            out << "added " << name << "\n";
        } else if (!(it->second == entry)) {
            out << "changed " << name << "\n";
        }
    }
    for (const auto& [name, entry] : before) {
        if (after.find(name) == after.end()) {
            out << "removed " << name << "\n";
        }
    }
    return out.str();
}

}  // namespace harness
