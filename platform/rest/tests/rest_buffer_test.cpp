// Large request bodies and responses are kept in storage mapped for them
// alone, not in the heap of the thread that built them. The test counts
// what is taken from the heap through operator new while such a buffer is
// held.
#include <stdlib.h>

#include <atomic>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "RestHttp.h"

namespace {

std::atomic<long long> g_heapBytes{0};

// Bytes counted ahead of each block, kept a multiple of the largest alignment.
constexpr size_t kHeader = alignof(std::max_align_t);

} // namespace

void *operator new(size_t n)
{
    void *p = malloc(n + kHeader);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<size_t *>(p) = n;
    g_heapBytes += static_cast<long long>(n);
    return static_cast<char *>(p) + kHeader;
}

void operator delete(void *p) noexcept
{
    if (p != nullptr) {
        char *block = static_cast<char *>(p) - kHeader;
        g_heapBytes -= static_cast<long long>(*reinterpret_cast<size_t *>(block));
        free(block);
    }
}

void operator delete(void *p, size_t) noexcept
{
    operator delete(p);
}

namespace {

constexpr size_t kBody = 2u * 1024u * 1024u;
// What a request's head, fields and small buffers may take from the heap.
constexpr long long kSmall = 64 * 1024;

TEST(RestBufferTest, LargeRequestBodyIsNotHeldInTheHeap)
{
    std::string wire = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n" +
                       std::string(kBody, 'b');
    long long before = g_heapBytes.load();
    {
        rest::RequestParser parser;
        boost::beast::error_code ec;
        size_t at = 0;
        // In pieces as the server reads them, so the body grows as it does there.
        while (at < wire.size() && !parser.is_done()) {
            size_t used = parser.Feed(wire.data() + at, std::min<size_t>(16384, wire.size() - at), ec);
            ASSERT_FALSE(ec && ec != boost::beast::http::error::need_more) << ec.message();
            at += used;
            if (used == 0) {
                break;
            }
        }
        ASSERT_TRUE(parser.is_done());
        ASSERT_EQ(parser.request().body.size(), kBody);
        EXPECT_EQ(parser.request().body.find_first_not_of('b'), rest::Bytes::npos);
        EXPECT_LT(g_heapBytes.load() - before, kSmall);
    }
}

TEST(RestBufferTest, LargeResponseIsNotHeldInTheHeap)
{
    std::string body(kBody, 'r');
    long long before = g_heapBytes.load();
    {
        rest::Bytes out = rest::SerializeResponse(200, {}, "text/plain", body.data(), body.size(), false);
        EXPECT_EQ(out.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0);
        EXPECT_EQ(out.substr(out.size() - kBody).find_first_not_of('r'), rest::Bytes::npos);
        EXPECT_LT(g_heapBytes.load() - before, kSmall);
    }
}

// Small buffers come from the heap as before: a mapping each would cost a
// system call and a page for every header line.
TEST(RestBufferTest, SmallBuffersComeFromTheHeap)
{
    long long before = g_heapBytes.load();
    rest::Bytes small(1000, 's');
    EXPECT_GE(g_heapBytes.load() - before, 1000);
}

} // namespace
