// A card as the real tools make it: mkfs.fat formats a volume, mtools fills
// it from a host tree or file by file, and gleaner reads an image of it,
// the volume itself or the volume behind other bytes. mcopy's copy back
// out is what gleaner's files are held against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run_gleaner.h"
#include "shell.h"
#include "trees.h"

namespace testing_support {

// mtools reads and writes long names in the locale's character set.
inline const std::string kMtools = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";

struct Card {
    Card() { std::filesystem::create_directories(host); }

    Sandbox sandbox;
    std::filesystem::path host = sandbox.workDir().parent_path() / "host";
    std::filesystem::path volume = sandbox.workDir().parent_path() / "volume.img";
    std::filesystem::path image = sandbox.imagePath();
    std::map<std::string, std::string> contents;  // what copyIn put in, by name

    // A file of the host tree, with its modification time.
    void file(const std::string& path, const std::string& content, const std::string& time = "2024-08-09 10:11:12")
    {
        std::filesystem::create_directories((host / path).parent_path());
        std::ofstream(host / path, std::ios::binary) << content;
        mustRunShell("touch -d " + shellQuoted(time) + " " + shellQuoted(host / path));
    }

    // A FAT12 volume of `kib` KiB with the host tree copied in.
    void formatFat12(const std::string& options, std::int64_t kib)
    {
        mustRunShell("mkfs.fat -C -F 12 -i 1234ABCD " + options + " " + shellQuoted(volume) + " " +
                     std::to_string(kib) + " >/dev/null");
        copyTheHostTreeIn();
        placeAt(0);
    }

    // A volume that `options` (its type among them) give `mib` MiB or
    // `bytes`, with the host tree copied in, `offset` bytes into the image.
    void format(const std::string& options, std::int64_t mib, std::int64_t offset = 0)
    {
        formatBytes(options, mib << 20, offset);
    }
    void formatBytes(const std::string& options, std::int64_t bytes, std::int64_t offset = 0)
    {
        mustRunShell("truncate -s " + std::to_string(bytes) + " " + shellQuoted(volume) + " && mkfs.fat -i 1234ABCD " +
                     options + " " + shellQuoted(volume) + " >/dev/null");
        copyTheHostTreeIn();
        placeAt(offset);
    }

    // The volume as it stands, `offset` bytes into the image, behind bytes that hold no volume.
    void placeAt(std::int64_t offset)
    {
        mustRunShell("{ head -c " + std::to_string(offset) + " /dev/zero | tr '\\0' 'j'; cat " + shellQuoted(volume) +
                     "; } > " + shellQuoted(image));
    }

    // Overwrites bytes of the volume, then places it again.
    void patch(std::int64_t at, const std::string& bytes, std::int64_t offset = 0)
    {
        std::fstream file(volume, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(at);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        placeAt(offset);
    }

    void mtools(const std::string& command) { mustRunShell(kMtools + command); }
    // One host file copied into the volume's root, or into `folder`.
    void copyIn(const std::string& name, const std::string& content, const std::string& folder = "")
    {
        std::ofstream(host / name, std::ios::binary) << content;
        contents[name] = content;
        mtools("mcopy -i " + shellQuoted(volume) + " " + shellQuoted(host / name) + " " +
               shellQuoted("::" + folder + (folder.empty() ? "" : "/")));
    }
    void remove(const std::string& path) { mtools("mdel -i " + shellQuoted(volume) + " " + shellQuoted("::" + path)); }

    // gleaner on the volume as it stands now.
    RunResult run(const std::vector<std::string>& options)
    {
        placeAt(0);
        std::vector<std::string> arguments = options;
        arguments.push_back(image.string());
        return sandbox.runWithArguments(arguments);
    }

    // What mcopy -s -m copies back out of the volume.
    std::map<std::string, std::string> byMcopy()
    {
        const std::filesystem::path out = sandbox.workDir().parent_path() / "by-mcopy";
        std::filesystem::create_directory(out);
        mustRunShell(kMtools + "mcopy -s -m -i " + shellQuoted(volume) + " '::*' " + shellQuoted(out));
        return tree(out);
    }

private:
    void copyTheHostTreeIn()
    {
        if (!std::filesystem::is_empty(host)) {
            mustRunShell("cd " + shellQuoted(host) + " && " + kMtools + "mcopy -s -m -i " + shellQuoted(volume) +
                         " * ::");
        }
    }
};

}  // namespace testing_support
