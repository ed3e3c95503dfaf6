// Running the gleaner binary as a user would, in a directory of its own.
#include "run_gleaner.h"
#include "shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if !defined(GLEANER_BINARY) || !defined(READ_FAULTS_LIBRARY)
#error "GLEANER_BINARY and READ_FAULTS_LIBRARY must name the binary under test and the preload library"
#endif

namespace testing_support {

// Cuts the report block out of the captured stdout: from the line that starts with "Data is at "
// through the first blank line after it, whatever came before that line included. Output without
// such a line comes back whole, and a report that no blank line ends leaves nothing.
std::string RunResult::walkOutput() const
{
    const auto report = out.find("\nData is at ");
    if (report == std::string::npos) {
        return out;
    }
    const auto end = out.find("\n\n", report + 1);
    // Steps over both newlines: for "x\nData is at 5\n\nA\n" the blank line is found at 14, and
    // the result starts at 16 with "A\n".
    return end == std::string::npos ? std::string{} : out.substr(end + 2);
}

// mkdtemp overwrites the X's of its argument in place, so the pattern is a mutable string and
// holds the real directory name only after the call.
Sandbox::Sandbox()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "gleaner-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    std::filesystem::create_directory(workDir());
}

Sandbox::~Sandbox()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

RunResult Sandbox::run(const ImageBuilder& image)
{
    image.writeTo(imagePath());
    return runWithArguments({imagePath().string()});
}

RunResult Sandbox::runWithArguments(const std::vector<std::string>& arguments)
{
    return runWithArguments(arguments, [] {});
}

namespace {

// Writes all of `bytes` to `fd` and closes it; stops quietly where the reader
// went away (SIGPIPE is ignored for that).
void writeAllAndClose(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    // A write to a pipe may take only part of what it is given, so each round goes on from the
    // bytes already accepted. A descriptor of -1 from a failed open ends the loop at its first
    // write.
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

}  // namespace

RunResult Sandbox::runFromPipe(const ImageBuilder& image)
{
    return runFromPipe(image, [] {});
}

RunResult Sandbox::runFromPipe(const ImageBuilder& image, const std::function<void()>& inChild)
{
    return runFromPipe(image, {}, inChild);
}

RunResult Sandbox::runFromPipe(const ImageBuilder& image, const std::vector<std::string>& options)
{
    return runFromPipe(image, options, [] {});
}

RunResult Sandbox::runFromPipe(const ImageBuilder& image, const std::vector<std::string>& options,
                               const std::function<void()>& inChild, const Environment& environment)
{
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    // With O_CLOEXEC the started program does not inherit the write end; holding it, the program
    // would never see the stream end. The copy that dup2 makes on standard input does not carry
    // the flag, so it survives the exec.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // A pipe holds only a limited amount, so the image is written from a second thread while the
    // program reads. The thread borrows the image's bytes and is joined before this call returns.
    std::thread writer(writeAllAndClose, ends[1], std::cref(image.bytes()));
    std::vector<std::string> arguments = options;
    arguments.push_back("/dev/stdin");
    const RunResult run = runWithArguments(
        arguments,
        [&] {
            ::dup2(ends[0], STDIN_FILENO);
            // The caller's hook comes after the pipe is in place, so it sees, and may replace, the
            // standard input the program will get.
            inChild();
        },
        environment);
    ::close(ends[0]);  // a writer still blocked on a reader that left now gets EPIPE
    writer.join();
    return run;
}

RunResult Sandbox::runFromFifo(const ImageBuilder& image)
{
    std::signal(SIGPIPE, SIG_IGN);
    const auto fifo = root_ / "image.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    // The writer's open waits for gleaner's; should gleaner never open it,
    // opening it here for reading lets the writer go.
    std::thread writer([&] { writeAllAndClose(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC), image.bytes()); });
    const RunResult run = runWithArguments({fifo.string()});
    // O_NONBLOCK lets this open return at once even where no writer is present, as when the writer
    // has already finished.
    const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(unblock);
    ::unlink(fifo.c_str());
    return run;
}

namespace {

// Writes the ranges in the form parseRanges of the preload library reads: {0, 512} and {1024,
// 1536} become "0-512,1024-1536".
std::string rangesText(const ByteRanges& ranges)
{
    std::string text;
    for (const auto& [start, end] : ranges) {
        text += (text.empty() ? "" : ",") + std::to_string(start) + "-" + std::to_string(end);
    }
    return text;
}

}  // namespace

const char* gleanerBinary()
{
    return GLEANER_BINARY;
}

Environment readFaultsEnvironment(const ReadFaults& faults, const std::string& imagePath)
{
    Environment environment{
        {"LD_PRELOAD", READ_FAULTS_LIBRARY},
        {"GLEANER_TEST_FAILING_FILE", imagePath},
        {"GLEANER_TEST_FAILING_RANGES", rangesText(faults.failing)},
        {"GLEANER_TEST_SLOW_RANGES", rangesText(faults.slow)},
        {"GLEANER_TEST_SLOW_MS", std::to_string(faults.slowMilliseconds)},
        // A sanitizer build wants its runtime first; the preload comes first here.
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
    };
    // The library looks only at whether this variable exists, not at its value, so it is added
    // only when the refusal is wanted.
    if (faults.noKernelCopy) {
        environment.emplace_back("GLEANER_TEST_NO_KERNEL_COPY", "1");
    }
    // Zero is a real setting, a stream that fails at its first read; a negative number leaves the
    // fault off.
    if (faults.streamFailsAt >= 0) {
        environment.emplace_back("GLEANER_TEST_STREAM_FAILS_AT", std::to_string(faults.streamFailsAt));
    }
    if (!faults.fifoBeforeOpen.empty()) {
        environment.emplace_back("GLEANER_TEST_FIFO_BEFORE_OPEN", faults.fifoBeforeOpen);
    }
    if (faults.leaseHeldMilliseconds > 0) {
        environment.emplace_back("GLEANER_TEST_LEASE_HELD_MS", std::to_string(faults.leaseHeldMilliseconds));
        environment.emplace_back("GLEANER_TEST_LEASE_MARKER", faults.leaseMarker);
    }
    return environment;
}

// Changes the calling process's own environment, which counts for programs it executes later. In
// an inChild hook it comes too late for runProgram, which collects the program's variables before
// the fork.
void preloadReadFaults(const ReadFaults& faults, const std::string& imagePath)
{
    for (const auto& [name, value] : readFaultsEnvironment(faults, imagePath)) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

// Gives NAME='value' pairs for a shell script, each followed by a space so that a command can come
// straight after them.
std::string readFaultsAssignments(const ReadFaults& faults, const std::string& imagePath)
{
    std::string assignments;
    for (const auto& [name, value] : readFaultsEnvironment(faults, imagePath)) {
        assignments += name + "=" + shellQuoted(value) + " ";
    }
    return assignments;
}

RunResult Sandbox::runWithReadFaults(const ImageBuilder& image, const ReadFaults& faults)
{
    // The image must exist before the program starts: the library finds the failing file by its
    // device and inode, looked up once, and without the file it injects no range faults.
    image.writeTo(imagePath());
    const std::string path = imagePath().string();
    return runWithArguments({path}, [] {}, readFaultsEnvironment(faults, path));
}

RunResult Sandbox::runWithArguments(const std::vector<std::string>& arguments, const std::function<void()>& inChild,
                                    const Environment& environment)
{
    std::vector<std::string> command{GLEANER_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command, inChild, environment);
}

RunResult Sandbox::runScript(const std::string& script)
{
    return runProgram({"/bin/bash", "-c", script}, [] {}, {{"GLEANER", GLEANER_BINARY}});
}

// The test's environment with `extra` set over it, as strings for execve.
std::vector<std::string> environmentWith(const Environment& extra)
{
    std::vector<std::string> entries;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        // A variable that `extra` also sets is dropped here, not left as a duplicate, since a
        // lookup usually takes the first match: A=1 with an extra A of 2 leaves only A=2.
        if (std::none_of(extra.begin(), extra.end(), [&](const auto& e) { return e.first == name; })) {
            entries.push_back(entry);
        }
    }
    for (const auto& [name, value] : extra) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers lead into the strings themselves, so these must stay alive and unchanged until
// execve. The null pointer at the end is how execve finds where the list stops.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Runs the command in a forked child and waits for it to end. Output goes to files, not pipes, so
// the child cannot block on a full pipe while the parent waits; both are truncated for each run.
RunResult Sandbox::runProgram(const std::vector<std::string>& command, const std::function<void()>& inChild,
                              const Environment& environment)
{
    const auto outPath = root_ / "stdout";
    const auto errPath = root_ / "stderr";
    const auto work = workDir();
    // Everything the child needs is made before the fork: the child only
    // makes system calls, whatever locks the test's other threads held.
    std::vector<std::string> arguments = command;
    std::vector<std::string> variables = environmentWith(environment);
    const std::vector<char*> argv = pointersTo(arguments);
    const std::vector<char*> envp = pointersTo(variables);
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nullFd = ::open("/dev/null", O_RDONLY);
        // A setup failure shows up as exit status 127, the same as a failed execve. _exit skips
        // the exit handlers and stdio buffers copied from the test process, which would otherwise
        // run or be flushed twice.
        if (outFd < 0 || errFd < 0 || nullFd < 0 || ::chdir(work.c_str()) != 0) {
            ::_exit(127);
        }
        ::dup2(nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        // The hook runs with the working directory and standard streams already set, so what it
        // prints to descriptors 1 and 2 lands in the captured files. Changes it makes to memory
        // stay in the child.
        inChild();
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);

    RunResult result;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    // Death by a signal is reported as a shell does it, 128 plus the signal's number: SIGKILL, 9,
    // gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.files = directoryEntries(workDir());
    // No run may need a byte of a stream that went by unkept, but where a
    // test builds the card that makes one.
    if (!passedBytesExpected_) {
        // EXPECT marks the test as failed but does not stop it, so the caller still gets the
        // result.
        EXPECT_EQ(result.err.find("of the stream was needed after it had passed"), std::string::npos) << result.err;
    }
    return result;
}

// Keeps gtest's failure messages short: the size, then at most the first 24 bytes with unprintable
// ones escaped.
void PrintTo(const FileContent& content, std::ostream* os)
{
    constexpr std::size_t kShown = 24;
    *os << content.bytes.size() << " bytes";
    if (!content.bytes.empty()) {
        *os << " starting " << ::testing::PrintToString(content.bytes.substr(0, kShown));
    }
}

namespace {

FileContent whatIsAt(const std::filesystem::directory_entry& entry)
{
    // symlink_status does not follow links, so a link is reported as one even when its target is a
    // file, a folder or missing.
    const auto status = entry.symlink_status();
    if (std::filesystem::is_symlink(status)) {
        return "<symlink>";
    }
    if (std::filesystem::is_directory(status)) {
        return "<directory>";
    }
    if (std::filesystem::is_regular_file(status)) {
        return readFile(entry.path());
    }
    // FIFOs, sockets and devices are named without being opened, since reading a FIFO could block
    // forever.
    return "<special>";
}

}  // namespace

// Folders get an entry of their own beside those of their contents: a file A/B.TXT gives "A" as
// "<directory>" and "A/B.TXT" with its bytes.
Files directoryTree(const std::filesystem::path& directory)
{
    Files entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        entries[std::filesystem::relative(entry.path(), directory).string()] = whatIsAt(entry);
    }
    return entries;
}

// Lists one level only: a subfolder appears as "<directory>" and its contents are not visited.
Files directoryEntries(const std::filesystem::path& directory)
{
    Files entries;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        entries[entry.path().filename().string()] = whatIsAt(entry);
    }
    return entries;
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace testing_support
