// Parsing the command line.
#include "cli/options.h"

#include <getopt.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "volume/names.h"

namespace {

// "+": stop at the first argument that is not an option, as POSIX asks, so
// that everything after the image is left alone. ":": a missing argument
// is told apart from an unknown option.
constexpr const char* kShortOptions = "+:rLluC:F:j:hV";

const option kLongOptions[] = {
    {"recursive", no_argument, nullptr, 'r'},
    {"long-names", no_argument, nullptr, 'L'},
    {"list", no_argument, nullptr, 'l'},
    {"undelete", no_argument, nullptr, 'u'},
    {"directory", required_argument, nullptr, 'C'},
    {"fat", required_argument, nullptr, 'F'},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

const char* const kSeeHelp = " (gleaner --help lists the options)\n";
const char* const kFatTypesComplaint = "gleaner: -F takes 12, 16, 32, exfat or all";
const char* const kJobsComplaint = "gleaner: -j takes a number from 1 to 64";
constexpr unsigned kMostJobs = 64;

// -j's number: digits alone, 1 to 64.
std::optional<unsigned> jobsOf(std::string_view text)
{
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned jobs = 0;
    for (const char digit : text) {
        jobs = jobs * 10 + static_cast<unsigned>(digit - '0');
    }
    if (jobs < 1 || jobs > kMostJobs) {
        return std::nullopt;
    }
    return jobs;
}

// -F's list: "12", "16", "32" and "exfat", comma-separated, or "all".
std::optional<FatTypes> fatTypesOf(std::string_view list)
{
    if (list == "all") {
        return FatTypes{true, true, true, true};
    }
    FatTypes types{false, false, false, false};
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view type = list.substr(0, comma);
        if (type == "12") {
            types.fat12 = true;
        } else if (type == "16") {
            types.fat16 = true;
        } else if (type == "32") {
            types.fat32 = true;
        } else if (type == "exfat") {
            types.exfat = true;
        } else {
            return std::nullopt;
        }
        if (comma == std::string_view::npos) {
            return types;
        }
        list.remove_prefix(comma + 1);
    }
}

// Whether `word` ("--name" or "--name=VALUE") names a long option that
// stands for `letter`: an argument given to an option that takes none.
bool isLongFormOf(const std::string& word, int letter)
{
    const std::string name = word.substr(2, word.find('=') - 2);
    for (const option& o : kLongOptions) {
        if (o.name != nullptr && o.val == letter && std::strncmp(o.name, name.c_str(), name.size()) == 0) {
            return true;
        }
    }
    return false;
}

// The long option that stands for `letter`, as the table names it.
const char* longNameOf(int letter)
{
    for (const option& o : kLongOptions) {
        if (o.name != nullptr && o.val == letter) {
            return o.name;
        }
    }
    return "";
}

// The option as getopt_long names it: "-x" for a letter, also inside
// "-rx", and "--name" for a long option, without any "=VALUE".
std::string offendingOption(int argc, char** argv)
{
    const std::string last = optind >= 1 && optind - 1 < argc ? argv[optind - 1] : "";
    const bool longForm = last.starts_with("--") && (optopt == 0 || isLongFormOf(last, optopt));
    if (longForm) {
        return last.substr(0, last.find('='));
    }
    return std::string("-") + static_cast<char>(optopt);
}

// "--name=VALUE" for a known option that takes no value.
bool isAValueForNoValue(int argc, char** argv)
{
    const std::string last = optind >= 1 && optind - 1 < argc ? argv[optind - 1] : "";
    return optopt != 0 && last.starts_with("--") && last.find('=') != std::string::npos && isLongFormOf(last, optopt);
}

// The length of the UTF-8 sequence that starts `text`, or 0 where none does.
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// An argument as a complaint may show it: bytes that are no UTF-8 become '_',
// as do the bytes a terminal acts on.
std::string printableArgument(std::string_view text)
{
    std::string shown;
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        shown.append(length == 0 ? "_" : text.substr(0, length));
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return printableText(shown);
}

// The first argument after the image that looks like an option: the user
// meant it, and it does nothing there.
const char* ignoredOptionAfter(int image, int argc, char** argv)
{
    for (int i = image + 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            return argv[i];
        }
    }
    return nullptr;
}

CommandLine complaint(std::string text)
{
    CommandLine line;
    line.asks = CommandLine::Asks::badOption;
    line.complaint = std::move(text);
    return line;
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine line;
    optind = 0;  // a fresh scan, however often a process parses
    opterr = 0;  // the complaints are the tool's own
    bool typesGiven = false;
    for (;;) {
        const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (option == -1) {
            break;
        }
        line.options.anyOption = line.options.anyOption || option != 'j';
        switch (option) {
        case 'r':
            line.options.recursive = true;
            break;
        case 'L':
            line.options.longNames = true;
            break;
        case 'l':
            line.options.list = true;
            break;
        case 'u':
            line.options.undelete = true;
            break;
        case 'C':
            if (*optarg == '\0') {
                return complaint(std::string("gleaner: option -C needs a folder") + kSeeHelp);
            }
            line.options.outputFolder = optarg;
            break;
        case 'F':
            if (const auto types = fatTypesOf(optarg)) {
                line.options.fatTypes = *types;
                typesGiven = true;
                break;
            }
            return complaint(std::string(kFatTypesComplaint) + kSeeHelp);
        case 'j':
            if (const auto jobs = jobsOf(optarg)) {
                line.options.jobs = *jobs;
                break;
            }
            return complaint(std::string(kJobsComplaint) + kSeeHelp);
        case 'h':
            line.asks = CommandLine::Asks::help;
            return line;
        case 'V':
            line.asks = CommandLine::Asks::version;
            return line;
        case ':':
            if (optopt == 'F') {
                return complaint(std::string(kFatTypesComplaint) + kSeeHelp);
            }
            if (optopt == 'j') {
                return complaint(std::string(kJobsComplaint) + kSeeHelp);
            }
            return complaint(std::string("gleaner: option -C needs a folder") + kSeeHelp);
        default:
            if (isAValueForNoValue(argc, argv)) {
                return complaint(std::string("gleaner: option --") + longNameOf(optopt) + " takes no value" + kSeeHelp);
            }
            return complaint("gleaner: unknown option " + printableArgument(offendingOption(argc, argv)) + kSeeHelp);
        }
    }
    if (line.options.anyOption && !typesGiven) {
        line.options.fatTypes = FatTypes{true, true, true, true};
    }
    line.options.image = optind < argc ? argv[optind] : nullptr;
    if (optind < argc) {
        if (const char* ignored = ignoredOptionAfter(optind, argc, argv)) {
            line.warning = "gleaner: ignored after the image: " + printableArgument(ignored) + " (options go before it)\n";
        }
    }
    return line;
}

const char* helpText()
{
    return "Usage: gleaner [OPTION]... IMAGE\n"
           "Finds a FAT or exFAT volume inside a raw image and extracts its files. Without\n"
           "options, it extracts a FAT12 volume's root, under 8.3 names, into the current\n"
           "folder.\n"
           "\n"
           "  -r, --recursive       enter every folder, not just the root\n"
           "  -L, --long-names      name files and folders by their long names (exFAT has\n"
           "                        no other: -L changes nothing there)\n"
           "  -l, --list            list what would be extracted; write nothing\n"
           "  -u, --undelete        recover deleted files too, from the free clusters they held\n"
           "  -C, --directory=DIR   write into DIR (made when missing), not the current folder\n"
           "  -F, --fat=TYPES       the types to look for: 12, 16, 32, exfat, a list (16,32)\n"
           "                        or all; all when not given, with any other option\n"
           "  -j, --jobs=N          copy files on N threads (1 to 64); when not given, as\n"
           "                        many as usable CPUs up to 8, but 1 from a pipe, a\n"
           "                        device or a rotating disk\n"
           "  -h, --help            show this help\n"
           "  -V, --version         show the version\n"
           "\n"
           "An image whose name begins with '-' is given as ./-name, or after --.\n";
}
