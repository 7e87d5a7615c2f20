#include "pe.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace harness {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t PeImage::FileOffset(DWORD rva) const {
    auto sections = At<WORD>(bytes, nt + 6);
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
    for (size_t at = FileOffset(rva); at && at < bytes.size() && bytes[at]; ++at) {
        s.push_back(bytes[at]);
    }
    return s;
}

PeImage ReadPe(const std::string& path) {
    PeImage image;
    image.bytes = ReadBytes(path);
    image.nt = At<DWORD>(image.bytes, 0x3c);
    image.valid = image.bytes.size() > image.nt + 24 &&
                  At<DWORD>(image.bytes, image.nt) == IMAGE_NT_SIGNATURE;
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
    for (size_t d = image.FileOffset(rva); d && At<DWORD>(b, d + 12); d += 20) {
        std::set<std::string> functions;
        DWORD thunks = At<DWORD>(b, d) ? At<DWORD>(b, d) : At<DWORD>(b, d + 16);
        size_t width = image.pe32plus ? 8 : 4;
        for (size_t t = image.FileOffset(thunks);; t += width) {
            unsigned long long entry =
                image.pe32plus ? At<unsigned long long>(b, t) : At<DWORD>(b, t);
            if (!entry) {
                break;
            }
            unsigned long long ordinalFlag = image.pe32plus ? 1ull << 63 : 1ull << 31;
            if (!(entry & ordinalFlag)) {
                functions.insert(image.String(static_cast<DWORD>(entry) + 2));
            }
        }
        out.emplace_back(Lower(image.String(At<DWORD>(b, d + 12))), functions);
    }
    return out;
}

std::vector<DWORD> Icon32(const std::string& ico) {
    std::vector<DWORD> pixels;
    for (WORD i = 0; i < At<WORD>(ico, 4); ++i) {
        size_t entry = 6 + 16 * static_cast<size_t>(i);
        if (At<BYTE>(ico, entry) != 32 || At<WORD>(ico, entry + 6) != 32) {
            continue;
        }
        size_t image = At<DWORD>(ico, entry + 12);
        size_t bits = image + At<DWORD>(ico, image);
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
        sizes.push_back(side == 0 ? 256 : side);
    }
    return sizes;
}

}  // namespace harness
