// Base64 as the centre and the push handler speak it, for tests and
// benchmarks that build push bodies and read replies.
#ifndef TIVRA_TEST_CODEC_H
#define TIVRA_TEST_CODEC_H

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace tivra_test {

inline std::string B64(const std::string &in)
{
    std::vector<unsigned char> out(4 * ((in.size() + 2) / 3) + 1);
    int n =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()));
    return std::string(reinterpret_cast<char *>(out.data()), static_cast<size_t>(n));
}

inline std::string UnB64(const std::string &in)
{
    if (in.empty()) {
        return "";
    }
    std::vector<unsigned char> out(in.size());
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()));
    if (n < 0) {
        return "<bad base64>";
    }
    size_t len = static_cast<size_t>(n);
    for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) {
        --len;
    }
    return std::string(reinterpret_cast<char *>(out.data()), len);
}

} // namespace tivra_test

#endif // TIVRA_TEST_CODEC_H
