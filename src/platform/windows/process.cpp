#include "platform/process.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "platform/clock.h"
#include "platform/system_parts.h"
#include "platform/windows/handle.h"
#include "platform/windows/win32.h"
#include "support/on_exit.h"

namespace kivrel::platform {
namespace {

/// One output of the child, and what has come through it.
class Capture {
public:
    Capture() {
        constexpr DWORD capacity = 65536;
        HANDLE own_end = nullptr;
        HANDLE child_end = nullptr;
        if (!CreatePipe(&own_end, &child_end, nullptr, capacity)) throw_last_error({});
        own_end_ = own(own_end);
        child_end_ = own(child_end);
    }

    HANDLE child_end() const { return child_end_.get(); }
    std::string text() const { return with_plain_line_ends(narrow(widen(kept_.bytes(), CP_ACP))); }
    bool cut() const { return kept_.cut(); }

    /// Takes what is in the pipe, without waiting.
    void collect() {
        kept_.take_pass([this](std::span<char> block) -> std::size_t {
            DWORD count = 0;
            if (!PeekNamedPipe(own_end_.get(), nullptr, 0, nullptr, &count, nullptr) || count == 0) return 0;
            count = std::min(count, static_cast<DWORD>(block.size()));
            return ReadFile(own_end_.get(), block.data(), count, &count, nullptr) ? count : 0;
        });
    }

private:
    Handle own_end_;
    Handle child_end_;
    KeptOutput kept_;
};

/// As the C runtime splits a command line: backslashes count double before a quote, and only there.
std::wstring quoted(const std::wstring& word) {
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t unit : word) {
        if (unit == L'"') text.append(backslashes + 1, L'\\');
        backslashes = unit == L'\\' ? backslashes + 1 : 0;
        text += unit;
    }
    return text.append(backslashes, L'\\') + L'"';
}

std::wstring command_line(const Command& command) {
    std::wstring line = quoted(command.program.native());
    for (const std::string& argument : command.arguments) line += L' ' + quoted(widen(argument));
    if (holds_nul(line)) throw OsError(std::errc::invalid_argument, command.program);
    return line;
}

/// The child inherits its three streams and none of the host's other handles.
Handle spawn(const Command& command, const Capture& output, const Capture& errors) {
    const Handle no_input = own(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::array streams{no_input.get(), output.child_end(), errors.child_end()};
    for (const HANDLE stream : streams) {
        if (!SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) throw_last_error(command.program);
    }

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<std::byte> storage(size);
    STARTUPINFOEXW startup{};
    startup.StartupInfo = {.cb = sizeof startup,
                           .dwFlags = STARTF_USESTDHANDLES,
                           .hStdInput = streams[0],
                           .hStdOutput = streams[1],
                           .hStdError = streams[2]};
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) throw_last_error(command.program);
    const OnExit destroy([&] { DeleteProcThreadAttributeList(startup.lpAttributeList); });

    std::wstring line = command_line(command);
    PROCESS_INFORMATION child{};
    if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams.data(),
                                   sizeof streams, nullptr, nullptr) ||
        !CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &child)) {
        throw_last_error(command.program);
    }
    CloseHandle(child.hThread);
    return own(child.hProcess);
}

}  // namespace

// The run ends with the program and not with its pipes, which something that it started may keep open.
ProcessResult run_process(const Command& command) {
    constexpr DWORD look_interval_ms = 5;
    constexpr DWORD time_to_die_ms = 1000;
    const Instant deadline = now() + command.time_limit;
    Capture output;
    Capture errors;
    const Handle child = spawn(command, output, errors);
    bool ended = false;
    const OnExit end_child([&] {
        if (!ended && TerminateProcess(child.get(), 1)) WaitForSingleObject(child.get(), time_to_die_ms);
    });

    while (!ended) {
        if (now() > deadline) throw ProcessTimeout(command);
        ended = WaitForSingleObject(child.get(), look_interval_ms) == WAIT_OBJECT_0;
        output.collect();
        errors.collect();
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(child.get(), &exit_code)) throw_last_error(command.program);
    return {exit_code, output.text(), errors.text(), output.cut(), errors.cut()};
}

std::uint32_t process_id() { return GetCurrentProcessId(); }

}  // namespace kivrel::platform
