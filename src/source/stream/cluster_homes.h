// The files that a stream's clusters go into as they arrive, ahead of the
// entry that names them: one a chain, or one a run of free clusters, each a
// file of the output folder's own file system with no name (O_TMPFILE), so
// that the entry links it into place when the walk reads it, and it
// vanishes with the run when no entry does. Past the descriptors a run may
// hold, the oldest one gets a hidden name in the output folder instead,
// which the run removes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <list>
#include <span>
#include <string>

#include "source/fd_io.h"

class ClusterHomes {
public:
    // `outputFolder`: where the homes are made; the caller keeps it open.
    explicit ClusterHomes(int outputFolder);
    ~ClusterHomes();
    ClusterHomes(const ClusterHomes&) = delete;
    ClusterHomes& operator=(const ClusterHomes&) = delete;

    // A new, empty home; nothing is made until bytes go into it.
    int add();

    // Puts `bytes` at `offset`. A write that fails (a full disk, a file-size
    // limit) is the failure of every later read at or past the point where
    // it stopped, told with its errno, as the write of the output file
    // would have told it.
    void put(int home, std::int64_t offset, std::span<const std::uint8_t> bytes);
    // The bytes from `offset` on, which the caller knows have arrived (a
    // cluster of zeros may have been left unwritten, and reads as zeros):
    // fewer where the home was let go, or a write failed, with its error.
    ImageRead get(int home, std::int64_t offset, std::span<std::uint8_t> into);
    // Appends `count` held bytes from `offset` to `fd`, in the kernel where it can.
    ImageCopy copyTo(int home, std::int64_t offset, std::uint64_t count, int fd);
    // How many of `count` bytes from `offset` it holds, as a copy of them
    // that is already in place would have written them.
    ImageCopy heldIn(int home, std::int64_t offset, std::uint64_t count);

    // Gives the home the name `name` in `folder`, where nothing has it yet,
    // as an output file: returns a descriptor of its own for the writer, or
    // -1 with errno set. The home goes on taking its chain's clusters.
    int link(int home, int folder, const std::string& name, FileIdentity& identity);
    // The linked home's file is done at `size`, with its date as `fd` has
    // it now: once the home lets go of its descriptor (past the most a run
    // may hold open, or at the run's end), what lies past that size goes,
    // and the date is set again.
    void fileDone(int home, int fd, std::int64_t size);

private:
    struct Home {
        int fd = -1;
        std::uint32_t hidden = 0;  // while it has a name of the run's: its number, from 1
        FileIdentity identity{};   // what a hidden name must still lead to
        bool linked = false;      // an output file now: never given a hidden name
        bool gone = false;        // closed as a linked file: nothing can be read from it
        bool busy = false;        // linked, and its file not done yet: kept open
        std::int64_t cut = -1;    // a linked file's size once it is done
        struct timespec writeTime {};
        std::int64_t failedAt = -1;
        int error = 0;
        std::list<int>::iterator open;  // its place among the open ones
    };
    int descriptorOf(Home& home, int id);
    int makeFile(Home& home);
    void opened(Home& home, int id);
    void closeOldest();
    void close(Home& home);
    std::uint64_t heldOf(const Home& home, std::int64_t offset, std::uint64_t count) const;

    int folder_;
    std::string hiddenName(std::uint32_t number) const;
    std::deque<Home> homes_;
    std::list<int> openOrder_;  // oldest first
    std::size_t mostOpen_;
    std::uint32_t hiddenCount_ = 0;
};
