// Reading the files the build and the release make, as bytes: executables
// (their headers, sections and import tables) and icon files.
#pragma once

#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// The whole file, or nothing.
std::string ReadBytes(const std::string& path);

// A little-endian value at `offset`, or 0 beyond the end.
template <typename T>
T At(const std::string& bytes, size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size()) {
        std::memcpy(&value, &bytes[offset], sizeof value);
    }
    return value;
}

// A PE executable, read whole.
struct PeImage {
    std::string bytes;
    bool valid = false;  // a PE signature where the DOS header points
    size_t nt = 0;       // offset of the signature
    bool pe32plus = false;

    WORD Machine() const { return At<WORD>(bytes, nt + 4); }
    DWORD TimeStamp() const { return At<DWORD>(bytes, nt + 8); }
    WORD Characteristics() const { return At<WORD>(bytes, nt + 22); }
    // Offset of a field of the optional header, which starts at nt + 24.
    size_t Optional(size_t field) const { return nt + 24 + field; }
    // The oldest Windows the image names, "major.minor", and the oldest
    // version of its subsystem.
    std::string OsVersion() const { return Version(40); }
    std::string SubsystemVersion() const { return Version(48); }
    WORD Subsystem() const { return At<WORD>(bytes, Optional(68)); }
    WORD DllCharacteristics() const { return At<WORD>(bytes, Optional(70)); }
    unsigned long long StackReserve() const {
        return pe32plus ? At<unsigned long long>(bytes, Optional(72))
                        : At<DWORD>(bytes, Optional(72));
    }
    size_t DataDirectory(int index) const {
        return Optional(pe32plus ? 112 : 96) + static_cast<size_t>(index) * 8;
    }
    std::string Version(size_t field) const {
        return std::to_string(At<WORD>(bytes, Optional(field))) + "." +
               std::to_string(At<WORD>(bytes, Optional(field + 2)));
    }
    // The file offset of a relative virtual address, or 0 outside every section.
    size_t FileOffset(DWORD rva) const;
    // The zero-terminated string at a relative virtual address.
    std::string String(DWORD rva) const;
};

PeImage ReadPe(const std::string& path);

// A section as the image maps it: its name, its span in memory and its flags
// (IMAGE_SCN_MEM_WRITE and the like).
struct Section {
    std::string name;
    DWORD rva;
    DWORD size;
    DWORD characteristics;
};
std::vector<Section> Sections(const PeImage& image);
// The section that holds a relative virtual address, or none.
const Section* SectionAt(const std::vector<Section>& sections, DWORD rva);

// What a program's image lacks of the protections that the platform's own
// linker gives a program by default, one line each; empty if it has them all.
std::string MissingProtections(const PeImage& image);

// The DLLs the import table names (lower case), each with the functions
// imported from it by name.
std::vector<std::pair<std::string, std::set<std::string>>> Imports(const PeImage& image);

// The DLLs that the delay-import table names (lower case).
std::vector<std::string> DelayImports(const PeImage& image);

// A place in the image that is written after load, by the program's runtime
// or by the loader, not through the import address table (which the loader
// makes writable itself while it fills it).
struct WrittenSlot {
    std::string what;
    DWORD rva;
};
// The delay-import address table's slots and module handles, the TLS index,
// the security cookie: whichever the image has. Not the targets of the mingw
// runtime's pseudo-relocations, which it makes writable itself while it
// writes them.
std::vector<WrittenSlot> WrittenSlots(const PeImage& image);

// One line for each written slot that lies outside every writable section,
// naming the slot and the section; empty if there is none.
std::string SlotsOutsideWritableSections(const PeImage& image);

// The 32 by 32 image of an icon file, top row first, as BGRA; empty if it has
// no 32-bit one of that size.
std::vector<DWORD> Icon32(const std::string& ico);
// The side of each image an icon file holds, in file order.
std::vector<int> IconSizes(const std::string& ico);

}  // namespace harness
