// Keeping a bounded number of the walk's output folders open.
#include "output/open_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include "source/fd_io.h"

namespace {

// Deep enough that a walk seldom reopens anything, and a quarter at most
// of what the process may hold open (1,024 is common): the image, the
// report, a stream's kept copy and the file being written need theirs.
constexpr std::size_t kMostKeptOpen = 64;
constexpr std::size_t kFewestKeptOpen = 2;

}  // namespace

OpenFolders::OpenFolders(int root) : levels_{{std::string(), root}}, mostOpen_(descriptorShare(kFewestKeptOpen, kMostKeptOpen)) {}

OpenFolders::~OpenFolders()
{
    for (std::size_t level = 1; level < levels_.size(); ++level) {
        if (levels_[level].fd >= 0) {
            ::close(levels_[level].fd);
        }
    }
}

// Closes the shallowest open folder below the output folder and above `level`.
void OpenFolders::closeOneAbove(std::size_t level)
{
    for (std::size_t above = 1; above < level; ++above) {
        if (levels_[above].fd >= 0) {
            ::close(levels_[above].fd);
            levels_[above].fd = -1;
            --openCount_;
            return;
        }
    }
}

void OpenFolders::enter(const std::string& name, int fd)
{
    levels_.push_back({name, fd});
    ++openCount_;
    if (openCount_ > mostOpen_) {
        closeOneAbove(levels_.size() - 1);
    }
}

void OpenFolders::leave()
{
    if (levels_.size() <= 1) {
        return;
    }
    if (levels_.back().fd >= 0) {
        ::close(levels_.back().fd);
        --openCount_;
    }
    levels_.pop_back();
}

int OpenFolders::current()
{
    std::size_t open = levels_.size() - 1;
    while (open > 0 && levels_[open].fd < 0) {
        --open;
    }
    for (std::size_t level = open + 1; level < levels_.size(); ++level) {
        const int fd = ::openat(levels_[level - 1].fd, levels_[level].name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        levels_[level].fd = fd;
        ++openCount_;
        if (openCount_ > mostOpen_) {
            closeOneAbove(level);
        }
    }
    return levels_.back().fd;
}
