// Run log: the read buffer's slots, how callers take and fill them and how
// the mover and the exit flush take the records from them.
//
// Callers on several threads at once must not pass a written cache line
// around for every record. So a caller takes slots a chunk at a time: one
// atomic step on the word of slots taken gives its thread several slots in
// a row, which it fills with its next records. Each slot has a mark of its
// own, on a line of its own, written by the slot's thread and read by the
// mover: the pass it was taken in and its state. A mark of an earlier pass
// means the slot is still unused in this one.
//
// The mover and the exit flush, holding the read buffer's lock, close the
// word (callers then wait), settle every slot taken in the pass (a copy
// under way is waited for, an unused slot is given up: a thread that comes
// back to it finds it so and takes a new chunk), squeeze the unused slots
// out so that the records keep their order, take the records and open the
// word again for a new pass with what is left. The buffers change places
// only while the word is closed and every slot settled, so each copy goes
// into the read buffer its chunk is in.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "RunlogInternal.h"

namespace {

// The word of slots taken: the count in the low bits, then the closed flag,
// then the pass. The count runs past 2048 by at most two chunks for each
// thread, far from the flag.
constexpr uint64_t kCountMask = (uint64_t{1} << 20) - 1;
constexpr uint64_t kClosed = uint64_t{1} << 20;
constexpr unsigned kPassShift = 21;
constexpr uint64_t kFirstPass = 1; // marks start at pass 0: unused

// A slot's mark: pass << 2 | state.
constexpr uint64_t kCopying = 1;
constexpr uint64_t kComplete = 2;
constexpr uint64_t kGivenUp = 3;
constexpr uint64_t kStateMask = 3;

// Slots a caller takes at once. At most that many less one stay unused
// for each thread that stops logging in a pass.
constexpr uint32_t kChunkSlots = 16;
// How far ahead in its chunk a caller fetches slots.
constexpr uint32_t kSlotsAhead = 4;

struct alignas(64) Padded {
    std::atomic<uint64_t> value{0};
};
Padded g_taken;
Padded g_marks[RUNLOG_BUFFER_RECORDS];
// The read buffer as callers see it: set while the word is closed, read
// after a chunk was taken in an open pass.
std::atomic<LOCAL_SAVE_BUFFER_STRU *> g_fillBuffer{nullptr};
// The pass of the word as the last close left it.
uint64_t g_closedPass = kFirstPass;

// A thread's chunk: slots next..end-1 of `buffer`, taken in `pass`.
// `followsOn`: it came right after the thread's previous chunk, no other
// caller having taken slots in between, so the thread most likely logs
// alone and its next chunk will follow on too.
struct Chunk {
    LOCAL_SAVE_BUFFER_STRU *buffer;
    uint64_t pass;
    uint32_t next;
    uint32_t end;
    bool followsOn;
    uint64_t fullPass; // the pass in which the thread found the buffer full, or 0
};
__attribute__((tls_model("initial-exec"))) thread_local Chunk t_chunk = {nullptr, 0, 0, 0, false, 0};

constexpr uint64_t Mark(uint64_t pass, uint64_t state)
{
    return pass << 2 | state;
}

// A caller waiting for the mover to open the read buffer: a swap is a
// moment, moving records into a part-full save buffer a little longer.
void WaitForOpenReadBuffer(unsigned round)
{
    if (round < 200) {
        __builtin_ia32_pause();
    } else if (round < 1000) {
        sched_yield();
    } else {
        usleep(50);
    }
}

// Slots are a page apart, so the processor does not fetch them ahead by
// itself: a slot of the caller's own chunk (no other caller writes there)
// and its mark are fetched before the caller gets to them, as many lines
// as the record just queued had (the next is likely alike). For writing
// (prefetchw; a no-op where the processor lacks it): the copy then finds
// the lines its own instead of asking the cores that read them last.
inline void FetchForWriting(const void *line)
{
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char *>(line)));
}

void FetchSlot(LOCAL_SAVE_BUFFER_STRU *buffer, uint32_t slot, size_t used)
{
    FetchForWriting(&g_marks[slot]);
    const char *at = reinterpret_cast<const char *>(&buffer->stLogStru[slot]);
    size_t lines = std::min<size_t>(used / 64 + 1, 16);
    for (size_t i = 0; i < lines; ++i) {
        FetchForWriting(at + i * 64);
    }
}

// Takes a new chunk for the calling thread. false: the record is dropped,
// as the read buffer is full for this pass. The word is not read before
// the step (that would cost its line twice), except by a thread that found
// it closed or the buffer full: that one looks until it may step again, so
// each thread steps at most once in a closed word and once in a full one.
bool TakeChunk(Chunk &chunk, size_t used)
{
    bool look = chunk.fullPass != 0;
    for (unsigned round = 0;;) {
        uint64_t word;
        if (look) {
            word = g_taken.value.load(std::memory_order_relaxed);
            if ((word & kClosed) != 0) {
                WaitForOpenReadBuffer(round++);
                continue;
            }
            if ((word >> kPassShift) == chunk.fullPass) {
                return false; // overload: dropped without a report
            }
            chunk.fullPass = 0;
        }
        word = g_taken.value.fetch_add(kChunkSlots, std::memory_order_acquire);
        if ((word & kClosed) != 0) {
            look = true; // the opening overwrites this step's count
            continue;
        }
        uint64_t pass = word >> kPassShift;
        uint32_t first = static_cast<uint32_t>(word & kCountMask);
        if (first >= RUNLOG_BUFFER_RECORDS) {
            chunk.fullPass = pass;
            return false;
        }
        chunk.followsOn = pass == chunk.pass && first == chunk.end;
        chunk.buffer = g_fillBuffer.load(std::memory_order_relaxed);
        chunk.pass = pass;
        chunk.next = first;
        chunk.end = std::min(first + kChunkSlots, RUNLOG_BUFFER_RECORDS);
        // A chunk that follows on was fetched ahead by the one before.
        for (uint32_t slot = first + 1; !chunk.followsOn && slot < chunk.end && slot <= first + kSlotsAhead; ++slot) {
            FetchSlot(chunk.buffer, slot, used);
        }
        return true;
    }
}

// Settles the mark of every slot taken in the closing pass and squeezes the
// records out of the unused ones, keeping their order. `copiesEnd`: whether
// a copy under way will complete (not in a forked child, where its thread
// is gone). Returns the records held.
uint32_t SettleSlots(LOCAL_SAVE_BUFFER_STRU *buffer, uint64_t pass, uint32_t taken, bool copiesEnd)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < taken; ++i) {
        std::atomic<uint64_t> &mark = g_marks[i].value;
        bool complete = false;
        for (unsigned round = 0;; ++round) {
            uint64_t seen = mark.load(std::memory_order_acquire);
            if ((seen >> 2) < pass) {
                if (mark.compare_exchange_strong(seen, Mark(pass, kGivenUp), std::memory_order_acquire)) {
                    break; // unused: its thread takes a new chunk
                }
                continue;
            }
            uint64_t state = seen & kStateMask;
            if (state == kComplete) {
                complete = true;
                break;
            }
            if (state == kGivenUp) {
                break;
            }
            if (!copiesEnd) {
                mark.store(Mark(pass, kGivenUp), std::memory_order_relaxed);
                break;
            }
            // A copy takes well under a microsecond, unless its thread was
            // preempted.
            if (round < 1000) {
                __builtin_ia32_pause();
            } else {
                sched_yield();
            }
        }
        if (!complete) {
            continue;
        }
        if (kept != i) {
            RunlogCopyRecord(&buffer->stLogStru[kept], &buffer->stLogStru[i]);
        }
        ++kept;
    }
    return kept;
}

uint32_t TakenCount(uint64_t word)
{
    return static_cast<uint32_t>(std::min<uint64_t>(word & kCountMask, RUNLOG_BUFFER_RECORDS));
}

} // namespace

void RunlogResetSlots()
{
    for (Padded &mark : g_marks) {
        mark.value.store(0, std::memory_order_relaxed);
    }
    g_closedPass = kFirstPass;
    g_fillBuffer.store(gLocalReadBuffer, std::memory_order_relaxed);
    g_taken.value.store(kFirstPass << kPassShift, std::memory_order_release);
}

uint32_t RunlogCloseReadBuffer()
{
    uint64_t word = g_taken.value.fetch_or(kClosed, std::memory_order_acquire);
    g_closedPass = word >> kPassShift;
    uint32_t held = SettleSlots(gLocalReadBuffer, g_closedPass, TakenCount(word), true);
    gLocalReadBuffer->ulWritePos = held;
    return held;
}

void RunlogOpenReadBuffer()
{
    uint64_t pass = g_closedPass + 1;
    uint32_t held = gLocalReadBuffer->ulWritePos;
    // The records left for the next pass are complete in it.
    for (uint32_t i = 0; i < held; ++i) {
        g_marks[i].value.store(Mark(pass, kComplete), std::memory_order_relaxed);
    }
    g_fillBuffer.store(gLocalReadBuffer, std::memory_order_relaxed);
    g_taken.value.store(pass << kPassShift | held, std::memory_order_release);
}

void RunlogSlotsInForkedChild()
{
    uint64_t word = g_taken.value.load(std::memory_order_relaxed);
    g_closedPass = word >> kPassShift;
    gLocalReadBuffer->ulWritePos = SettleSlots(gLocalReadBuffer, g_closedPass, TakenCount(word), false);
    RunlogOpenReadBuffer();
}

uint32_t RunlogQueueRecord(const LOG_RECORD_STRU *record)
{
    if (g_ulRunlogStarted.load(std::memory_order_acquire) == 0) {
        LOG_Printf(ERR, "[RUN_LOG]%s(%d): Runlog init fail.", "LOG_Write_to_Buffer", __LINE__);
        return 1;
    }
    if (!RunlogLocksReady()) {
        LOG_Printf(WARNING, "[RUN_LOG]%s(%d): BufferLock not init.", "LOG_Write_to_Buffer", __LINE__);
        return 1;
    }
    Chunk &chunk = t_chunk;
    size_t used = RunlogUsedBytes(record);
    for (;;) {
        if (chunk.next < chunk.end) {
            std::atomic<uint64_t> &mark = g_marks[chunk.next].value;
            uint64_t seen = mark.load(std::memory_order_relaxed);
            // The slot's mark is of an earlier pass unless the mover gave it
            // up (or a later pass took it): then the chunk's rest is gone.
            if ((seen >> 2) < chunk.pass &&
                mark.compare_exchange_strong(seen, Mark(chunk.pass, kCopying), std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                memcpy(&chunk.buffer->stLogStru[chunk.next], record, used);
                mark.store(Mark(chunk.pass, kComplete), std::memory_order_release);
                ++chunk.next;
                // Beyond the chunk only while the thread seems to log alone:
                // otherwise those slots are most likely another's to write.
                uint32_t ahead = chunk.next + kSlotsAhead - 1;
                if (ahead < chunk.end || (chunk.followsOn && ahead < RUNLOG_BUFFER_RECORDS)) {
                    FetchSlot(chunk.buffer, ahead, used);
                }
                return 0;
            }
            chunk.end = chunk.next;
        }
        if (!TakeChunk(chunk, used)) {
            return 0;
        }
    }
}
