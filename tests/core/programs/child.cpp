// The program that the tests of run_process start. Its first argument says what to do.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#endif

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
    std::this_thread::sleep_for(std::chrono::hours{1});
}
