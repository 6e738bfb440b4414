#include "PmaInterface.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <signal.h>

#include <atomic>

#include "vestolk.h"

namespace {

// Counts SIGPIPE deliveries; the handler does nothing else, since only
// async-signal-safe work is allowed there (a lock-free atomic is). The coder
// that installs it logs the delivery afterwards, on its own thread.
std::atomic<int> g_sigpipeCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "the SIGPIPE count must be lock-free");
std::atomic<int> g_sigpipeLogged{0};

void InstallSigpipeHandler()
{
    (void)signal(SIGPIPE, PmaInterface::sigpipe_handle);
}

void LogSigpipeDeliveries()
{
    int seen = g_sigpipeCount.load();
    int logged = g_sigpipeLogged.load();
    if (seen != logged && g_sigpipeLogged.compare_exchange_strong(logged, seen)) {
        TIVRA_ERR_AS("sigpipe_handle", "PmaInterface::enter sigpipe_handle");
    }
}

} // namespace

void PmaInterface::sigpipe_handle(int)
{
    g_sigpipeCount.fetch_add(1);
}

int PmaInterface::Base64Encode(const char *in, int len, char *out, int outLen)
{
    InstallSigpipeHandler();
    int result = EncodeBase64(in, len, out, outLen);
    LogSigpipeDeliveries();
    return result;
}

int PmaInterface::Base64Decode(const char *in, int len, char *out)
{
    InstallSigpipeHandler();
    int result = DecodeBase64(in, len, out);
    LogSigpipeDeliveries();
    return result;
}

int PmaInterface::EncodeBase64(const char *in, int len, char *out, int outLen)
{
    if (in == nullptr || out == nullptr || len < 0 || outLen <= 0) {
        return -1;
    }
    BIO *b64 = BIO_new(BIO_f_base64());
    if (b64 == nullptr) {
        TIVRA_ERR("PmaInterface::Base64Encode,b64 is null.");
        return -1;
    }
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        TIVRA_ERR("PmaInterface::Base64Encode,bio null.");
        BIO_free(b64);
        return -1;
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    b64 = BIO_push(b64, bio);
    int result = -1;
    if ((len == 0 || BIO_write(b64, in, len) == len) && BIO_flush(b64) == 1) {
        BUF_MEM *mem = nullptr;
        BIO_get_mem_ptr(b64, &mem);
        if (mem != nullptr && mem->length < static_cast<size_t>(outLen)) {
            if (mem->length > 0) {
                (void)memcpy_s(out, static_cast<size_t>(outLen), mem->data, mem->length);
            }
            out[mem->length] = '\0';
            result = static_cast<int>(mem->length);
        }
    }
    BIO_free_all(b64);
    return result;
}

int PmaInterface::DecodeBase64(const char *in, int len, char *out)
{
    if (in == nullptr || out == nullptr || len < 0) {
        return -1;
    }
    if (len == 0) {
        out[0] = '\0';
        return 0;
    }
    BIO *b64 = BIO_new(BIO_f_base64());
    if (b64 == nullptr) {
        TIVRA_ERR("PmaInterface::Base64Decode,b64 is null.");
        return -1;
    }
    BIO *bio = BIO_new_mem_buf(in, len);
    if (bio == nullptr) {
        TIVRA_ERR("PmaInterface::Base64Decode,bio is null.");
        BIO_free(b64);
        return -1;
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    b64 = BIO_push(b64, bio);
    int total = 0;
    for (;;) {
        int n = BIO_read(b64, out + total, len - total);
        if (n < 0) {
            total = -1;
            break;
        }
        if (n == 0) {
            break;
        }
        total += n;
        if (total >= len) {
            break;
        }
    }
    BIO_free_all(b64);
    if (total < 0) {
        return -1;
    }
    out[total] = '\0';
    return total;
}
