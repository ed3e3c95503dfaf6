// A FAT12 volume made by mkfs.fat and filled by mtools, with what mtools
// itself says is on it: the names, sizes and order of the root directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ListedEntry {
    std::string base;       // the short name's base, as mdir shows it
    std::string extension;  // the short name's extension, possibly blank
    bool directory = false;
    std::string longName;   // empty when the entry has none
    std::string shownTime;  // the last-write date and time as mdir shows them: "2001-02-03 4:05"
};

class RealVolume {
public:
    // Formats `kib` KiB with `mkfsOptions` (besides -C -F 12, a fixed serial and a label).
    RealVolume(const std::filesystem::path& scratch, const std::string& mkfsOptions, std::uint64_t kib);

    const std::filesystem::path& path() const { return image_; }

    // Copies a host file of this name and content into the volume (into
    // `directory` when given).
    void copyIn(const std::string& name, const std::string& content, const std::string& directory = "");
    // The same into the root, the host file's modification time set to
    // `localTime` ("2001-02-03 04:05:06") and kept by mcopy.
    void copyInWithTime(const std::string& name, const std::string& content, const std::string& localTime);
    void makeDirectory(const std::string& name);
    void remove(const std::string& name);

    std::size_t clusterBytes() const;
    std::uint64_t freeBytes() const;
    std::size_t rootEntryCapacity() const;

    // The root directory in stored order, as mdir lists it.
    std::vector<ListedEntry> listRoot() const;
    // The content of a root file, looked up by the name mdir shows for it.
    const std::string& hostContent(const ListedEntry& entry) const;
    // What `mshowfat` says of a file's clusters, such as "<5-6> <8-10>".
    std::string clusterRuns(const std::string& name) const;

private:
    std::string mtools(const std::string& command) const;
    std::string minfoField(const std::string& label) const;

    std::filesystem::path scratch_;
    std::filesystem::path image_;
    std::string geometry_;  // what minfo reports; formatting fixed it for good
    std::map<std::string, std::string> rootContents_;  // host name -> content
};

// The name gleaner gives a listed entry: upper-case base, then a dot and the
// upper-case extension when there is one.
std::string expectedOutputName(const ListedEntry& entry);

}  // namespace testing_support
