// What korvel.exe is made of: which platform functions the shell calls, which
// DLLs the program loads, and what its executable carries.
//
// Usage: korvel_image_tests <shell object file> <korvel.exe>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::string gObjectPath;
std::string gExePath;

std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T At(const std::vector<unsigned char>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size()) {
        std::memcpy(&value, &bytes[offset], sizeof value);
    }
    return value;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The platform functions an object file imports: its undefined __imp_
// symbols, without the i686 decorations (_Name@16).
std::set<std::string> ObjectImports(const std::vector<unsigned char>& obj) {
    std::set<std::string> names;
    auto symbols = At<DWORD>(obj, 8);
    auto count = At<DWORD>(obj, 12);
    size_t strings = symbols + count * 18;
    for (DWORD i = 0; i < count; ++i) {
        size_t at = symbols + i * 18;
        std::string name;
        if (At<DWORD>(obj, at) == 0) {
            size_t offset = strings + At<DWORD>(obj, at + 4);
            while (offset < obj.size() && obj[offset]) {
                name.push_back(static_cast<char>(obj[offset++]));
            }
        } else {
            name.assign(reinterpret_cast<const char*>(&obj[at]),
                        strnlen(reinterpret_cast<const char*>(&obj[at]), 8));
        }
        auto section = At<SHORT>(obj, at + 12);
        unsigned char storage = obj[at + 16];
        if (section == 0 && storage == IMAGE_SYM_CLASS_EXTERNAL) {
            for (const char* prefix : {"__imp__", "__imp_"}) {
                if (name.rfind(prefix, 0) == 0) {
                    name = name.substr(std::strlen(prefix));
                    name = name.substr(0, name.find('@'));
                    names.insert(name);
                    break;
                }
            }
        }
        i += obj[at + 17];  // auxiliary records
    }
    return names;
}

struct Image {
    std::vector<unsigned char> bytes;
    size_t nt = 0;
    bool pe32plus = false;

    size_t DataDirectory(int index) const {
        return nt + 24 + (pe32plus ? 112 : 96) + static_cast<size_t>(index) * 8;
    }

    size_t FileOffset(DWORD rva) const {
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

    std::string String(DWORD rva) const {
        std::string s;
        for (size_t at = FileOffset(rva); at && at < bytes.size() && bytes[at]; ++at) {
            s.push_back(static_cast<char>(bytes[at]));
        }
        return s;
    }
};

Image LoadImage(const std::string& path) {
    Image image;
    image.bytes = ReadAll(path);
    image.nt = At<DWORD>(image.bytes, 0x3c);
    image.pe32plus = At<WORD>(image.bytes, image.nt + 24) == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    return image;
}

// DLL name (lower case) -> functions imported by name.
std::vector<std::pair<std::string, std::set<std::string>>> ImageImports(const Image& image) {
    std::vector<std::pair<std::string, std::set<std::string>>> out;
    DWORD rva = At<DWORD>(image.bytes, image.DataDirectory(IMAGE_DIRECTORY_ENTRY_IMPORT));
    for (size_t d = image.FileOffset(rva); d && At<DWORD>(image.bytes, d + 12); d += 20) {
        std::set<std::string> functions;
        DWORD thunks =
            At<DWORD>(image.bytes, d) ? At<DWORD>(image.bytes, d) : At<DWORD>(image.bytes, d + 16);
        size_t width = image.pe32plus ? 8 : 4;
        for (size_t t = image.FileOffset(thunks);; t += width) {
            unsigned long long entry =
                image.pe32plus ? At<unsigned long long>(image.bytes, t) : At<DWORD>(image.bytes, t);
            if (!entry) {
                break;
            }
            unsigned long long ordinalFlag = image.pe32plus ? 1ull << 63 : 1ull << 31;
            if (!(entry & ordinalFlag)) {
                functions.insert(image.String(static_cast<DWORD>(entry) + 2));
            }
        }
        out.emplace_back(Lower(image.String(At<DWORD>(image.bytes, d + 12))), functions);
    }
    return out;
}

const std::set<std::string> kShellImports = {
    // windowing, menus, dialogs
    "AppendMenuA",
    "BeginPaint",
    "CreateMenu",
    "CreatePopupMenu",
    "CreateWindowExA",
    "DefWindowProcA",
    "DispatchMessageA",
    "EndPaint",
    "GetMessageA",
    "LoadCursorA",
    "LoadIconA",
    "LoadImageA",
    "MessageBoxA",
    "PostQuitMessage",
    "RegisterClassExA",
    "SendMessageA",
    "SetMenu",
    "ShowWindow",
    "TranslateMessage",
    // graphics, common dialogs
    "TextOutA",
    "GetOpenFileNameA",
    // files: open the image, and let go of the previous one
    "CreateFileA",
    "CloseHandle",
};

TEST(Image, ShellCallsExactlyItsPlatformOperations) {
    std::vector<unsigned char> obj = ReadAll(gObjectPath);
    ASSERT_GT(obj.size(), 20u) << gObjectPath;
    EXPECT_EQ(ObjectImports(obj), kShellImports);
}

TEST(Image, ProgramImportsOnlySystemDllsAndNoWideWindowingCalls) {
    Image image = LoadImage(gExePath);
    ASSERT_EQ(At<DWORD>(image.bytes, image.nt), IMAGE_NT_SIGNATURE);
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "comdlg32.dll",
                                          "msvcrt.dll"};
    std::set<std::string> windowing;
    for (const auto& [dll, functions] : ImageImports(image)) {
        EXPECT_TRUE(system.count(dll)) << "imports " << dll;
        if (dll == "user32.dll" || dll == "gdi32.dll" || dll == "comdlg32.dll") {
            windowing.insert(functions.begin(), functions.end());
        }
    }
    // comdlg32 is loaded on first use, so it is not in the start-up import table.
    std::set<std::string> expected = kShellImports;
    expected.erase("CreateFileA");
    expected.erase("CloseHandle");
    expected.erase("GetOpenFileNameA");
    EXPECT_EQ(windowing, expected) << "nothing else, and no W function";
}

TEST(Image, ProgramIsAGuiExecutableWithNoResources) {
    Image image = LoadImage(gExePath);
    ASSERT_EQ(At<DWORD>(image.bytes, image.nt), IMAGE_NT_SIGNATURE);
    EXPECT_EQ(At<WORD>(image.bytes, image.nt + 24 + 68), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    size_t resources = image.DataDirectory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    EXPECT_EQ(At<DWORD>(image.bytes, resources), 0u) << "no icon, manifest or version record";
    EXPECT_EQ(At<DWORD>(image.bytes, resources + 4), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <shell object> <korvel.exe>\n", argv[0]);
        return 2;
    }
    gObjectPath = argv[1];
    gExePath = argv[2];
    return RUN_ALL_TESTS();
}
