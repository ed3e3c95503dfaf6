// The image's storage, from the kernel's own account of its devices.
#include "source/image_storage.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

// The queue's flag, "0" or "1", of the disk that holds the device
// `major:minor`: a partition's queue is its disk's, one folder up.
bool queueRotates(unsigned major, unsigned minor)
{
    const std::string device = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        const int fd = ::open((device + queue).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char flag = '0';
        const ssize_t got = ::read(fd, &flag, 1);
        ::close(fd);
        return got == 1 && flag == '1';
    }
    return false;  // no disk of its own: memory, a network, an overlay
}

}  // namespace

bool imageSeeks(const ImageSource& image)
{
    if (image.blockDevice()) {
        return true;
    }
    const dev_t holder = image.identity().device;
    return queueRotates(::major(holder), ::minor(holder));
}

unsigned usableCpus()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
        return 1;
    }
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
}
