// A stream's copied stretches are read back from the file that took them
// first, at the right offset, and from no other file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fat12/copied_bytes.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path path = fs::temp_directory_path() / ("copied-bytes-" + std::to_string(::getpid()));
    int fd = -1;
    Folder()
    {
        fs::remove_all(path);
        fs::create_directories(path / "sub");
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Folder()
    {
        ::close(fd);
        fs::remove_all(path);
    }
    FileIdentity write(const std::string& name, const std::string& content) const
    {
        std::ofstream(path / name, std::ios::binary) << content;
        struct stat info {};
        ::stat((path / name).c_str(), &info);
        return {info.st_dev, info.st_ino};
    }
};

std::string readBack(CopiedBytes& copied, std::int64_t position, std::size_t count)
{
    std::string bytes(count, '\0');
    const ImageRead got = copied.readBack(position, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), count));
    return bytes.substr(0, got.bytes);
}

// Image bytes 1000..1010 went into A at offset 4; then 1005..1015 into B
// at offset 0: B keeps only 1010..1015, which lie at its offset 5.
TEST(CopiedBytes, ReadsEachStretchFromTheFirstFileThatTookIt)
{
    Folder folder;
    CopiedBytes copied(folder.fd);
    copied.copyingInto("A.BIN", folder.write("A.BIN", "....abcdefghij"));
    copied.copied({1000, 1010}, 4);
    copied.copyingInto("sub/B.BIN", folder.write("sub/B.BIN", "FGHIJklmno"));
    copied.copied({1005, 1015}, 0);

    EXPECT_EQ(copied.heldFrom(1000), 15);
    EXPECT_EQ(copied.heldFrom(999), 0);
    EXPECT_EQ(readBack(copied, 1000, 15), "abcdefghijklmno");
    EXPECT_EQ(readBack(copied, 1012, 10), "mno");
}

// Another file under its name, a link in its place, or no file: nothing
// comes back, and the read says why.
TEST(CopiedBytes, GivesNothingFromAFileThatIsNotTheOneWritten)
{
    for (const char* change : {"another file", "a link", "nothing"}) {
        SCOPED_TRACE(change);
        Folder folder;
        CopiedBytes copied(folder.fd);
        copied.copyingInto("A.BIN", folder.write("A.BIN", "abcdef"));
        copied.copied({0, 6}, 0);
        folder.write("OTHER", "zzzzzz");  // while A.BIN still holds its inode
        if (std::string(change) == "another file") {
            fs::rename(folder.path / "OTHER", folder.path / "A.BIN");
        } else {
            fs::remove(folder.path / "A.BIN");
        }
        if (std::string(change) == "a link") {
            fs::create_symlink(folder.path / "OTHER", folder.path / "A.BIN");
        }

        std::string bytes(6, '\0');
        const ImageRead got = copied.readBack(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), 6));
        EXPECT_EQ(got.bytes, 0U);
        EXPECT_NE(got.error, 0);
    }
}

}  // namespace
