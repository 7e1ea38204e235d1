// The integer-only printf formatting of the shipped programs (print_format.h).
#include "shipped/print_format.h"

#include <cstdint>

namespace shipped {
namespace {

// The text so far: bytes past the buffer are counted, not written.
class TOutput {
  public:
    // Keeps the pointer without owning or testing it. With a size of 0 neither Put nor Finish
    // touches the buffer, so a caller can pass 0 just to measure the text.
    TOutput(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
    void Put(char c) {
        // The test for 0 must come first, because 0 - 1 would wrap to the largest size_t and let
        // every byte through. One byte is held back for the terminator: a size of 4 stores indexes
        // 0 to 2.
        if (size_ != 0 && length_ < size_ - 1) {
            buffer_[length_] = c;
        }
        // Counted even when the byte was dropped, so that Finish can report the length the whole
        // text needs.
        ++length_;
    }
    void Put(char c, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Put(c);
        }
    }
    // Copies by count and needs no terminating zero. With a count of 0 the pointer is never read,
    // which is why PutField may be given a null prefix.
    void Put(const char* text, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Put(text[i]);
        }
    }
    // Terminates the text; the length, or -1 when it is too long for an int.
    int Finish() {
        // The terminator goes after the text, or into the last byte when the text was cut. "hello"
        // in a buffer of 4 leaves "hel", a zero at index 3, and a result of 5.
        if (size_ != 0) {
            buffer_[length_ < size_ ? length_ : size_ - 1] = '\0';
        }
        return length_ <= 0x7FFFFFFF ? static_cast<int>(length_) : -1;
    }

  private:
    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

// The flags, width and precision of one directive. A precision of -1 differs from 0: it leaves the
// zero flag in force and prints one digit for the value 0.
struct TDirective {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;  // none
};

// A field: sign or prefix, then zeros, then the digits, padded to the width.
void PutField(TOutput& out, const TDirective& directive, const char* prefix,
              std::size_t prefix_length, const char* digits, std::size_t digit_count,
              std::size_t zeros) {
    // For "%+6d" of 42 the prefix is 1 and the digits 2, so body is 3 and pad is 3, giving "
    // +42"; "%+06d" gives "+00042". A body wider than the width is never cut.
    const std::size_t body = prefix_length + zeros + digit_count;
    const std::size_t width = directive.width > 0 ? static_cast<std::size_t>(directive.width) : 0;
    const std::size_t pad = width > body ? width - body : 0;
    // The zero flag counts only without "-" and without a precision; in the other cases the
    // padding is spaces. This condition and the next two share out the padding so that exactly one
    // of them writes it.
    if (!directive.left && !(directive.zero && directive.precision < 0)) {
        out.Put(' ', pad);
    }
    out.Put(prefix, prefix_length);
    // Zero padding follows the prefix, so the sign or "0x" stays in front of it.
    if (!directive.left && directive.zero && directive.precision < 0) {
        out.Put('0', pad);
    }
    out.Put('0', zeros);
    out.Put(digits, digit_count);
    if (directive.left) {
        out.Put(' ', pad);
    }
}

// Turns a magnitude into digits, works out the precision's zeros and the prefix, and leaves the
// layout to PutField. The sign comes separately in `negative`, so the full 64-bit range fits.
void PutInteger(TOutput& out, const TDirective& directive, uint64_t magnitude, bool negative,
                unsigned base, bool upper, char conversion) {
    // The longest case is a 64-bit value in octal, 22 digits. Zeros asked for by a precision are
    // not stored here but passed on as a count, so a large precision cannot overrun the array.
    char digits[24];
    std::size_t count = 0;
    const char* const alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (magnitude != 0) {
        // Digits come out lowest first and fill the array from its end, so the finished number
        // starts `count` bytes before the end.
        digits[sizeof digits - 1 - count] = alphabet[magnitude % base];
        magnitude /= base;
        ++count;
    }
    // A precision of 0 prints no digit for 0; otherwise at least one.
    if (count == 0 && directive.precision != 0) {
        digits[sizeof digits - 1] = '0';
        count = 1;
    }
    std::size_t zeros = 0;
    // "%.5d" of 42 has 2 digits and so gets 3 zeros: "00042".
    if (directive.precision >= 0 && static_cast<std::size_t>(directive.precision) > count) {
        zeros = static_cast<std::size_t>(directive.precision) - count;
    }
    char prefix[2];
    std::size_t prefix_length = 0;
    // Tests the conversion, not the base, because "u" is also base 10 but takes no sign, plus or
    // space.
    if (conversion == 'd' || conversion == 'i') {
        if (negative) {
            prefix[prefix_length++] = '-';
        } else if (directive.plus) {
            prefix[prefix_length++] = '+';
        } else if (directive.space) {
            prefix[prefix_length++] = ' ';
        }
    } else if (directive.alternate && base == 16 && count != 0 &&
               !(count == 1 && digits[sizeof digits - 1] == '0')) {
        // Reached only for a nonzero value: "%#x" of 0 prints a plain "0".
        prefix[prefix_length++] = '0';
        prefix[prefix_length++] = upper ? 'X' : 'x';
    } else if (directive.alternate && base == 8 && zeros == 0 &&
               (count == 0 || digits[sizeof digits - count] != '0')) {
        // "%#o" of 8 prints "010". Nothing is added when a precision's zeros or the digit 0
        // already lead; with "%#.0o" of 0, which has no digits, this zero is the whole output.
        zeros = 1;
    }
    PutField(out, directive, prefix, prefix_length, digits + sizeof digits - count, count, zeros);
}

enum class TSize { kInt, kChar, kShort, kLong, kLongLong, kMax, kSize, kPointerDifference };

}  // namespace

// Copies plain text and handles each directive in the order flags, width, precision, size,
// conversion. Arguments are taken from the list in that same order, so a "*" width is read before
// a "*" precision and both before the value.
int PrintFormat(char* buffer, std::size_t size, const char* format, std::va_list arguments) {
    TOutput out(buffer, size);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out.Put(*p++);
            continue;
        }
        ++p;
        TDirective directive;
        // Flags may come in any order and repeat. A leading 0 is consumed here as a flag, so
        // "%08x" leaves 8 as the width.
        for (;; ++p) {
            if (*p == '-') {
                directive.left = true;
            } else if (*p == '+') {
                directive.plus = true;
            } else if (*p == ' ') {
                directive.space = true;
            } else if (*p == '0') {
                directive.zero = true;
            } else if (*p == '#') {
                directive.alternate = true;
            } else {
                break;
            }
        }
        if (*p == '*') {
            directive.width = va_arg(arguments, int);
            if (directive.width < 0) {
                directive.left = true;
                // The smallest int has no positive counterpart, so it becomes the largest int
                // instead of overflowing.
                directive.width = directive.width == INT32_MIN ? 0x7FFFFFFF : -directive.width;
            }
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p) {
                // Once the width reaches 100000000 further digits are skipped. The largest result
                // is 99999999 * 10 + 9 = 999999999, which still fits an int.
                directive.width = directive.width < 100000000 ? directive.width * 10 + (*p - '0')
                                                              : directive.width;
            }
        }
        if (*p == '.') {
            ++p;
            // A "." with no digits after it means a precision of 0, not none.
            directive.precision = 0;
            if (*p == '*') {
                const int precision = va_arg(arguments, int);
                // A negative "*" precision counts as none given.
                directive.precision = precision < 0 ? -1 : precision;
                ++p;
            } else {
                for (; *p >= '0' && *p <= '9'; ++p) {
                    directive.precision = directive.precision < 100000000
                                              ? directive.precision * 10 + (*p - '0')
                                              : directive.precision;
                }
            }
        }
        TSize length = TSize::kInt;
        // The two-letter sizes are tested before their one-letter beginnings, or "hh" would be
        // taken as "h". Each && stops at the first mismatch, so nothing is read beyond the
        // format's terminating zero.
        if (p[0] == 'h' && p[1] == 'h') {
            length = TSize::kChar;
            p += 2;
        } else if (p[0] == 'h') {
            length = TSize::kShort;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = TSize::kLongLong;
            p += 2;
        } else if (p[0] == 'l') {
            length = TSize::kLong;
            ++p;
        } else if (p[0] == 'j') {
            length = TSize::kMax;
            ++p;
        } else if (p[0] == 'z') {
            length = TSize::kSize;
            ++p;
        } else if (p[0] == 't') {
            length = TSize::kPointerDifference;
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            length = TSize::kLongLong;
            p += 3;
        }
        const char conversion = *p;
        switch (conversion) {
            case 'd':
            case 'i': {
                int64_t value = 0;
                switch (length) {
                    case TSize::kChar:
                        // Variable arguments narrower than int arrive promoted, so the value is
                        // read as an int and then cut down: "%hhd" of 300 prints 44.
                        value = static_cast<signed char>(va_arg(arguments, int));
                        break;
                    case TSize::kShort:
                        value = static_cast<short>(va_arg(arguments, int));
                        break;
                    case TSize::kLong:
                        value = va_arg(arguments, long);
                        break;
                    case TSize::kLongLong:
                        value = va_arg(arguments, long long);
                        break;
                    case TSize::kMax:
                        value = va_arg(arguments, intmax_t);
                        break;
                    case TSize::kSize:
                        // Reads the signed counterpart of size_t, so a negative value keeps its
                        // sign.
                        value = va_arg(arguments, ptrdiff_t);
                        break;
                    case TSize::kPointerDifference:
                        value = va_arg(arguments, ptrdiff_t);
                        break;
                    case TSize::kInt:
                        value = va_arg(arguments, int);
                        break;
                }
                // Negates in unsigned arithmetic, since negating the smallest int64_t as a signed
                // value would overflow; this way it gives 9223372036854775808.
                const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value)
                                                     : static_cast<uint64_t>(value);
                PutInteger(out, directive, magnitude, value < 0, 10, false, conversion);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                uint64_t value = 0;
                switch (length) {
                    case TSize::kChar:
                        value = static_cast<unsigned char>(va_arg(arguments, unsigned));
                        break;
                    case TSize::kShort:
                        value = static_cast<unsigned short>(va_arg(arguments, unsigned));
                        break;
                    case TSize::kLong:
                        value = va_arg(arguments, unsigned long);
                        break;
                    case TSize::kLongLong:
                        value = va_arg(arguments, unsigned long long);
                        break;
                    case TSize::kMax:
                        value = va_arg(arguments, uintmax_t);
                        break;
                    case TSize::kSize:
                        value = va_arg(arguments, std::size_t);
                        break;
                    case TSize::kPointerDifference:
                        value = static_cast<uint64_t>(va_arg(arguments, ptrdiff_t));
                        break;
                    case TSize::kInt:
                        value = va_arg(arguments, unsigned);
                        break;
                }
                const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
                PutInteger(out, directive, value, false, base, conversion == 'X', conversion);
                break;
            }
            case 'p': {
                // As mingw-w64 prints a pointer: the address's full width in upper-case hex.
                TDirective pointer_directive = directive;
                // Two hex digits for each byte of a pointer: 16 digits for 8-byte pointers, 8 for
                // 4-byte ones. Having a precision also turns off the zero flag, so a wider field
                // is padded with spaces.
                pointer_directive.precision = static_cast<int>(2 * sizeof(void*));
                pointer_directive.alternate = false;
                const auto value = reinterpret_cast<uintptr_t>(va_arg(arguments, void*));
                PutInteger(out, pointer_directive, value, false, 16, true, 'X');
                break;
            }
            case 'c': {
                if (length != TSize::kInt) {
                    // Terminates what was written so far before refusing, so the buffer is a valid
                    // string although the result is -1.
                    out.Finish();
                    return -1;  // a wide character
                }
                const char c = static_cast<char>(va_arg(arguments, int));
                PutField(out, directive, nullptr, 0, &c, 1, 0);
                break;
            }
            case 's': {
                if (length != TSize::kInt) {
                    out.Finish();
                    return -1;  // a wide string
                }
                const char* text = va_arg(arguments, const char*);
                if (text == nullptr) {
                    // The replacement obeys width and precision like other text: "%.3s" prints
                    // "(nu".
                    text = "(null)";
                }
                std::size_t count = 0;
                while (text[count] != '\0' &&
                       (directive.precision < 0 ||
                        count < static_cast<std::size_t>(directive.precision))) {
                    ++count;
                }
                TDirective text_directive = directive;
                // The precision has already limited `count`. With it reset to none, a zero flag
                // left set would pad the text with zeros, so the flag is cleared and "%05s" pads
                // with spaces.
                text_directive.zero = false;
                text_directive.precision = -1;
                PutField(out, text_directive, nullptr, 0, text, count, 0);
                break;
            }
            case '%':
                // Flags, width and precision are parsed but ignored here, and no argument is taken
                // for the value.
                out.Put('%');
                break;
            default:
                // Also handles a format ending in a lone "%", where the conversion is the
                // terminating zero; returning here keeps the ++p below from stepping past the end.
                out.Finish();
                return -1;
        }
        ++p;
    }
    return out.Finish();
}

}  // namespace shipped
