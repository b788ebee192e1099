/*
 * Reads the DLL names from a PE image's import table and walks DLL dependencies breadth first.
 * pe_imported_dlls follows the MZ header to the PE signature, the COFF header and the optional
 * header, and then builds the section table. It maps each import descriptor's RVA to a file offset
 * through those sections and reads the DLL name stored there; any read that would fall outside the
 * bytes makes the whole result nullopt. missing_dlls classifies each name through caller-supplied
 * lookups, collects the names found nowhere, and descends only into DLLs found beside the library.
 */
#include "platform/windows/pe_imports.h"

#include <cstdint>
#include <set>

namespace quorcap::platform {
namespace {

// Little-endian reads that fail rather than run past the image.
class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
    std::optional<std::uint32_t> u16(std::uint64_t at) const { return read(at, 2); }
    std::optional<std::uint32_t> u32(std::uint64_t at) const { return read(at, 4); }
    std::size_t size() const { return bytes_.size(); }
    // Unchecked: callers must keep i below size().
    std::byte at(std::size_t i) const { return bytes_[i]; }

private:
    // Rejects the read when `at` is past the end or fewer than `width` bytes remain; the
    // subtraction runs only after `at <= size`, so it cannot wrap. Bytes are assembled from the
    // highest address down, so bytes 4D 5A read as 0x5A4D.
    std::optional<std::uint32_t> read(std::uint64_t at, int width) const {
        if (at > bytes_.size() || bytes_.size() - at < static_cast<std::uint64_t>(width)) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes_[at + i]);
        return value;
    }
    std::span<const std::byte> bytes_;
};

// Fields as read from a 40-byte section header: virtual size at +8, virtual address at +12, raw
// size at +16, raw offset at +20.
struct Section {
    std::uint32_t virtual_address;
    std::uint32_t virtual_size;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
};

constexpr std::uint32_t kMaxSections = 96;       // the loader's own limit
constexpr std::uint32_t kMaxImports = 4096;      // a guard against a table with no end
constexpr std::size_t kMaxNameLength = 260;

std::optional<std::uint64_t> file_offset(const std::vector<Section>& sections, std::uint32_t rva, std::size_t size) {
    for (const Section& s : sections) {
        // A section covers RVAs up to the larger of its two sizes, and the first section that
        // matches wins. For example, with virtual_address 0x1000, virtual_size 0x200, raw_size
        // 0x400 and raw_offset 0x600, RVA 0x1010 maps to offset 0x610.
        const std::uint64_t span = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
        if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
        const std::uint64_t into = rva - s.virtual_address;
        if (into >= s.raw_size) return std::nullopt;  // in memory only: zeros, never a name
        const std::uint64_t offset = std::uint64_t{s.raw_offset} + into;
        // Only the start of the range is checked here; each later read through Reader or name_at
        // stops at the end of the bytes.
        if (offset >= size) return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

std::optional<std::string> name_at(const Reader& image, std::uint64_t offset) {
    std::string name;
    for (std::uint64_t i = offset; i < image.size(); ++i) {
        const char c = static_cast<char>(image.at(static_cast<std::size_t>(i)));
        if (c == '\0') return name.empty() ? std::nullopt : std::optional<std::string>(name);
        // A byte below 0x20, or a name that has already reached 260 characters, makes the name
        // malformed rather than truncated; an empty name is refused as well.
        if (static_cast<unsigned char>(c) < 0x20 || name.size() == kMaxNameLength) return std::nullopt;
        name.push_back(c);
    }
    return std::nullopt;  // no terminator before the end of the file
}

}  // namespace

std::optional<std::vector<std::string>> pe_imported_dlls(std::span<const std::byte> bytes) {
    const Reader image(bytes);
    if (image.u16(0) != 0x5A4D) return std::nullopt;  // "MZ"
    const auto pe = image.u32(0x3C);
    // The 32-bit value at 0x3C gives the offset of the PE signature.
    if (!pe || image.u32(*pe) != 0x00004550) return std::nullopt;  // "PE\0\0"
    // The COFF header follows the 4-byte signature: the section count is at +2, the optional
    // header size at +16, and the optional header starts at +20.
    const std::uint64_t coff = std::uint64_t{*pe} + 4;
    const auto section_count = image.u16(coff + 2);
    const auto optional_size = image.u16(coff + 16);
    if (!section_count || !optional_size || *section_count > kMaxSections) return std::nullopt;
    const std::uint64_t optional = coff + 20;
    const auto magic = image.u16(optional);
    if (!magic) return std::nullopt;
    std::uint64_t directories = 0;
    // Data directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one; the 4
    // bytes just before them hold the directory count.
    if (*magic == 0x10B) directories = optional + 96;        // PE32
    else if (*magic == 0x20B) directories = optional + 112;  // PE32+
    else return std::nullopt;
    const auto directory_count = image.u32(directories - 4);
    if (!directory_count) return std::nullopt;
    // The import directory is entry 1 and must lie inside the optional header.
    if (*directory_count < 2 || directories + 16 > optional + *optional_size) return std::vector<std::string>{};
    const auto import_rva = image.u32(directories + 8);
    if (!import_rva) return std::nullopt;
    if (*import_rva == 0) return std::vector<std::string>{};

    std::vector<Section> sections;
    // The section table begins right after the optional header, at its declared size, not its
    // expected size.
    const std::uint64_t table = optional + *optional_size;
    for (std::uint32_t i = 0; i < *section_count; ++i) {
        const std::uint64_t at = table + std::uint64_t{i} * 40;
        const auto vsize = image.u32(at + 8), vaddr = image.u32(at + 12), rsize = image.u32(at + 16),
                   roffset = image.u32(at + 20);
        if (!vsize || !vaddr || !rsize || !roffset) return std::nullopt;
        sections.push_back({*vaddr, *vsize, *rsize, *roffset});
    }

    std::vector<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
        // Reaching kMaxImports descriptors without a closing entry makes the image malformed.
        if (i == kMaxImports) return std::nullopt;
        // Descriptors are 20 bytes each, with the lookup RVA at +0, the name RVA at +12 and the
        // thunk RVA at +16. The sum is computed in 64 bits so that a table near the top of the
        // range ends the walk instead of wrapping.
        const std::uint64_t rva = std::uint64_t{*import_rva} + std::uint64_t{i} * 20;
        if (rva > UINT32_MAX) return std::nullopt;
        const auto descriptor = file_offset(sections, static_cast<std::uint32_t>(rva), image.size());
        if (!descriptor) return std::nullopt;
        const auto lookup = image.u32(*descriptor), name_rva = image.u32(*descriptor + 12),
                   thunks = image.u32(*descriptor + 16);
        if (!lookup || !name_rva || !thunks) return std::nullopt;
        if (*lookup == 0 && *name_rva == 0 && *thunks == 0) break;  // the table's closing entry
        const auto name_offset = file_offset(sections, *name_rva, image.size());
        if (!name_offset) return std::nullopt;
        auto name = name_at(image, *name_offset);
        if (!name) return std::nullopt;
        names.push_back(std::move(*name));
    }
    return names;
}

namespace {

std::string lower_case(const std::string& name) {
    std::string lower;
    for (const char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return lower;
}

// An API set name ("api-ms-win-...", "ext-ms-...") is resolved by the loader, never a file.
bool is_api_set(const std::string& name) {
    const std::string lower = lower_case(name);
    return lower.starts_with("api-ms-") || lower.starts_with("ext-ms-");
}

}  // namespace

// Each pass of the outer loop handles one level: depth 1 is the library's own imports, and each
// DLL found beside it hands its imports to the next level, with itself as the importer. `seen`
// holds lowercased names across all levels, so a DLL met twice is classified only once, at its
// shallowest place. With max_depth 4, the imports of fourth-level DLLs are read but never visited.
std::vector<MissingDll> missing_dlls(const std::vector<std::string>& imports,
                                     const std::function<DllPlace(const std::string&)>& place,
                                     const std::function<std::optional<std::vector<std::string>>(const std::string&)>& imports_of,
                                     int max_depth) {
    struct Level {
        std::string importer;  // empty: the card library
        std::vector<std::string> names;
    };
    std::vector<MissingDll> missing;
    std::set<std::string> seen;
    std::vector<Level> level{{{}, imports}};
    for (int depth = 1; depth <= max_depth && !level.empty(); ++depth) {
        std::vector<Level> next;
        for (const auto& [importer, names] : level) {
            for (const auto& name : names) {
                // API set names are skipped before insertion, so they are never placed or
                // reported.
                if (is_api_set(name) || !seen.insert(lower_case(name)).second) continue;
                switch (place(name)) {
                case DllPlace::system:
                    break;
                case DllPlace::nowhere:
                    missing.push_back({name, importer});
                    break;
                case DllPlace::beside:
                    // A DLL beside the library whose imports cannot be read is neither reported
                    // nor walked.
                    if (auto below = imports_of(name)) next.push_back({name, std::move(*below)});
                    break;
                }
            }
        }
        level = std::move(next);
    }
    return missing;
}

}  // namespace quorcap::platform
