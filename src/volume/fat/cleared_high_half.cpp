// The first clusters a Windows-deleted FAT32 entry may have had, and the
// signatures that tell a file's first cluster among them.
#include "volume/fat/cleared_high_half.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// One high half's worth of cluster numbers.
constexpr std::int64_t kHighHalfStep = 0x10000;

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view signature)
{
    return bytes.size() >= at + signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char wanted, std::uint8_t got) { return static_cast<std::uint8_t>(wanted) == got; });
}

bool jpegStart(std::span<const std::uint8_t> b) { return startsWith(b, 0, "\xFF\xD8\xFF"); }
// ISO base media (MP4, QuickTime): a first box whose type is "ftyp".
bool isoMediaStart(std::span<const std::uint8_t> b) { return startsWith(b, 4, "ftyp"); }
// QuickTime files of older cameras begin with a movie or data box instead.
bool quickTimeStart(std::span<const std::uint8_t> b)
{
    return isoMediaStart(b) || startsWith(b, 4, "moov") || startsWith(b, 4, "mdat") || startsWith(b, 4, "wide");
}
bool pngStart(std::span<const std::uint8_t> b) { return startsWith(b, 0, "\x89PNG\r\n\x1A\n"); }
bool tiffStart(std::span<const std::uint8_t> b)
{
    return startsWith(b, 0, std::string_view("II*\0", 4)) || startsWith(b, 0, std::string_view("MM\0*", 4));
}
bool aviStart(std::span<const std::uint8_t> b) { return startsWith(b, 0, "RIFF") && startsWith(b, 8, "AVI "); }
bool wavStart(std::span<const std::uint8_t> b) { return startsWith(b, 0, "RIFF") && startsWith(b, 8, "WAVE"); }
bool gifStart(std::span<const std::uint8_t> b) { return startsWith(b, 0, "GIF87a") || startsWith(b, 0, "GIF89a"); }

struct Signature {
    std::array<std::string_view, 5> extensions;  // as a short name stores them, without its padding
    PromisedFormat format;
};

// Cameras' raw formats (CR2, NEF, ARW, DNG, ORF, PEF) are TIFF files.
const Signature kSignatures[] = {
    {{"JPG", "JPE", "JFI"}, {"JPEG", 3, jpegStart, "\xFF\xD9"}},
    {{"MP4", "M4V", "3GP", "M4A"}, {"MP4", 8, isoMediaStart, {}}},
    {{"MOV"}, {"QuickTime", 8, quickTimeStart, {}}},
    {{"PNG"}, {"PNG", 8, pngStart, "IEND\xAE\x42\x60\x82"}},
    {{"TIF", "CR2", "NEF", "ARW", "DNG"}, {"TIFF", 4, tiffStart, {}}},
    {{"ORF", "PEF"}, {"TIFF", 4, tiffStart, {}}},
    {{"AVI"}, {"AVI", 12, aviStart, {}}},
    {{"WAV"}, {"WAV", 12, wavStart, {}}},
    {{"GIF"}, {"GIF", 6, gifStart, {}}},
};

}  // namespace

std::vector<std::int32_t> firstClusterCandidates(const FatTable& table, const DirectoryEntry& slot)
{
    const std::int64_t clusters = std::int64_t{table.firstReserved} - 2;
    if (table.entryBits != 32 || slot.firstClusterHigh != 0 || clusters <= kHighHalfStep) {
        return {};
    }
    std::vector<std::int32_t> candidates;
    for (std::int64_t cluster = slot.firstCluster & 0xFFFF; cluster < table.firstReserved; cluster += kHighHalfStep) {
        if (cluster >= 2) {
            candidates.push_back(static_cast<std::int32_t>(cluster));
        }
    }
    if (candidates.size() < 2) {
        return {};
    }
    return candidates;
}

std::optional<PromisedFormat> promisedFormat(const NameBytes& nameBytes)
{
    std::string extension(nameBytes.begin() + kBaseNameBytes, nameBytes.end());
    extension.erase(extension.find_last_not_of(' ') + 1);
    if (extension.empty()) {
        return std::nullopt;
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    for (const Signature& signature : kSignatures) {
        if (std::find(signature.extensions.begin(), signature.extensions.end(), extension) !=
            signature.extensions.end()) {
            return signature.format;
        }
    }
    return std::nullopt;
}

bool endsAsAWholeFile(const PromisedFormat& format, std::span<const std::uint8_t> lastBytes)
{
    return !format.end.empty() && lastBytes.size() == format.end.size() && startsWith(lastBytes, 0, format.end);
}
