// exFAT volumes as mkfs.exfat makes them and another program's driver
// fills them: the FUSE exFAT driver, over a loop device, as root.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "shell.h"

namespace testing_support {

// Why this machine cannot mount an exFAT volume through the FUSE driver;
// empty where it can.
inline std::string whyNoExfatDriver()
{
    if (::geteuid() != 0) {
        return "needs root, for a loop device and the FUSE exFAT driver";
    }
    if (runShell("command -v mkfs.exfat && command -v mount.exfat-fuse").status != 0) {
        return "needs mkfs.exfat (exfatprogs) and mount.exfat-fuse (exfat-fuse)";
    }
    if (!std::filesystem::exists("/dev/fuse")) {
        return "needs /dev/fuse";
    }
    return "";
}

// A fresh exFAT volume, mounted through the FUSE driver for as long as it lives.
class DriverMount {
public:
    DriverMount(const std::filesystem::path& image, const std::filesystem::path& mountPoint) : mountPoint_(mountPoint)
    {
        const ShellResult loop = runShell("losetup -f --show " + shellQuoted(image));
        if (loop.status != 0) {
            why_ = "no loop device here: " + loop.output;
            return;
        }
        loop_ = loop.output.substr(0, loop.output.find('\n'));
        std::filesystem::create_directories(mountPoint);
        const ShellResult mounted = runShell("mount.exfat-fuse " + loop_ + " " + shellQuoted(mountPoint));
        if (mounted.status != 0) {
            why_ = "the FUSE exFAT driver does not mount here: " + mounted.output;
        }
    }
    ~DriverMount()
    {
        if (why_.empty()) {
            runShell("umount " + shellQuoted(mountPoint_));
        }
        if (!loop_.empty()) {
            runShell("losetup -d " + loop_);
        }
    }
    DriverMount(const DriverMount&) = delete;
    DriverMount& operator=(const DriverMount&) = delete;

    // Why the volume could not be mounted; empty where it is.
    const std::string& why() const { return why_; }
    // Unmounts now: the driver writes everything back.
    void unmount()
    {
        if (why_.empty()) {
            mustRunShell("umount " + shellQuoted(mountPoint_));
            why_ = "unmounted";
        }
    }

private:
    std::filesystem::path mountPoint_;
    std::string loop_;
    std::string why_;
};

}  // namespace testing_support
