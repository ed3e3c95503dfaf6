// Real volumes through the real tools: mkfs.fat formats, mtools fills and lists.
#include "real_volume.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "shell.h"

namespace testing_support {

namespace {

// mtools refuses some unusual but valid geometries unless told to trust the boot sector.
const std::string kMtoolsEnvironment = "MTOOLS_SKIP_CHECK=1 ";

std::string upper(std::string text)
{
    // std::toupper is undefined for negative values, so each char goes through unsigned char
    // first; bytes above 0x7F would otherwise arrive negative where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Strips spaces only, from both ends, keeping those inside: "  a b " has its first other character
// at 2 and its last at 4, so 3 characters are taken. A blank column gives an empty string.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}


}  // namespace

RealVolume::RealVolume(const std::filesystem::path& scratch, const std::string& mkfsOptions, std::uint64_t kib)
    : scratch_(scratch), image_(scratch / "volume.img")
{
    // Creates the scratch directory too if it is absent, so this must come before mkfs.fat writes
    // the image there.
    std::filesystem::create_directories(scratch_ / "host");
    mustRunShell("mkfs.fat -C -F 12 -i 1234ABCD -n GLEANTEST " + mkfsOptions + " " + shellQuoted(image_) + " " +
            std::to_string(kib));
    geometry_ = mtools("minfo -i " + shellQuoted(image_) + " ::");
}

std::string RealVolume::mtools(const std::string& command) const
{
    return mustRunShell(kMtoolsEnvironment + command);
}

void RealVolume::copyIn(const std::string& name, const std::string& content, const std::string& directory)
{
    const auto host = scratch_ / "host" / name;
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // mcopy opens the file.
    std::ofstream(host, std::ios::binary) << content;
    // The directory must already be on the volume, as from makeDirectory; the trailing slash names
    // it as a place to copy into.
    const std::string target = directory.empty() ? "::" : "::" + directory + "/";
    mtools("mcopy -i " + shellQuoted(image_) + " " + shellQuoted(host) + " " + shellQuoted(target));
    // Only root files are remembered, because hostContent looks names up without a directory.
    if (directory.empty()) {
        rootContents_[name] = content;
    }
}

void RealVolume::copyInWithTime(const std::string& name, const std::string& content, const std::string& localTime)
{
    const auto host = scratch_ / "host" / name;
    std::ofstream(host, std::ios::binary) << content;
    // The time is set after the content is written, since writing would move it to now; mcopy -m
    // then carries it over.
    mustRunShell("touch -d " + shellQuoted(localTime) + " " + shellQuoted(host));
    mtools("mcopy -m -i " + shellQuoted(image_) + " " + shellQuoted(host) + " ::");
    rootContents_[name] = content;
}

void RealVolume::makeDirectory(const std::string& name)
{
    mtools("mmd -i " + shellQuoted(image_) + " " + shellQuoted("::" + name));
}

void RealVolume::remove(const std::string& name)
{
    mtools("mdel -i " + shellQuoted(image_) + " " + shellQuoted("::" + name));
    rootContents_.erase(name);
}

// Takes the first "label:" in the report and the one word after it, so a unit that follows the
// number is dropped. The value stays text for the callers to convert.
std::string RealVolume::minfoField(const std::string& label) const
{
    const auto at = geometry_.find(label + ":");
    if (at == std::string::npos) {
        throw std::runtime_error("minfo shows no " + label);
    }
    std::istringstream value(geometry_.substr(at + label.size() + 1));
    std::string number;
    value >> number;
    return number;
}

std::size_t RealVolume::clusterBytes() const
{
    return std::stoul(minfoField("sector size")) * std::stoul(minfoField("cluster size"));
}

std::size_t RealVolume::rootEntryCapacity() const
{
    return std::stoul(minfoField("max available root directory slots"));
}

std::uint64_t RealVolume::freeBytes() const
{
    // "                 723 968 bytes free": the number is grouped with spaces.
    const std::string listing = mtools("mdir -i " + shellQuoted(image_) + " ::");
    const auto end = listing.find(" bytes free");
    if (end == std::string::npos) {
        throw std::runtime_error("mdir shows no free space");
    }
    // With no earlier newline, rfind gives npos, and adding 1 wraps to 0, the start of the
    // listing.
    const auto lineStart = listing.rfind('\n', end) + 1;
    std::string digits;
    for (const char c : listing.substr(lineStart, end - lineStart)) {
        // Keeping digits alone joins the groups: "723 968" becomes 723968.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    return std::stoull(digits);
}

namespace {

bool looksLikeDate(const std::string& word)
{
    // The length is tested first, so that the indexes 4 and 7 exist.
    return word.size() == 10 && word[4] == '-' && word[7] == '-';
}

}  // namespace

std::vector<ListedEntry> RealVolume::listRoot() const
{
    // "HOLIDA~1 TXT        60 2026-12-18  15:21  Holiday notes.txt": an 8.3
    // name in fixed columns, then the size or <DIR>, the date, the time, and
    // the long name if there is one.
    const std::string listing = mtools("mdir -a -i " + shellQuoted(image_) + " ::");
    std::vector<ListedEntry> entries;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Columns 0-7 hold the base, 8 a space and 9-11 the extension; 13 characters at least keep
        // every fixed offset below in range. Headings and totals fail this test or the date test.
        if (line.size() < 13 || line[8] != ' ' || line[0] == ' ') {
            continue;
        }
        std::istringstream rest(line.substr(12));
        std::string sizeOrDirectory, date, time;
        rest >> sizeOrDirectory >> date >> time;
        if (!looksLikeDate(date)) {
            continue;
        }
        std::string longName;
        // Reads the rest of the line, not one word, because long names may hold spaces.
        std::getline(rest, longName);
        entries.push_back({trimmed(line.substr(0, 8)), trimmed(line.substr(9, 3)), sizeOrDirectory == "<DIR>",
                           trimmed(longName), date + " " + time});
    }
    return entries;
}

// The long name wins when there is one, since the map is keyed by the names given to copyIn and
// copyInWithTime. The reference points into the map, so it must not be used after remove drops
// that file.
const std::string& RealVolume::hostContent(const ListedEntry& entry) const
{
    const std::string shown = entry.extension.empty() ? entry.base : entry.base + "." + entry.extension;
    const auto found = rootContents_.find(entry.longName.empty() ? shown : entry.longName);
    if (found == rootContents_.end()) {
        throw std::runtime_error("no host file behind " + shown);
    }
    return found->second;
}

// Keeps what lies between the first space and the end of the first line, which drops the echoed
// name; a name with a space in it would be cut in the middle.
std::string RealVolume::clusterRuns(const std::string& name) const
{
    const std::string shown = mtools("mshowfat -i " + shellQuoted(image_) + " " + shellQuoted("::" + name));
    return trimmed(shown.substr(shown.find(' ') + 1, shown.find('\n') - shown.find(' ') - 1));
}

std::string expectedOutputName(const ListedEntry& entry)
{
    return entry.extension.empty() ? upper(entry.base) : upper(entry.base) + "." + upper(entry.extension);
}

}  // namespace testing_support
