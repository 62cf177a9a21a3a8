// A process that exits while a thread that its exit waits for is stuck, with the stuck library loaded. Its first
// argument says how it ends: "code" with exit code 3, "interrupt" as after a KeyboardInterrupt, "c-runtime" through
// the C runtime's own quick ending with code 3, or "held streams" with code 3 while another thread holds the locks
// of the standard C streams for good.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process_end.h"
#include "stuck_library.h"
#include "support/exit_order.h"

namespace {

using namespace std::chrono_literals;

/// Its thread never ends.
class StuckParty final : public kivrel::ExitParty {
public:
    void rest() override {}
    void ask_to_stop() override {}
    std::vector<std::string> wait_until(kivrel::Instant deadline) override {
        kivrel::platform::sleep_until(deadline);
        return {"stuck worker"};
    }
};

void lock_stream(std::FILE* stream) {
#ifdef _WIN32
    _lock_file(stream);
#else
    flockfile(stream);
#endif
}

/// As a thread stuck in a write to a pipe that nobody reads would hold them.
void hold_standard_streams() {
    static std::promise<void> holding;
    std::thread([] {
        for (std::FILE* stream : {stdout, stderr}) lock_stream(stream);
        holding.set_value();
        std::promise<void>().get_future().wait();
    }).detach();
    holding.get_future().wait();
}

}  // namespace

int main(int, char** values) {
    const std::string ending = values[1];
    start_stuck_thread();
    if (ending == "held streams") hold_standard_streams();
    StuckParty party;
    const std::vector<kivrel::ExitParty*> parties{&party};
    for (const std::string& name : kivrel::settle_for_exit(parties, kivrel::platform::now(), 100ms)) {
        kivrel::platform::write_error_without_waiting(name + '\n');
    }
    if (ending == "interrupt") kivrel::platform::end_process_as_interrupted();
    if (ending == "c-runtime") std::_Exit(3);
    kivrel::platform::end_process_now(3);
}
