/*
 * Parses executables and icon files straight from their bytes, without loading them into Windows.
 * ReadPe fills a PeImage, which the image queries then only read, turning relative virtual
 * addresses into file offsets through FileOffset. Reads through At give 0 past the end of the
 * data, and that zero also ends the walks over zero-terminated tables in a truncated file.
 * Delay-import descriptors are found by scanning sections, and WrittenSlots joins them with the
 * TLS index and the cookie for SlotsOutsideWritableSections to check against the section flags.
 * The icon functions stand apart and take the bytes of an .ico file.
 */
#include "pe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace harness {

std::string ReadBytes(const std::string& path) {
    // Binary mode keeps line ends as they are; text mode would shift the offsets that everything
    // else relies on.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds the section whose virtual range holds the address and moves it to that section's file
// data. With a section at 0x1000 whose data starts at 0x400, 0x1010 becomes 0x410. Callers treat 0
// as not found.
size_t PeImage::FileOffset(DWORD rva) const {
    auto sections = At<WORD>(bytes, nt + 6);
    // The section table follows the optional header, whose length varies and is stored at nt + 20.
    size_t table = nt + 24 + At<WORD>(bytes, nt + 20);
    for (WORD i = 0; i < sections; ++i) {
        size_t s = table + i * 40u;
        auto va = At<DWORD>(bytes, s + 12);
        auto size = At<DWORD>(bytes, s + 8);
        if (rva >= va && rva < va + size) {
            return At<DWORD>(bytes, s + 20) + (rva - va);
        }
    }
    return 0;
}

std::string PeImage::String(DWORD rva) const {
    std::string s;
    // An address outside every section gives offset 0 and so an empty string. A string with no
    // terminator ends with the file.
    for (size_t at = FileOffset(rva); at && at < bytes.size() && bytes[at]; ++at) {
        s.push_back(bytes[at]);
    }
    return s;
}

PeImage ReadPe(const std::string& path) {
    PeImage image;
    image.bytes = ReadBytes(path);
    image.nt = At<DWORD>(image.bytes, 0x3c);
    // 24 bytes are the signature and the file header after it. An empty file has nt 0 and fails
    // the size test.
    image.valid = image.bytes.size() > image.nt + 24 &&
                  At<DWORD>(image.bytes, image.nt) == IMAGE_NT_SIGNATURE;
    // Set even if the image is not valid. The functions below do not look at `valid`, so a caller
    // has to.
    image.pe32plus = At<WORD>(image.bytes, image.Optional(0)) == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    return image;
}

std::string MissingProtections(const PeImage& image) {
    std::string missing;
    auto expect = [&](bool present, const char* what) {
        missing += present ? "" : std::string(what) + "\n";
    };
    WORD flags = image.DllCharacteristics();
    expect(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "a base address the loader may move");
    // Without them a movable image is loaded at its fixed base after all.
    size_t relocations = image.DataDirectory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    // The flag alone is not enough: the directory must also point into a section and have a size
    // above zero.
    expect(!(image.Characteristics() & IMAGE_FILE_RELOCS_STRIPPED) &&
               image.FileOffset(At<DWORD>(image.bytes, relocations)) != 0 &&
               At<DWORD>(image.bytes, relocations + 4) > 0,
           "the relocations to move it");
    expect(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "no code run from data");
    expect(flags & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE, "terminal-server awareness");
    if (image.pe32plus) {
        // Randomised across the whole 64-bit space, which needs addresses above 2 GiB.
        expect(flags & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "a high-entropy base address");
        expect(image.Characteristics() & IMAGE_FILE_LARGE_ADDRESS_AWARE, "addresses above 2 GiB");
    }
    return missing;
}

namespace {

// The cast to unsigned char matters, as tolower is undefined for negative values.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::vector<std::pair<std::string, std::set<std::string>>> Imports(const PeImage& image) {
    std::vector<std::pair<std::string, std::set<std::string>>> out;
    const std::string& b = image.bytes;
    DWORD rva = At<DWORD>(b, image.DataDirectory(IMAGE_DIRECTORY_ENTRY_IMPORT));
    // Descriptors are 20 bytes long, and one with no name address at offset 12 ends the table.
    // Without an import directory the offset is 0 and the list stays empty.
    for (size_t d = image.FileOffset(rva); d && At<DWORD>(b, d + 12); d += 20) {
        std::set<std::string> functions;
        // The lookup table is preferred; where a linker left it out, the address table holds the
        // same entries on disk.
        DWORD thunks = At<DWORD>(b, d) ? At<DWORD>(b, d) : At<DWORD>(b, d + 16);
        size_t width = image.pe32plus ? 8 : 4;
        for (size_t t = image.FileOffset(thunks);; t += width) {
            unsigned long long entry =
                image.pe32plus ? At<unsigned long long>(b, t) : At<DWORD>(b, t);
            if (!entry) {
                break;
            }
            unsigned long long ordinalFlag = image.pe32plus ? 1ull << 63 : 1ull << 31;
            // The top bit marks an import by ordinal, which has no name to record. Its DLL is
            // still listed, perhaps with an empty set.
            if (!(entry & ordinalFlag)) {
                // A two-byte hint comes before the name, so entry 0x2050 has its name at 0x2052.
                functions.insert(image.String(static_cast<DWORD>(entry) + 2));
            }
        }
        out.emplace_back(Lower(image.String(At<DWORD>(b, d + 12))), functions);
    }
    return out;
}

std::vector<Section> Sections(const PeImage& image) {
    std::vector<Section> out;
    const std::string& b = image.bytes;
    size_t table = image.nt + 24 + At<WORD>(b, image.nt + 20);
    for (WORD i = 0; i < At<WORD>(b, image.nt + 6); ++i) {
        size_t s = table + i * 40u;
        // In memory a section spans the larger of its two sizes.
        DWORD size = std::max(At<DWORD>(b, s + 8), At<DWORD>(b, s + 16));
        // A name of eight characters fills its field and has no terminator, hence the bounded
        // length.
        out.push_back({std::string(&b[s], strnlen(&b[s], 8)), At<DWORD>(b, s + 12), size,
                       At<DWORD>(b, s + 36)});
    }
    return out;
}

namespace {

// The 64-bit header has no field for the base of data, so its wider image base starts four bytes
// earlier.
unsigned long long ImageBase(const PeImage& image) {
    return image.pe32plus ? At<unsigned long long>(image.bytes, image.Optional(24))
                          : At<DWORD>(image.bytes, image.Optional(28));
}

// A pointer-sized value at a relative virtual address.
unsigned long long PointerAt(const PeImage& image, DWORD rva) {
    size_t at = image.FileOffset(rva);
    // Offset 0 must not be read: the bytes of the DOS header would pass for a pointer.
    if (!at) {
        return 0;
    }
    return image.pe32plus ? At<unsigned long long>(image.bytes, at) : At<DWORD>(image.bytes, at);
}

// An address in the image as a relative one.
DWORD Relative(const PeImage& image, unsigned long long va) {
    // Zero stays zero because callers take it as absent. With a base of 0x140000000, 0x140003010
    // becomes 0x3010.
    return va ? static_cast<DWORD>(va - ImageBase(image)) : 0;
}

// Each delay-import descriptor, as relative addresses: its DLL's name, its
// module handle slot, address table and name table.
struct DelayDescriptor {
    DWORD name;
    DWORD handle;
    DWORD slots;
    // Runs in step with the address table: name i belongs to slot i.
    DWORD names;
};

// An empty string fails too, which rejects names at addresses that lie in no section.
bool Printable(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return c > ' ' && c < 0x7f; });
}

// The descriptor at file offset `at`, if it is one: the first linkers wrote
// addresses, bit 0 of the attributes says they are relative; its name is a
// DLL's, its slots lie in the image and its names are names.
bool DescriptorAt(const PeImage& image, size_t at, DelayDescriptor& out) {
    const std::string& b = image.bytes;
    DWORD attributes = At<DWORD>(b, at);
    // A cheap first test that rejects nearly all other data. Zeros pass it, but then fail on their
    // empty name.
    if (attributes > 1) {
        return false;
    }
    auto field = [&](size_t offset) {
        DWORD value = At<DWORD>(b, at + offset);
        return attributes ? value : Relative(image, value);
    };
    out = {field(4), field(8), field(12), field(16)};
    std::string name = image.String(out.name);
    // Five characters are the least a DLL name can have, as in "a.dll". The length is tested
    // before substr, since size() - 4 would wrap for a shorter name.
    if (!Printable(name) || name.size() < 5 || Lower(name.substr(name.size() - 4)) != ".dll" ||
        !image.FileOffset(out.handle) || !image.FileOffset(out.slots)) {
        return false;
    }
    unsigned long long first = PointerAt(image, out.names);
    unsigned long long ordinalFlag = image.pe32plus ? 1ull << 63 : 1ull << 31;
    // One entry is enough to judge by: an ordinal, or the address of a hint and a readable name.
    // An empty name table is rejected.
    return first != 0 && (first & ordinalFlag ||
                          Printable(image.String(attributes ? static_cast<DWORD>(first) + 2
                                                            : Relative(image, first) + 2)));
}

// ld leaves the delay-import directory empty for the descriptors that
// dlltool's delay-load libraries bring, so they are looked for in every
// section that stays loaded, as the loader helper's code finds them.
std::vector<DelayDescriptor> DelayDescriptors(const PeImage& image) {
    std::vector<DelayDescriptor> out;
    for (const Section& section : Sections(image)) {
        if (section.characteristics & IMAGE_SCN_MEM_DISCARDABLE) {
            continue;
        }
        // A section with no data in the file has 0 here, and the loop below then skips it.
        size_t start = image.FileOffset(section.rva);
        // The size in memory may exceed what the file holds, so the end is cut to the file's.
        size_t end = start + std::min<size_t>(section.size, image.bytes.size() - start);
        DelayDescriptor d;
        for (size_t at = start; start && at + 32 <= end; at += 4) {
            if (DescriptorAt(image, at, d)) {
                out.push_back(d);
                // With the loop's own 4 this steps over the whole 32-byte descriptor, so that its
                // inner fields are not tried as another.
                at += 28;
            }
        }
    }
    return out;
}

}  // namespace

// Keeps the order of the scan, and names a DLL twice if two descriptors do.
std::vector<std::string> DelayImports(const PeImage& image) {
    std::vector<std::string> out;
    for (const DelayDescriptor& d : DelayDescriptors(image)) {
        out.push_back(Lower(image.String(d.name)));
    }
    return out;
}

std::vector<WrittenSlot> WrittenSlots(const PeImage& image) {
    std::vector<WrittenSlot> out;
    const std::string& b = image.bytes;
    DWORD width = image.pe32plus ? 8 : 4;
    unsigned long long ordinalFlag = image.pe32plus ? 1ull << 63 : 1ull << 31;
    for (const DelayDescriptor& d : DelayDescriptors(image)) {
        std::string dll = image.String(d.name);
        out.push_back({"the module handle of delay-loaded " + dll, d.handle});
        for (DWORD i = 0;; ++i) {
            // Both tables use the pointer size as their stride: in a 64-bit image with slots at
            // 0x5000, entry 2 fills 0x5010. An unmapped name table reads as zero and ends the
            // loop.
            unsigned long long entry = PointerAt(image, d.names + i * width);
            if (!entry) {
                break;
            }
            // An ordinal is the low 16 bits: 0x8000000c in a 32-bit image shows as "#12".
            std::string function = entry & ordinalFlag
                                       ? "#" + std::to_string(entry & 0xffff)
                                       : image.String(static_cast<DWORD>(entry) + 2);
            out.push_back(
                {"the delay-import slot of " + dll + "!" + function, d.slots + i * width});
        }
    }
    // The loader writes the index of the image's thread-local storage.
    DWORD tls = At<DWORD>(b, image.DataDirectory(IMAGE_DIRECTORY_ENTRY_TLS));
    if (tls) {
        // The third pointer of the TLS directory holds the index's address, an absolute one, so it
        // is made relative like the other slots.
        DWORD index = Relative(image, PointerAt(image, tls + 2 * width));
        if (index) {
            out.push_back({"the TLS index", index});
        }
    }
    // The runtime writes the security cookie at start-up.
    DWORD config = At<DWORD>(b, image.DataDirectory(IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG));
    DWORD cookieField = image.pe32plus ? 0x58 : 0x3c;
    // The structure begins with its own size, and a short one may end before the cookie field. It
    // must reach 0x60 bytes in a 64-bit image and 0x40 in a 32-bit one.
    if (config && At<DWORD>(b, image.FileOffset(config)) >= cookieField + width) {
        DWORD cookie = Relative(image, PointerAt(image, config + cookieField));
        if (cookie) {
            out.push_back({"the security cookie", cookie});
        }
    }
    return out;
}

// The result points into `sections`, which must outlive it. If ranges overlap, the last match
// wins.
const Section* SectionAt(const std::vector<Section>& sections, DWORD rva) {
    const Section* in = nullptr;
    for (const Section& s : sections) {
        if (rva >= s.rva && rva < s.rva + s.size) {
            in = &s;
        }
    }
    return in;
}

std::string SlotsOutsideWritableSections(const PeImage& image) {
    std::string out;
    // Kept in a local because SectionAt returns a pointer into it.
    std::vector<Section> sections = Sections(image);
    for (const WrittenSlot& slot : WrittenSlots(image)) {
        // Room enough for "0x", the eight digits of a 32-bit value and the terminator.
        char at[16];
        std::snprintf(at, sizeof at, "0x%lx", static_cast<unsigned long>(slot.rva));
        const Section* in = SectionAt(sections, slot.rva);
        if (!in) {
            out += slot.what + " at " + at + " lies in no section\n";
        } else if (!(in->characteristics & IMAGE_SCN_MEM_WRITE)) {
            out += slot.what + " at " + at + " lies in read-only section " + in->name + "\n";
        }
    }
    return out;
}

std::vector<DWORD> Icon32(const std::string& ico) {
    std::vector<DWORD> pixels;
    for (WORD i = 0; i < At<WORD>(ico, 4); ++i) {
        // The directory starts after a 6-byte header and has 16 bytes for each image.
        size_t entry = 6 + 16 * static_cast<size_t>(i);
        if (At<BYTE>(ico, entry) != 32 || At<WORD>(ico, entry + 6) != 32) {
            continue;
        }
        size_t image = At<DWORD>(ico, entry + 12);
        // The bitmap header starts with its own size, and at 32 bits no palette comes between it
        // and the pixels.
        size_t bits = image + At<DWORD>(ico, image);
        // The bitmap's own header must agree with the directory, and all 4096 bytes of pixels must
        // be there. Otherwise the result is empty, and later entries are not tried.
        if (At<DWORD>(ico, image + 4) != 32 || At<WORD>(ico, image + 14) != 32 ||
            bits + 32 * 32 * 4 > ico.size()) {
            break;
        }
        for (int y = 31; y >= 0; --y) {  // stored bottom-up
            for (int x = 0; x < 32; ++x) {
                pixels.push_back(At<DWORD>(ico, bits + static_cast<size_t>(y * 32 + x) * 4));
            }
        }
        break;
    }
    return pixels;
}

std::vector<int> IconSizes(const std::string& ico) {
    std::vector<int> sizes;
    for (WORD i = 0; i < At<WORD>(ico, 4); ++i) {
        int side = At<BYTE>(ico, 6 + 16 * static_cast<size_t>(i));
        // The width is a single byte, so 256 is stored as 0.
        sizes.push_back(side == 0 ? 256 : side);
    }
    return sizes;
}

}  // namespace harness
