// SPDX-License-Identifier: MIT
// The relay's standard output: events handed over by the relay's thread and
// written by a thread of their own, so that a reader that stops reading holds
// up the printing and nothing else.
//
// The contract, for whoever changes how the bytes are written:
//   - take() never waits for the file. It queues one event (whole lines)
//     while the queue holds less than its limit, and otherwise drops the event
//     and counts it; events are never cut.
//   - The writer thread is the one place that writes to the file: it takes
//     everything queued at once, as one batch, and writes it in order,
//     retrying short writes and EINTR.
//   - The first failed write ends the writing: error() tells it from then on,
//     and the failure call is made once, on the writer thread.
// POSIX only, as the relay is.
#ifndef DNSSD_IPC_TOOL_OUTPUT_QUEUE_H
#define DNSSD_IPC_TOOL_OUTPUT_QUEUE_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "output.h"

namespace dnssd_ipc_tool {

class OutputQueue final : public OutputSink {
public:
    // Writes to |fd|, holding at most |limit| bytes of events waiting (and
    // one event more, when it came to an empty queue).
    OutputQueue(int fd, std::size_t limit);
    OutputQueue(const OutputQueue &) = delete;
    OutputQueue &operator=(const OutputQueue &) = delete;
    // Ends the writer; one still stuck in a write after finish() gave up is
    // left to the end of the process.
    ~OutputQueue();

    void take(std::string &text) override;
    int error() const override;

    // Events dropped so far, in all.
    std::size_t dropped() const;
    // Whether the queue has room for a short event now.
    bool has_room() const;
    // Called once, on the writer thread, when a write fails; it must not call
    // back into the queue. Null: no call.
    void on_failure(std::function<void()> call);
    // Waits until every queued event is written or the writing failed, giving
    // up once no byte was written for |patience|; the events left unwritten.
    std::size_t finish(std::chrono::milliseconds patience);

private:
    struct State;
    static void write_batches(const std::shared_ptr<State> &state);

    std::shared_ptr<State> state_;  // shared with the writer, which may outlive the queue
    std::thread writer_;
};

}  // namespace dnssd_ipc_tool

#endif
