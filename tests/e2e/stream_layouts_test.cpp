// The layouts of real cards through a pipe, each of which a stream that
// keeps what arrives before the walk reaches it cannot hold: a folder that
// grows between its photos, files before their folder, slack in every
// file's last cluster, large deleted runs. Through a pipe, with TMPDIR on a
// 32 MiB tmpfs, in no more than 96 MiB of memory, each gives the file run's
// report, files and dates, and leaves nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "run_gleaner.h"

namespace {

using namespace testing_support;

// The most memory the pipe's run may take, in KiB. Measured, not limited:
// under a small memory cgroup of the version most machines have, a run that
// writes fast is killed for the page cache its writes dirty, which is no
// memory of the run's. Sanitizers keep shadow memory and freed blocks in
// quarantine: there a run takes far more than its own, and only TMPDIR is
// limited.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMostKiB = 0;
#else
constexpr long kMostKiB = 96 * 1024;
#endif

// TMPDIR on a tmpfs of 32 MiB where this process may mount one (it needs
// root); elsewhere a folder that does not exist, which no file can be made in.
class SmallTmpdir {
public:
    explicit SmallTmpdir(const std::filesystem::path& beside) : path_(beside.parent_path() / "tmp")
    {
        std::filesystem::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=32m") == 0;
        if (!mounted_) {
            std::cerr << "note: no tmpfs can be mounted here (" << std::strerror(errno)
                      << "); TMPDIR names a missing folder instead\n";
            path_ /= "missing";
        }
    }
    ~SmallTmpdir()
    {
        if (mounted_) {
            ::umount(path_.c_str());
        }
    }
    std::string path() const { return path_.string(); }
    bool isEmpty() const { return !mounted_ || std::filesystem::is_empty(path_); }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// Every file below `directory` with its last-write time.
std::map<std::string, std::int64_t> writeTimes(const std::filesystem::path& directory)
{
    std::map<std::string, std::int64_t> times;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        times[std::filesystem::relative(entry.path(), directory).string()] = info.st_mtim.tv_sec;
    }
    return times;
}

// Runs `options` on the image as a file, and through a pipe under the
// limits, with `inBoth` done in both children too; expects the same run.
using TreeOf = std::function<Files(const std::filesystem::path&)>;

// The pipe's run, with what it wrote as `treeOf` reads it.
struct PipeRun {
    RunResult run;
    Files tree;
};

PipeRun expectPipeRunsAsTheFile(const ImageBuilder& image, const std::vector<std::string>& options,
                                void (*inBoth)() = nullptr, bool datesToo = false, const TreeOf& treeOf = directoryTree)
{
    Sandbox asFile;
    Sandbox asPipe;
    image.writeTo(asFile.imagePath());
    std::vector<std::string> arguments = options;
    arguments.push_back(asFile.imagePath().string());
    const RunResult file = asFile.runWithArguments(arguments, [inBoth] {
        if (inBoth != nullptr) {
            inBoth();
        }
    });
    const SmallTmpdir tmp(asPipe.imagePath());
    // The pipe's run measured by time(1), which starts it fresh: a child
    // forked from this process would count the image it holds as its own.
    const std::string peak = (asPipe.imagePath().parent_path() / "peak").string();
    std::string command = "cat '" + asFile.imagePath().string() + "' | /usr/bin/time -f %M -o '" + peak + "' '" +
                          gleanerBinary() + "'";
    for (const std::string& option : options) {
        command += " " + option;
    }
    const RunResult pipe = asPipe.runProgram({"/bin/bash", "-c", command + " /dev/stdin"}, [inBoth] {
        if (inBoth != nullptr) {
            inBoth();
        }
    }, {{"TMPDIR", tmp.path()}});
    EXPECT_EQ(pipe.out, file.out);
    EXPECT_EQ(pipe.err, file.err);
    EXPECT_EQ(pipe.exitStatus, file.exitStatus);
    Files tree = treeOf(asPipe.workDir());
    EXPECT_TRUE(tree == treeOf(asFile.workDir()));
    if (datesToo) {
        EXPECT_EQ(writeTimes(asPipe.workDir()), writeTimes(asFile.workDir()));
    }
    EXPECT_TRUE(tmp.isEmpty());
    if (kMostKiB > 0) {
        std::string kib = readFile(peak);
        kib = kib.substr(kib.rfind('\n', kib.size() - 2) == std::string::npos ? 0 : kib.rfind('\n', kib.size() - 2) + 1);
        EXPECT_LE(std::stol(kib), kMostKiB) << "KiB at the most";
    }
    return {pipe, std::move(tree)};
}

// Slot `index` of a folder whose chain is `chain`.
std::int64_t slotIn(const ImageBuilder& image, const std::vector<std::int32_t>& chain, int index)
{
    const auto perCluster = static_cast<int>(image.bytesPerCluster() / 32);
    return image.clusterPosition(chain[static_cast<std::size_t>(index / perCluster)]) + (index % perCluster) * 32;
}

// A folder entry in the root's slot `rootSlot`, its chain, its dot entries.
void putFolder(ImageBuilder& image, int rootSlot, const std::string& name, const std::vector<std::int32_t>& chain)
{
    image.putSlot(rootSlot, {name, 0x10, chain.front(), 0}).setChain(chain).putDotEntries(chain.front(), 0);
}

std::vector<std::int32_t> clustersFrom(std::int32_t& next, std::int32_t count)
{
    std::vector<std::int32_t> clusters;
    for (std::int32_t i = 0; i < count; ++i) {
        clusters.push_back(next++);
    }
    return clusters;
}

// A FAT16 card of `clusterSectors` sectors a cluster and `clusters` clusters.
VolumeLayout fat16Card(std::uint8_t clusterSectors, std::int64_t clusters)
{
    VolumeLayout layout = VolumeLayout::fat16(static_cast<std::uint16_t>((clusters + 2) * 2 / 512 + 1));
    layout.sectorsPerCluster = clusterSectors;
    layout.maxRootEntries = 512;
    return layout.withDataClusters(clusters);
}

// A camera's folder as it fills: its first cluster, 1,022 photos of 128 KiB,
// its next cluster once the first is full, and the rest of the photos after
// it. Each photo lies before the folder's cluster that names it.
ImageBuilder cameraFolderGrowingBetweenItsPhotos(int photos)
{
    constexpr int kSlotsPerCluster = 1024;  // 32 KiB clusters
    constexpr int kClustersEach = 4;
    ImageBuilder image(fat16Card(64, kClustersEach * photos + 16));
    std::int32_t next = 2;
    std::vector<std::int32_t> folder{next++};
    std::vector<std::vector<std::int32_t>> photoClusters;
    for (int i = 0; i < photos; ++i) {
        if ((i + 2) % kSlotsPerCluster == 0) {
            folder.push_back(next++);
        }
        photoClusters.push_back(clustersFrom(next, kClustersEach));
    }
    putFolder(image, 0, "DCIM       ", folder);
    for (int i = 0; i < photos; ++i) {
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".JPG";
        image.putFile(slotIn(image, folder, 2 + i), name,
                      patternBytes(kClustersEach * 32768, static_cast<unsigned>(i)),
                      photoClusters[static_cast<std::size_t>(i)]);
    }
    return image.resize(image.clusterPosition(next));
}

TEST(StreamLayout, ACameraFolderThatGrowsBetweenItsPhotos)
{
    const auto [pipe, tree] = expectPipeRunsAsTheFile(cameraFolderGrowingBetweenItsPhotos(1500), {"-r"});
    EXPECT_EQ(pipe.exitStatus, 0);
    EXPECT_NE(pipe.out.find("Grabbing file DCIM/IMG_2499.JPG"), std::string::npos);
}

// The same card listed through the pipe: nothing of the photos is kept.
TEST(StreamLayout, ACameraFolderListed)
{
    const auto [pipe, tree] = expectPipeRunsAsTheFile(cameraFolderGrowingBetweenItsPhotos(1500), {"-l", "-r"});
    EXPECT_EQ(pipe.exitStatus, 0);
    EXPECT_NE(pipe.out.find("IMG_2499.JPG"), std::string::npos);
}

// 4,000 files of one cluster and a byte, in a folder after them all, each
// with a date: every last cluster's slack arrives with its file, and the
// file is still cut to its size and keeps its date.
TEST(StreamLayout, FilesWithSlackInTheirLastClusterBeforeTheirFolder)
{
    constexpr int kFiles = 4000;
    constexpr int kClusterBytes = 16 * 1024;
    ImageBuilder image(fat16Card(32, 2 * kFiles + 16));
    std::int32_t next = 2;
    std::vector<std::vector<std::int32_t>> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(clustersFrom(next, 2));
        image.putBytes(image.clusterPosition(files.back()[1]), std::string(kClusterBytes, 's'));
    }
    const std::vector<std::int32_t> folder = clustersFrom(next, (kFiles + 2) * 32 / kClusterBytes + 1);
    putFolder(image, 0, "FILES      ", folder);
    for (int i = 0; i < kFiles; ++i) {
        const std::int64_t slot = slotIn(image, folder, 2 + i);
        image.putFile(slot, "F" + std::to_string(10000 + i) + ".BIN",
                      patternBytes(kClusterBytes + 1, static_cast<unsigned>(i)), files[static_cast<std::size_t>(i)]);
        image.putBytes(slot + 22, std::string("\x00\x60\x21\x5A", 4));  // 12:00:00 on 2025-01-01
    }
    image.resize(image.clusterPosition(next));

    const auto [pipe, tree] = expectPipeRunsAsTheFile(image, {"-r"}, nullptr, true);
    EXPECT_EQ(pipe.exitStatus, 0);
}

// Folders after their files: two folders of 26 files of 2 MiB, each
// folder's cluster after all of them.
TEST(StreamLayout, FoldersAfterTheirFiles)
{
    constexpr int kEach = 26;
    ImageBuilder image(fat16Card(32, 2 * kEach * 128 + 16));
    std::int32_t next = 2;
    std::vector<std::vector<std::int32_t>> files;
    for (int i = 0; i < 2 * kEach; ++i) {
        files.push_back(clustersFrom(next, 128));
    }
    for (int f = 0; f < 2; ++f) {
        const std::vector<std::int32_t> folder{next++};
        putFolder(image, f, "DIR" + std::to_string(f) + "       ", folder);
        for (int i = 0; i < kEach; ++i) {
            const std::size_t file = static_cast<std::size_t>(f * kEach + i);
            image.putFile(image.folderSlotPosition(folder[0], 2 + i), "F" + std::to_string(10 + i) + ".BIN",
                          patternBytes(2 << 20, static_cast<unsigned>(file)), files[file]);
        }
    }
    image.resize(image.clusterPosition(next));

    const auto [pipe, tree] = expectPipeRunsAsTheFile(image, {"-r"});
    EXPECT_EQ(pipe.exitStatus, 0);
}

void limitFileSizesToOneMiB()
{
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Two entries on one chain, whose file the size limit does not let be
// written whole: each is told with the writer's own words, as from a file.
TEST(StreamLayout, TwoEntriesOnOneChainUnderAFileSizeLimit)
{
    VolumeLayout layout = VolumeLayout::floppy();
    layout.sectorsPerCluster = 32;
    ImageBuilder image(layout.withDataClusters(200));
    std::int32_t first = 10;
    image.addFile("BIG.BIN", patternBytes(2 << 20, 3), clustersFrom(first, 128));
    image.putSlot(1, {"TWIN    BIN", 0x20, 10, 2 << 20});
    image.resize(image.clusterPosition(140));

    const auto [pipe, tree] = expectPipeRunsAsTheFile(image, {}, limitFileSizesToOneMiB);
    EXPECT_EQ(pipe.walkOutput(), grabbed("BIG.BIN", 2 << 20) + "Could not write output file: File too large\n" +
                                     grabbed("TWIN.BIN", 2 << 20) + "Could not write output file: File too large\n" +
                                     kEndLine);
    EXPECT_EQ(pipe.exitStatus, 3);
}

// Twenty folders deep, each named with 255 characters: a path far past what
// the system can open. The second entry on the deepest file's chain, and
// one that starts on it past its size, are copied from the first file's
// descriptor, never by its path.
TEST(StreamLayout, ASecondReaderOfAFileTwentyFoldersDeep)
{
    // 2 KiB clusters, so that a folder holds a long name's 20 slots, and no
    // free cluster among the files.
    VolumeLayout layout = VolumeLayout::floppy();
    layout.sectorsPerCluster = 4;
    ImageBuilder image(layout.withDataClusters(104));
    std::int32_t first = 22;
    image.addFile("FILL.BIN", patternBytes(78 * 2048, 11), clustersFrom(first, 78));
    std::int32_t parent = 0;
    std::int64_t slot = image.rootPosition() + 32;
    for (std::int32_t depth = 0; depth < 20; ++depth) {
        const std::int32_t cluster = 2 + depth;
        std::u16string longName(255, u'a');
        longName[0] = static_cast<char16_t>(u'A' + depth);
        const std::string stored = "LONG" + std::to_string(10 + depth) + "~1   ";
        slot += 32 * image.putLongNameSlots(slot, longName, stored);
        image.putSlotAt(slot, {stored, 0x10, cluster, 0}).setChain({cluster}).putDotEntries(cluster, parent);
        parent = cluster;
        slot = image.folderSlotPosition(cluster, 2);
    }
    image.putFile(slot, "DEEP.BIN", patternBytes(3000, 9), {100, 101, 102, 103, 104, 105});
    image.putSlotAt(slot + 32, {"TWIN    BIN", 0x20, 100, 3000});
    // Past DEEP.BIN's size, still on its chain.
    image.putSlotAt(slot + 64, {"MIDDLE  BIN", 0x20, 102, 1000}).putBytes(image.clusterPosition(102), patternBytes(1000, 10));
    image.resize(image.clusterPosition(106));

    // The three files, read one folder at a time: no path reaches them whole.
    const TreeOf deepFiles = [](const std::filesystem::path& top) {
        int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int depth = 0; depth < 20 && folder >= 0; ++depth) {
            std::string name(255, 'a');
            name[0] = static_cast<char>('A' + depth);
            const int below = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = below;
        }
        Files files;
        for (const char* name : {"DEEP.BIN", "TWIN.BIN", "MIDDLE.BIN"}) {
            const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
            std::string bytes(4096, '\0');
            const ssize_t got = fd >= 0 ? ::read(fd, bytes.data(), bytes.size()) : -1;
            bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            files[name] = bytes;
            ::close(fd);
        }
        ::close(folder);
        return files;
    };
    const auto [pipe, tree] = expectPipeRunsAsTheFile(image, {"-r", "-L"}, nullptr, false, deepFiles);
    EXPECT_EQ(pipe.exitStatus, 0);
    const std::string deepBytes = patternBytes(3000, 9);
    EXPECT_TRUE(tree == (Files{{"DEEP.BIN", deepBytes}, {"TWIN.BIN", deepBytes},
                               {"MIDDLE.BIN", patternBytes(1000, 10)}}));
    const std::size_t deep = pipe.out.find("/DEEP.BIN\n");
    ASSERT_NE(deep, std::string::npos) << pipe.out;
    EXPECT_GT(deep - pipe.out.rfind("Grabbing file ", deep), 20U * 256);
    EXPECT_NE(pipe.out.find("/TWIN.BIN\nFile size: 3000\n"), std::string::npos);
}

// 100,000 files of one cluster, all before the folder that names them: more
// chains wait for their entries than a process may hold descriptors.
TEST(StreamLayout, AHundredThousandFilesBeforeTheirFolder)
{
    const auto [pipe, tree] = expectPipeRunsAsTheFile(filesBeforeTheirFolder(100000), {"-r"});
    EXPECT_EQ(pipe.exitStatus, 0);
    EXPECT_EQ(tree.size(), 100001U);
    EXPECT_EQ(tree.at("MANY/" + fileBeforeItsFolderName(99999)), fileBeforeItsFolderContent(99999));
}

// 128 MiB of deleted files whose entries lie in a folder after them: with
// -u their free runs wait in files of the output's own file system; a
// listing keeps none of them.
ImageBuilder deletedRunsBeforeTheirFolder()
{
    ImageBuilder image(fat16Card(64, 4200));
    std::int32_t next = 2;
    std::vector<std::vector<std::int32_t>> runs;
    for (int i = 0; i < 40; ++i) {
        runs.push_back(clustersFrom(next, 100));
        ++next;  // a free cluster of zeros between the runs
    }
    const std::vector<std::int32_t> folder{next++};
    putFolder(image, 0, "DELETED    ", folder);
    for (int i = 0; i < 40; ++i) {
        const auto& run = runs[static_cast<std::size_t>(i)];
        const std::string content = patternBytes(100 * 32768 - 7, static_cast<unsigned>(i));
        image.putBytes(image.clusterPosition(run.front()), content);
        image.putSlotAt(image.folderSlotPosition(folder[0], 2 + i),
                        {"\xE5" "ILE" + std::to_string(10 + i) + "  BIN", 0x20, run.front(),
                         static_cast<std::uint32_t>(content.size())});
    }
    return image.resize(image.clusterPosition(next));
}

TEST(StreamLayout, DeletedRunsBeforeTheirEntries)
{
    const auto [pipe, tree] = expectPipeRunsAsTheFile(deletedRunsBeforeTheirFolder(), {"-r", "-u"});
    EXPECT_EQ(pipe.exitStatus, 0);
    EXPECT_NE(pipe.out.find("DELETED/_ILE49.BIN"), std::string::npos);
}

TEST(StreamLayout, DeletedRunsListed)
{
    const auto [pipe, tree] = expectPipeRunsAsTheFile(deletedRunsBeforeTheirFolder(), {"-l", "-r", "-u"});
    EXPECT_EQ(pipe.exitStatus, 0);
    EXPECT_NE(pipe.out.find("_ILE49.BIN"), std::string::npos);
}

// An output folder on a FAT file system, which makes no unnamed files: the
// chains that wait for their entries get hidden names there instead, each
// renamed into place or removed. It needs a loop device and root.
TEST(StreamLayout, AnOutputFolderThatMakesNoUnnamedFiles)
{
    Sandbox sandbox;
    const std::filesystem::path volume = sandbox.imagePath().parent_path() / "output.fat";
    const std::filesystem::path mounted = sandbox.imagePath().parent_path() / "output";
    std::filesystem::create_directory(mounted);
    const std::string make = "mkfs.fat -C '" + volume.string() + "' 65536 >/dev/null 2>&1 && mount -o loop '" +
                             volume.string() + "' '" + mounted.string() + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "no FAT file system can be mounted here (it needs mkfs.fat, a loop device and root)";
    }
    const ImageBuilder image = filesBeforeTheirFolder(3000);
    Sandbox asFile;
    image.writeTo(asFile.imagePath());
    const RunResult file = asFile.runWithArguments({"-r", asFile.imagePath().string()});
    const RunResult pipe = sandbox.runFromPipe(image, {"-r", "-C", mounted.string()});
    const Files written = directoryTree(mounted);
    std::system(("umount '" + mounted.string() + "'").c_str());

    EXPECT_EQ(pipe.walkOutput(), file.walkOutput());
    EXPECT_EQ(pipe.exitStatus, 0);
    EXPECT_TRUE(written == directoryTree(asFile.workDir()));
}

}  // namespace
