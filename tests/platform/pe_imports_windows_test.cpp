// The import table of a PE image, read from bytes that may be anything: small
// images built here, each broken in one way, and this test program's own file.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/pe_imports.h"

namespace quorcap::platform {
namespace {

using Bytes = std::vector<std::byte>;

// Both write v's low bytes little-endian, as PE fields are stored; put16 keeps only the low two.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 2; ++i) b[at + i] = static_cast<std::byte>(v >> (8 * i));
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::byte>(v >> (8 * i));
}

// The shape of a small image: one section, its file bytes at 0x200, mapped at 0x1000.
struct Shape {
    // Picks the optional header's size and magic: 0x20B and 240 bytes for PE32+, 0x10B and 224 for
    // PE32.
    bool pe32plus = true;
    // In descriptor order, which is also the order the expected names come back in.
    std::vector<std::string> imports{"helper.dll", "KERNEL32.dll"};
    // Written as the number of data directories; the import directory is entry 1, so a count of 1
    // leaves it out.
    std::uint32_t directory_count = 16;
    std::optional<std::uint32_t> import_rva;  // unset: the section's start
    // The section's file offset. The descriptors are always written at 0x200, so moving this away
    // makes the reader look for the table where the file has no bytes.
    std::uint32_t raw_offset = 0x200;
    // The all-zero descriptor that ends the table.
    bool closing_entry = true;
    bool name_terminated = true;
};

constexpr std::size_t kHeader = 0x40;
constexpr std::uint32_t kSectionRva = 0x1000;

Bytes build(const Shape& shape) {
    // Each is the fixed part plus 16 directories of 8 bytes: 112 + 128 = 240, and 96 + 128 = 224.
    const std::uint32_t optional_size = shape.pe32plus ? 240 : 224;
    Bytes b(0x400);
    put16(b, 0, 0x5A4D);
    put32(b, 0x3C, kHeader);
    put32(b, kHeader, 0x00004550);
    const std::size_t coff = kHeader + 4;
    put16(b, coff, 0x8664);
    put16(b, coff + 2, 1);
    put16(b, coff + 16, optional_size);
    // The optional header starts at 0x40 + 4 + 20 = 0x58. Its directories begin 112 (PE32+) or 96
    // (PE32) bytes in, and the directory count sits in the 4 bytes just before them.
    const std::size_t optional = coff + 20;
    put16(b, optional, shape.pe32plus ? 0x20B : 0x10B);
    const std::size_t directories = optional + (shape.pe32plus ? 112 : 96);
    put32(b, directories - 4, shape.directory_count);
    put32(b, directories + 8, shape.import_rva.value_or(kSectionRva));
    // 20 bytes for each descriptor plus the closing one: 60 for the two default imports.
    put32(b, directories + 12, 20 * static_cast<std::uint32_t>(shape.imports.size() + 1));
    // The single section header follows the optional header. Its virtual size is at +8, its
    // address at +12, its raw size at +16 and its file offset at +20.
    const std::size_t section = optional + optional_size;
    put32(b, section + 8, 0x200);
    put32(b, section + 12, kSectionRva);
    put32(b, section + 16, 0x200);
    put32(b, section + 20, shape.raw_offset);

    const std::size_t entries = shape.imports.size() + (shape.closing_entry ? 1 : 0);
    // Names start right after the descriptors: with two imports and the closing entry, at RVA
    // 0x103C, which is file offset 0x23C.
    std::uint32_t name_rva = kSectionRva + 20 * static_cast<std::uint32_t>(entries);
    for (std::size_t i = 0; i < shape.imports.size(); ++i) {
        const std::size_t at = 0x200 + 20 * i;
        // Each descriptor's lookup table is at +0, its name at +12 and its address table at +16.
        put32(b, at, kSectionRva);  // lookup table: any non-zero address
        put32(b, at + 12, name_rva);
        put32(b, at + 16, kSectionRva);
        const std::string& name = shape.imports[i];
        // The buffer starts zero-filled, so the byte after each name is already its terminator.
        for (std::size_t c = 0; c < name.size(); ++c) b[0x200 + (name_rva - kSectionRva) + c] = std::byte(name[c]);
        name_rva += static_cast<std::uint32_t>(name.size()) + 1;
    }
    if (!shape.closing_entry) {
        // The rest of the section filled with entries that never end the table.
        for (std::size_t at = 0x200 + 20 * shape.imports.size(); at + 20 <= 0x400; at += 20) {
            // Non-zero fields keep every filler from reading as a closing entry, and the loop
            // stops at 0x400, so the table runs off the section's end.
            put32(b, at, 1);
            // RVA 0x11F0 is file offset 0x3F0, inside the buffer, so each filler's name is
            // readable.
            put32(b, at + 12, kSectionRva + 0x1F0);
            put32(b, at + 16, 1);
        }
    }
    if (!shape.name_terminated) {
        // With the default names, the names end at offset 0x254. Resizing to 0x253 keeps the last
        // name's final letter and drops its zero.
        b.resize(0x200 + (name_rva - kSectionRva) - 1);  // cut before the last name's terminator
    }
    return b;
}

template <typename Change>
Bytes build_with(Change change) {
    Shape shape;
    change(shape);
    return build(shape);
}

using Names = std::vector<std::string>;

struct ImportCase {
    const char* name;
    Bytes image;
    // nullopt means the image must be refused; an empty list means a readable image with no
    // imports.
    std::optional<Names> expected;
};

// A copy of b with one 32-bit field replaced; b itself is taken by value.
Bytes with(Bytes b, std::size_t at, std::uint32_t v) {
    put32(b, at, v);
    return b;
}

// Several cases write raw fields. At 0x3C, 0x3FE leaves fewer than 4 bytes for the signature, and
// 0xFFFFFFFF is far past any file. kHeader + 24 is the optional header's magic, replaced by 0x107.
// kHeader + 4 writes the machine and the section count together: the count becomes 0xFFFF, more
// headers than the file holds. An import RVA of 0xFFFFFFF0 plus the table's size passes 2^32.
std::vector<ImportCase> cases() {
    const Bytes good = build(Shape{});
    return {
        {"pe32plus", good, Names{"helper.dll", "KERNEL32.dll"}},
        {"pe32", build_with([](Shape& s) { s.pe32plus = false; }), Names{"helper.dll", "KERNEL32.dll"}},
        {"no_imports", build_with([](Shape& s) { s.imports = {}; }), Names{}},
        {"no_import_directory", build_with([](Shape& s) { s.import_rva = 0; }), Names{}},
        {"too_few_directories", build_with([](Shape& s) { s.directory_count = 1; }), Names{}},
        {"empty_file", Bytes{}, std::nullopt},
        {"not_mz", with(good, 0, 0x00005A4E), std::nullopt},
        {"pe_header_past_the_end", with(good, 0x3C, 0x3FE), std::nullopt},
        {"pe_header_far_past_the_end", with(good, 0x3C, 0xFFFFFFFF), std::nullopt},
        {"no_pe_signature", with(good, kHeader, 0x00004551), std::nullopt},
        {"unknown_optional_header", with(good, kHeader + 24, 0x0107), std::nullopt},
        {"import_table_outside_every_section", build_with([](Shape& s) { s.import_rva = 0x9000; }), std::nullopt},
        {"import_table_at_the_top_of_the_address_space", build_with([](Shape& s) { s.import_rva = 0xFFFFFFF0; }), std::nullopt},
        {"section_bytes_past_the_end", build_with([](Shape& s) { s.raw_offset = 0x10000; }), std::nullopt},
        {"table_without_closing_entry", build_with([](Shape& s) { s.closing_entry = false; }), std::nullopt},
        {"name_without_terminator", build_with([](Shape& s) { s.name_terminated = false; }), std::nullopt},
        {"too_many_sections", with(good, kHeader + 4, 0x8664 | (0xFFFFu << 16)), std::nullopt},
    };
}

class PeImports : public ::testing::TestWithParam<ImportCase> {};

TEST_P(PeImports, ListsTheNamesOrRefusesTheImage) {
    EXPECT_EQ(pe_imported_dlls(GetParam().image), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Images, PeImports, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

// Any prefix of a good image is read without going past its end.
TEST(PeImportsTruncated, EveryPrefixIsReadSafely) {
    const Bytes good = build(Shape{});
    // Every size from 0 to 0x3FF. A prefix may be refused or read, but a read one can hold at most
    // the two names.
    for (std::size_t size = 0; size < good.size(); ++size) {
        const Bytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        const auto names = pe_imported_dlls(prefix);
        if (names) {
            EXPECT_LE(names->size(), 2u) << size;
        }
    }
}

// A real image from the MinGW linker: this test program imports KERNEL32.dll.
TEST(PeImportsOfABuiltImage, ThisProgramImportsKernel32) {
    wchar_t path[MAX_PATH] = {};
    // Passing nullptr gives the file of the running program.
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Bytes bytes(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) bytes[i] = static_cast<std::byte>(raw[i]);
    const auto names = pe_imported_dlls(bytes);
    ASSERT_TRUE(names.has_value());
    bool kernel32 = false;
    // Compared without case, since the linker may spell the name in any case.
    for (const auto& name : *names) kernel32 = kernel32 || _stricmp(name.c_str(), "kernel32.dll") == 0;
    EXPECT_TRUE(kernel32);
}

// A station's DLLs for the dependency walk: where each name is, and what each
// one beside the card library imports.
struct DllFolder {
    // DLLs in the card library's folder, each mapped to the names it imports.
    std::map<std::string, std::vector<std::string>> beside;  // name -> its imports
    // Only these two are found as system DLLs; any other name not in beside is nowhere.
    std::set<std::string> system{"KERNEL32.dll", "msvcrt.dll"};
};

struct WalkCase {
    const char* name;
    std::vector<std::string> imports;  // the card library's
    DllFolder folder;
    // Each missing DLL with the DLL that imports it; an empty importer means the card library's
    // own import.
    std::vector<MissingDll> missing;
};

class DependencyWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(DependencyWalk, NamesEveryMissingDllAndWhoNeedsIt) {
    const WalkCase& c = GetParam();
    // place matches exact spelling. For a_cycle_ends to expect nothing for A.DLL, the walk must
    // match it to a.dll without case.
    const auto place = [&](const std::string& name) {
        if (c.folder.system.contains(name)) return DllPlace::system;
        return c.folder.beside.contains(name) ? DllPlace::beside : DllPlace::nowhere;
    };
    const auto imports_of = [&](const std::string& name) -> std::optional<std::vector<std::string>> {
        // at() throws for a name not in beside, so the walk may read imports only for DLLs placed
        // beside.
        return c.folder.beside.at(name);
    };
    EXPECT_EQ(missing_dlls(c.imports, place, imports_of), c.missing);
}

// Imports are read three levels down. In at_the_depth_named, d3's gone.dll is named; in
// below_the_depth_not_read, d4's imports are never read. Names differing only in case count once,
// keeping the first importer. api-ms-win and ext-ms-win names are not looked up as files.
INSTANTIATE_TEST_SUITE_P(
    Stations, DependencyWalk,
    ::testing::Values(
        WalkCase{"all_found", {"drv1.dll", "KERNEL32.dll"}, {{{"drv1.dll", {"msvcrt.dll"}}}}, {}},
        WalkCase{"own_import_missing", {"drv1.dll", "KERNEL32.dll"}, {}, {{"drv1.dll", ""}}},
        WalkCase{"second_level_missing", {"drv1.dll"}, {{{"drv1.dll", {"drv2.dll", "KERNEL32.dll"}}}},
                 {{"drv2.dll", "drv1.dll"}}},
        WalkCase{"third_level_missing",
                 {"drv1.dll"},
                 {{{"drv1.dll", {"drv2.dll"}}, {"drv2.dll", {"drv3.dll"}}}},
                 {{"drv3.dll", "drv2.dll"}}},
        WalkCase{"below_the_depth_not_read",
                 {"d1.dll"},
                 {{{"d1.dll", {"d2.dll"}}, {"d2.dll", {"d3.dll"}}, {"d3.dll", {"d4.dll"}}, {"d4.dll", {"d5.dll"}}}},
                 {}},
        WalkCase{"at_the_depth_named",
                 {"d1.dll"},
                 {{{"d1.dll", {"d2.dll"}}, {"d2.dll", {"d3.dll"}}, {"d3.dll", {"gone.dll"}}}},
                 {{"gone.dll", "d3.dll"}}},
        WalkCase{"a_cycle_ends", {"a.dll"}, {{{"a.dll", {"b.dll"}}, {"b.dll", {"A.DLL", "gone.dll"}}}},
                 {{"gone.dll", "b.dll"}}},
        WalkCase{"one_missing_dll_named_once", {"a.dll", "b.dll"}, {{{"a.dll", {"gone.dll"}}, {"b.dll", {"GONE.dll"}}}},
                 {{"gone.dll", "a.dll"}}},
        WalkCase{"api_sets_are_no_files", {"api-ms-win-crt-runtime-l1-1-0.dll", "drv1.dll"},
                 {{{"drv1.dll", {"ext-ms-win-foo-l1-1-0.dll"}}}}, {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorcap::platform
