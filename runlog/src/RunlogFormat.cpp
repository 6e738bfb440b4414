// Run log: the record text's formatter. Records are formatted on the
// caller's thread, and the general printf machinery costs more than the
// rest of a record together; the conversions hosts use nearly always are
// done here, everything else by vsnprintf_s, with the same result.
#include <sys/types.h>

#include <cstdarg>
#include <cstring>

#include "RunlogInternal.h"

namespace {

// The characters written so far into a text of at most `room` more.
struct Out {
    char *p;
    size_t room;
    bool cut;

    void Put(const char *s, size_t n)
    {
        if (n > room) {
            n = room;
            cut = true;
        }
        memcpy(p, s, n);
        p += n;
        room -= n;
    }
};

enum class Length { None, Long, LongLong, Size };

// Formats `format` for the conversions %s %d %i %u %x %X %c %% with the
// length modifiers l, ll and z, and no flag, width or precision. Returns
// false, having written an unspecified part, for anything else. Stops as
// soon as the text is cut: what follows cannot show.
bool FormatCommon(Out &out, const char *format, va_list ap)
{
    const char *f = format;
    while (!out.cut) {
        const char *pct = strchrnul(f, '%');
        out.Put(f, static_cast<size_t>(pct - f));
        if (*pct == '\0') {
            return true;
        }
        f = pct + 1;
        Length length = Length::None;
        if (*f == 'l') {
            ++f;
            length = Length::Long;
            if (*f == 'l') {
                ++f;
                length = Length::LongLong;
            }
        } else if (*f == 'z') {
            ++f;
            length = Length::Size;
        }
        char conv = *f++;
        char digits[24];
        char *end = digits + sizeof digits;
        switch (conv) {
        case 's': {
            if (length != Length::None) {
                return false;
            }
            const char *s = va_arg(ap, const char *);
            if (s == nullptr) {
                s = "(null)";
            }
            out.Put(s, strnlen(s, out.room + 1));
            break;
        }
        case 'd':
        case 'i': {
            long long v;
            switch (length) {
            case Length::Long: v = va_arg(ap, long); break;
            case Length::LongLong: v = va_arg(ap, long long); break;
            case Length::Size: v = va_arg(ap, ssize_t); break;
            default: v = va_arg(ap, int); break;
            }
            unsigned long long magnitude =
                v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            char *start = RunlogDigits(end, magnitude);
            if (v < 0) {
                *--start = '-';
            }
            out.Put(start, static_cast<size_t>(end - start));
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v;
            switch (length) {
            case Length::Long: v = va_arg(ap, unsigned long); break;
            case Length::LongLong: v = va_arg(ap, unsigned long long); break;
            case Length::Size: v = va_arg(ap, size_t); break;
            default: v = va_arg(ap, unsigned); break;
            }
            char *start = RunlogDigits(end, v, conv == 'u' ? 10 : 16, conv == 'X');
            out.Put(start, static_cast<size_t>(end - start));
            break;
        }
        case 'c': {
            if (length != Length::None) {
                return false;
            }
            char c = static_cast<char>(static_cast<unsigned char>(va_arg(ap, int)));
            out.Put(&c, 1);
            break;
        }
        case '%':
            if (length != Length::None) {
                return false;
            }
            out.Put("%", 1);
            break;
        default: return false; // flags, width, precision, other conversions, a lone '%'
        }
    }
    return true;
}

} // namespace

int RunlogFormat(char *dest, size_t destMax, size_t count, const char *format, va_list args)
{
    if (dest == nullptr || format == nullptr || destMax == 0 || count >= destMax) {
        return vsnprintf_s(dest, destMax, count, format, args);
    }
    va_list ap;
    va_copy(ap, args);
    Out out = {dest, count, false};
    bool done = FormatCommon(out, format, ap);
    va_end(ap);
    if (!done) {
        return vsnprintf_s(dest, destMax, count, format, args);
    }
    *out.p = '\0';
    if (out.cut) {
        return -1; // cut to the count, as vsnprintf_s cuts
    }
    return static_cast<int>(out.p - dest);
}
