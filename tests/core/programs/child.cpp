// The program that the tests of run_process start. Its first argument says what to do.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#endif

#include "platform/file_lock.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#endif

namespace {

/// As it was given: a narrow argument on Windows is in the code page, which need not spell it.
kivrel::Path path_argument([[maybe_unused]] const std::vector<std::string>& words, std::size_t index) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    kivrel::Path path(wide[index + 1]);
    LocalFree(wide);
    return path;
#else
    return kivrel::path_from(words.at(index));
#endif
}

}  // namespace

int main(int count, char** values) {
    const std::vector<std::string> words(values + 1, values + count);
    if (words.at(0) == "echo") {
        for (const std::string& word : words) std::cout << '<' << word << ">\n";
        std::cerr << "read " << std::cin.get();
        return 3;
    }
    if (words.at(0) == "flood") {
        std::cerr << std::string(300'000, 'e');
        std::cout << std::string(300'000, 'o');
        return 0;
    }
    if (words.at(0) == "flood-large-pipes") {
        // Pipes that hold all of it let the program end before its reader has taken much.
#ifdef __linux__
        for (const int stream : {1, 2}) fcntl(stream, F_SETPIPE_SZ, 1 << 20);
#endif
        std::cerr << std::string(500'000, 'e') << std::flush;
        std::cout << std::string(900'070, 'o') << '$' << std::flush;
        return 0;
    }
    if (words.at(0) == "write-past-bound") {
        // A mebibyte that is kept, then two that are not, on each stream.
        for (std::ostream* stream : {&std::cout, &std::cerr}) {
            const char kept = stream == &std::cout ? 'o' : 'e';
            *stream << std::string(1 << 20, kept) << std::string(2 << 20, 'x') << std::flush;
        }
        return 0;
    }
    if (words.at(0) == "write") {
        // So many bytes on the output, then so many on the error output.
        std::cout << std::string(std::stoul(words.at(1)), 'o') << std::flush;
        std::cerr << std::string(std::stoul(words.at(2)), 'e') << std::flush;
        return 0;
    }
    if (words.at(0) == "write-forever") {
        std::ostream& stream = words.at(1) == "error" ? std::cerr : std::cout;
        const std::string block(65536, 'x');
        while (stream.write(block.data(), static_cast<std::streamsize>(block.size()))) continue;
        return 1;
    }
    if (words.at(0) == "lock") {
        // Ends holding the lock, as a process that is killed would: the system lets go of it.
        const auto held = kivrel::platform::FileLock::take(path_argument(words, 1));
        std::_Exit(held ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::hours{1});
}
