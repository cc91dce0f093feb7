// SPDX-License-Identifier: MIT
#include "output_queue.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace dnssd_ipc_tool {

struct OutputQueue::State {
    int fd = -1;
    std::size_t limit = 0;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string queued;  // whole events, in order
    std::size_t queued_events = 0;
    std::size_t writing_events = 0;  // in the batch being written
    std::size_t dropped = 0;
    int error = 0;
    bool closing = false;
    bool done = false;  // the writer has returned
    std::function<void()> failure;
    std::atomic<uint64_t> written{0};  // bytes, for finish() to see progress
};

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor and a size
OutputQueue::OutputQueue(int fd, std::size_t limit) : state_(std::make_shared<State>()) {
    state_->fd = fd;
    state_->limit = limit;
    writer_ = std::thread([state = state_] { write_batches(state); });
}

OutputQueue::~OutputQueue() {
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->closing = true;
        state_->failure = nullptr;
        state_->queued.clear();  // what finish() left is not written
        state_->queued_events = 0;
        done = state_->done || state_->writing_events == 0;
    }
    state_->changed.notify_all();
    if (done) {
        writer_.join();
    } else {
        writer_.detach();  // blocked in write(); it holds its own reference to the state
    }
}

// The one place that writes: a batch at a time, everything queued when it starts.
void OutputQueue::write_batches(const std::shared_ptr<State> &state) {
    std::string batch;
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return !state->queued.empty() || state->closing; });
        if (state->queued.empty()) {
            break;
        }
        batch.swap(state->queued);
        state->writing_events = state->queued_events;
        state->queued_events = 0;
        lock.unlock();
        int failure = 0;
        std::size_t done = 0;
        while (done < batch.size()) {
            const ssize_t count = ::write(state->fd, batch.data() + done, batch.size() - done);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                failure = errno;
                break;
            }
            done += static_cast<std::size_t>(count);
            state->written += static_cast<uint64_t>(count);
        }
        batch.clear();
        if (batch.capacity() > state->limit) {
            std::string().swap(batch);
        }
        lock.lock();
        state->writing_events = 0;
        if (failure != 0) {
            state->error = failure;
            state->queued.clear();
            state->queued_events = 0;
            if (state->failure) {
                state->failure();
            }
            break;
        }
        state->changed.notify_all();
    }
    state->done = true;
    state->changed.notify_all();
}

void OutputQueue::take(std::string &text) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->error != 0) {
            // Nothing is written any more; the relay is told and stops.
        } else if (!state_->queued.empty() && state_->queued.size() + text.size() > state_->limit) {
            ++state_->dropped;
        } else {
            if (state_->queued.empty()) {
                state_->queued.swap(text);
            } else {
                state_->queued += text;
            }
            ++state_->queued_events;
        }
    }
    text.clear();
    state_->changed.notify_all();
}

int OutputQueue::error() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->error;
}

std::size_t OutputQueue::dropped() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->dropped;
}

bool OutputQueue::has_room() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->queued.size() < state_->limit / 2;
}

void OutputQueue::on_failure(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failure = std::move(call);
}

std::size_t OutputQueue::finish(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    uint64_t seen = state_->written;
    for (;;) {
        const bool over = state_->changed.wait_for(lock, patience, [&] {
            return state_->error != 0 || state_->done ||
                   (state_->queued.empty() && state_->writing_events == 0);
        });
        if (over) {
            return state_->error != 0 ? state_->queued_events : 0;
        }
        const uint64_t now = state_->written;
        if (now == seen) {
            return state_->queued_events + state_->writing_events;
        }
        seen = now;
    }
}

}  // namespace dnssd_ipc_tool
