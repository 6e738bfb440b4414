#include "RecordDigest.h"

#include <openssl/evp.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <new>

#include "TivraDefine.h"

// Short texts are gathered into pieces of kPiece bytes and hashed a piece
// at a time: one hash call per record costs more than hashing the record.
// Texts of kLong bytes or more are hashed where they are.
//
// Walking the records (cold map nodes and separately allocated texts) costs
// a good part of what hashing them does. For an object with many records,
// once the calling thread has gathered its first piece, a second thread
// walks the rest and gathers pieces ahead while the calling thread hashes.
// The hashing stays on the calling thread from start to end.
namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr size_t kLong = kPiece / 4;
// Below this many records still to walk, a thread costs more than it saves.
constexpr size_t kWalkerRecords = 2048;
constexpr int kBuffers = 8;
constexpr int kSlots = 16;

struct Hash {
    EVP_MD_CTX *ctx;
    bool ok;

    Hash() : ctx(EVP_MD_CTX_new()) { ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1; }
    ~Hash() { EVP_MD_CTX_free(ctx); }
    void Update(const char *data, size_t len) { ok = ok && EVP_DigestUpdate(ctx, data, len) == 1; }
};

struct Piece {
    const char *data;
    size_t len;
    int buffer; // -1: a record's own text
};

// The second thread's walk and the hand-over of its pieces. Everything
// below m_mutex is shared and read or written under it.
class Walker {
public:
    Walker(ConfigItemMap::const_iterator from, ConfigItemMap::const_iterator end) : m_from(from), m_end(end) {}
    ~Walker()
    {
        (void)pthread_cond_destroy(&m_freed);
        (void)pthread_cond_destroy(&m_filled);
        (void)pthread_mutex_destroy(&m_mutex);
    }

    bool Start()
    {
        m_area.reset(new (std::nothrow) char[kBuffers * kPiece]);
        if (m_area == nullptr) {
            return false;
        }
        for (int i = 0; i < kBuffers; ++i) {
            m_free[m_freeCount++] = i;
        }
        int iRet = pthread_create(&m_thread, nullptr, Main, this);
        if (iRet != 0) {
            TIVRA_ERR("PmaInterface::CalCrc, pthread_create error:%d.", iRet);
            return false;
        }
        return true;
    }

    // Hashes the walked pieces in order as they come, then joins the
    // thread; returns the length the thread walked.
    size_t Drain(Hash &hash)
    {
        (void)pthread_mutex_lock(&m_mutex);
        for (;;) {
            while (m_count == 0 && !m_done) {
                (void)pthread_cond_wait(&m_filled, &m_mutex);
            }
            if (m_count == 0) {
                break;
            }
            // The piece keeps its slot, and its buffer, until it is hashed.
            Piece piece = m_slots[m_head];
            (void)pthread_mutex_unlock(&m_mutex);
            hash.Update(piece.data, piece.len);
            (void)pthread_mutex_lock(&m_mutex);
            m_head = (m_head + 1) % kSlots;
            --m_count;
            if (piece.buffer >= 0) {
                m_free[m_freeCount++] = piece.buffer;
            }
            if (m_walkerWaits && Roomy()) {
                (void)pthread_cond_signal(&m_freed);
            }
        }
        (void)pthread_mutex_unlock(&m_mutex);
        (void)pthread_join(m_thread, nullptr);
        return m_bytes;
    }

private:
    static void *Main(void *self)
    {
        static_cast<Walker *>(self)->Walk();
        return nullptr;
    }

    char *Buffer(int i) { return m_area.get() + static_cast<size_t>(i) * kPiece; }

    void Walk()
    {
        (void)pthread_mutex_lock(&m_mutex);
        int current = m_free[--m_freeCount];
        (void)pthread_mutex_unlock(&m_mutex);
        size_t used = 0;
        size_t bytes = 0;
        for (auto it = m_from; it != m_end; ++it) {
            const char *text = it->second->szConfigData;
            size_t len = strlen(text);
            if (len == 0) {
                continue;
            }
            bytes += len;
            if (len >= kLong) {
                if (used > 0) {
                    current = Hand(Buffer(current), used, current, true);
                    used = 0;
                }
                (void)Hand(text, len, -1, false);
                continue;
            }
            if (used + len > kPiece) {
                current = Hand(Buffer(current), used, current, true);
                used = 0;
            }
            memcpy(Buffer(current) + used, text, len);
            used += len;
        }
        if (used > 0) {
            (void)Hand(Buffer(current), used, current, false);
        }
        (void)pthread_mutex_lock(&m_mutex);
        m_bytes = bytes;
        m_done = true;
        (void)pthread_cond_signal(&m_filled);
        (void)pthread_mutex_unlock(&m_mutex);
    }

    // The walk outruns the hash. Once it has to wait, it waits until half
    // the buffers and slots are free again rather than for each one: every
    // wake-up costs both threads more than gathering a piece.
    bool Roomy() const { return m_freeCount >= kBuffers / 2 && m_count <= kSlots / 2; }

    void AwaitRoom()
    {
        m_walkerWaits = true;
        while (!Roomy()) {
            (void)pthread_cond_wait(&m_freed, &m_mutex);
        }
        m_walkerWaits = false;
    }

    // Queues a piece for the hash; with another, returns a free buffer to
    // gather the next piece in.
    int Hand(const char *data, size_t len, int buffer, bool another)
    {
        (void)pthread_mutex_lock(&m_mutex);
        if (m_count == kSlots) {
            AwaitRoom();
        }
        m_slots[(m_head + m_count) % kSlots] = Piece{data, len, buffer};
        ++m_count;
        (void)pthread_cond_signal(&m_filled);
        int next = -1;
        if (another) {
            if (m_freeCount == 0) {
                AwaitRoom();
            }
            next = m_free[--m_freeCount];
        }
        (void)pthread_mutex_unlock(&m_mutex);
        return next;
    }

    const ConfigItemMap::const_iterator m_from;
    const ConfigItemMap::const_iterator m_end;
    std::unique_ptr<char[]> m_area;
    pthread_t m_thread;

    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_filled = PTHREAD_COND_INITIALIZER;
    pthread_cond_t m_freed = PTHREAD_COND_INITIALIZER;
    Piece m_slots[kSlots];
    int m_head = 0;
    int m_count = 0;
    int m_free[kBuffers];
    int m_freeCount = 0;
    bool m_walkerWaits = false;
    bool m_done = false;
    size_t m_bytes = 0;
};

} // namespace

bool DigestRecords(const ConfigItemMap &items, unsigned char *digest, RecordDigestRun *run)
{
    Hash hash;
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kPiece]);
    size_t used = 0;
    size_t bytes = 0;
    size_t left = items.size();
    bool walked = false;
    bool tried = false;
    for (auto it = items.begin(); it != items.end(); ++it, --left) {
        const char *text = it->second->szConfigData;
        size_t len = strlen(text);
        if (len == 0) {
            continue;
        }
        if (piece == nullptr || len >= kLong) {
            if (used > 0) {
                hash.Update(piece.get(), used);
                used = 0;
            }
            hash.Update(text, len);
            bytes += len;
            continue;
        }
        if (used + len > kPiece) {
            if (!tried && left >= kWalkerRecords) {
                tried = true;
                // The thread walks on from this record while this one
                // hashes its piece, which covers the thread's start.
                Walker walker(it, items.end());
                if (walker.Start()) {
                    hash.Update(piece.get(), used);
                    bytes += walker.Drain(hash);
                    walked = true;
                    used = 0;
                    break;
                }
            }
            hash.Update(piece.get(), used);
            used = 0;
        }
        memcpy(piece.get() + used, text, len);
        used += len;
        bytes += len;
    }
    if (used > 0) {
        hash.Update(piece.get(), used);
    }
    if (run != nullptr) {
        run->bytes = bytes;
        run->walked = walked;
    }
    unsigned int len = 0;
    return hash.ok && EVP_DigestFinal_ex(hash.ctx, digest, &len) == 1 && len == 64;
}
