// A model of slow media for the benchmark: serves one image, held in memory,
// as the file "image" of a FUSE mount, the way a card reader or a disk would
// serve it: one request at a time, each costing its size divided by the
// bandwidth, plus a seek penalty when it does not start where the last one
// ended. Waiting requests are served in arrival order, or lowest offset first
// (an elevator); the file is read through the page cache, with the kernel's
// readahead, or with direct I/O.
//
// Usage: slow_device IMAGE MB_PER_S SEEK_MS fifo|elevator cache|direct MOUNTPOINT
// Runs in the foreground until the mount is taken down (fusermount3 -u).
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr fuse_ino_t kImageInode = 2;
constexpr const char* kImageName = "image";

struct Model {
    std::vector<char> image;
    double bytesPerSecond = 0;
    std::chrono::microseconds seek{0};
    bool elevator = false;
    bool direct = false;
};

// The device: one request at a time, chosen among the waiting ones.
class Device {
public:
    explicit Device(const Model& model) : model_(model) {}

    void serve(std::int64_t offset, std::size_t size)
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = nextTicket_++;
        const Waiting me{model_.elevator ? static_cast<std::uint64_t>(offset) : ticket, ticket};
        waiting_.insert(me);
        free_.wait(lock, [&] { return !busy_ && *waiting_.begin() == me; });
        waiting_.erase(waiting_.begin());
        busy_ = true;
        auto cost = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::duration<double>(static_cast<double>(size) / model_.bytesPerSecond));
        if (offset != head_) {
            cost += model_.seek;
            ++seeks_;
        }
        head_ = offset + static_cast<std::int64_t>(size);
        ++requests_;
        lock.unlock();
        std::this_thread::sleep_for(cost);
        lock.lock();
        busy_ = false;
        free_.notify_all();
    }

    ~Device()
    {
        std::fprintf(stderr, "slow_device: %llu requests, %llu seeks\n", static_cast<unsigned long long>(requests_),
                     static_cast<unsigned long long>(seeks_));
    }

private:
    using Waiting = std::pair<std::uint64_t, std::uint64_t>;  // (order key, ticket)

    const Model& model_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::set<Waiting> waiting_;
    std::uint64_t nextTicket_ = 0;
    bool busy_ = false;
    std::int64_t head_ = -1;
    std::uint64_t seeks_ = 0;
    std::uint64_t requests_ = 0;
};

Model gModel;
Device* gDevice = nullptr;

struct stat attributesOf(fuse_ino_t inode)
{
    struct stat attributes {};
    attributes.st_ino = inode;
    if (inode == FUSE_ROOT_ID) {
        attributes.st_mode = S_IFDIR | 0555;
        attributes.st_nlink = 2;
    } else {
        attributes.st_mode = S_IFREG | 0444;
        attributes.st_nlink = 1;
        attributes.st_size = static_cast<off_t>(gModel.image.size());
        attributes.st_blksize = 4096;
        attributes.st_blocks = attributes.st_size / 512;
    }
    return attributes;
}

void lookup(fuse_req_t request, fuse_ino_t parent, const char* name)
{
    if (parent != FUSE_ROOT_ID || std::strcmp(name, kImageName) != 0) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_entry_param entry{};
    entry.ino = kImageInode;
    entry.attr = attributesOf(kImageInode);
    entry.attr_timeout = 3600;
    entry.entry_timeout = 3600;
    fuse_reply_entry(request, &entry);
}

void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*)
{
    if (inode != FUSE_ROOT_ID && inode != kImageInode) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const struct stat attributes = attributesOf(inode);
    fuse_reply_attr(request, &attributes, 3600);
}

void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info)
{
    if (inode != kImageInode) {
        fuse_reply_err(request, EISDIR);
        return;
    }
    info->direct_io = gModel.direct ? 1 : 0;
    info->keep_cache = 0;  // every open starts cold, as a card just put in does
    fuse_reply_open(request, info);
}

void read(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info*)
{
    const auto total = static_cast<off_t>(gModel.image.size());
    const std::size_t count = offset >= total ? 0 : std::min<std::size_t>(size, static_cast<std::size_t>(total - offset));
    if (count > 0) {
        gDevice->serve(offset, count);
    }
    fuse_reply_buf(request, gModel.image.data() + offset, count);
}

bool loadModel(char** argv)
{
    std::ifstream in(argv[1], std::ios::binary);
    gModel.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    gModel.bytesPerSecond = std::atof(argv[2]) * 1e6;
    gModel.seek = std::chrono::microseconds(static_cast<long>(std::atof(argv[3]) * 1000));
    gModel.elevator = std::strcmp(argv[4], "elevator") == 0;
    gModel.direct = std::strcmp(argv[5], "direct") == 0;
    return in.good() || in.eof();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7 || !loadModel(argv) || gModel.bytesPerSecond <= 0) {
        std::fprintf(stderr, "usage: slow_device IMAGE MB_PER_S SEEK_MS fifo|elevator cache|direct MOUNTPOINT\n");
        return 2;
    }
    Device device(gModel);
    gDevice = &device;
    fuse_lowlevel_ops operations{};
    operations.lookup = lookup;
    operations.getattr = getattr;
    operations.open = open;
    operations.read = read;
    char program[] = "slow_device";
    char option[] = "-o";
    char settings[] = "ro,fsname=slow_device,default_permissions";
    char* fuseArgv[] = {program, option, settings, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
    if (session == nullptr || fuse_session_mount(session, argv[6]) != 0) {
        return 1;
    }
    fuse_session_loop_mt(session, nullptr);
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    return 0;
}
