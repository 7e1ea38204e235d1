// `setupkit list`: the catalog as `unzip -l` shows it, with -v as `unzip -v` (plus the
// general purpose flags), or with --tsv one tab-separated line per item for scripts and
// tests. Lines are formatted by hand into one output buffer that is written in 1 MiB blocks,
// so listing 100,000 items costs little beyond loading the catalog.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "console.h"
#include "open_archive.h"
#include "zip/archive.h"
#include "zip/methods.h"

namespace setupkit {
namespace {

enum class TListStyle { lsShort, lsVerbose, lsTsv };

// Writes one line straight into the output buffer: the buffer grows once per line by a bound
// on the line's length, the fields are written through a pointer, and the writer trims the
// buffer to what was written when it goes away.
class TLineWriter {
  public:
    // `name_bytes`: the length of the longest name the line will hold.
    TLineWriter(std::string& out, std::size_t name_bytes) : out_(out) {
        const std::size_t start = out.size();
        out.resize(start + kFieldBytes + 4 * name_bytes);
        at_ = out.data() + start;
    }
    ~TLineWriter() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }
    TLineWriter(const TLineWriter&) = delete;
    TLineWriter& operator=(const TLineWriter&) = delete;

    void Char(char c) { *at_++ = c; }
    // Literal text of the fields (method names, separators): at most kFieldBytes per line.
    void Text(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    // `value` in decimal, right-aligned in `width` characters (wider when it needs more).
    void Signed(int64_t value, int width = 0) {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
        (void)error;  // 24 characters hold every 64-bit value
        const auto count = static_cast<int>(end - digits);
        for (int pad = width - count; pad > 0; --pad) {
            *at_++ = ' ';
        }
        Text(std::string_view(digits, static_cast<std::size_t>(count)));
    }
    // `value` as exactly `digits` lower-case hexadecimal digits.
    void Hex(uint32_t value, int digits) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            *at_++ = kHex[(value >> shift) & 0xF];
        }
    }
    void TwoDigits(unsigned value) {
        *at_++ = static_cast<char>('0' + value / 10 % 10);
        *at_++ = static_cast<char>('0' + value % 10);
    }
    // A name with its control characters (which would break a line or steer a terminal) as
    // \xNN; at most four characters per byte. Runs of plain characters are copied whole.
    void Name(std::string_view name) {
        std::size_t plain = 0;  // start of the run not yet copied
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto byte = static_cast<unsigned char>(name[i]);
            if (byte < 0x20 || byte == 0x7F) [[unlikely]] {
                Text(name.substr(plain, i - plain));
                *at_++ = '\\';
                *at_++ = 'x';
                Hex(byte, 2);
                plain = i + 1;
            }
        }
        Text(name.substr(plain));
    }
    // "YYYY-MM-DD HH:MM" of the DOS date and time words, field by field as stored (an
    // impossible date is shown as it is, never rejected).
    void DosDateTime(uint16_t date, uint16_t time) {
        Signed(1980 + (date >> 9), 4);
        *at_++ = '-';
        TwoDigits((date >> 5) & 0x0Fu);
        *at_++ = '-';
        TwoDigits(date & 0x1Fu);
        *at_++ = ' ';
        TwoDigits(static_cast<unsigned>(time >> 11));
        *at_++ = ':';
        TwoDigits((time >> 5) & 0x3Fu);
    }
    void Percent(int percent) {
        Signed(percent, 3);
        *at_++ = '%';
    }

    // Room for everything on a line but the name: the widest line (-v) holds 3 numbers of at
    // most 20 characters, a method name of at most 12, the date, CRC, flags and separators.
    static constexpr std::size_t kFieldBytes = 160;

  private:
    std::string& out_;
    char* at_;
};

// Space saved in whole percent, as unzip rounds it; 0 for an empty item.
int SavedPercent(int64_t uncompressed, int64_t compressed) {
    if (uncompressed <= 0) {
        return 0;
    }
    const double saved = 100.0 *
                         (static_cast<double>(uncompressed) - static_cast<double>(compressed)) /
                         static_cast<double>(uncompressed);
    return static_cast<int>(std::lround(std::fmax(-999.0, saved)));
}

// The method as unzip -v names it (the method table's name); deflate shows its speed option
// from flag bits 1 and 2.
std::string MethodName(uint16_t method, uint16_t flags) {
    if (method == zip::kMethodDeflated) {
        static constexpr char kSpeed[] = "NXFS";
        return std::string("Defl:") + kSpeed[(flags >> 1) & 3];
    }
    if (const zip::TAbMethodInfo* info = zip::FindMethod(method)) {
        return std::string(info->name);
    }
    return "Unk:" + std::to_string(method);
}

void AppendFileCount(std::string& out, int count) {
    out += std::to_string(count);
    out += count == 1 ? " file\n" : " files\n";
}

// `value` right-aligned in `width` characters.
std::string Padded(int64_t value, std::size_t width) {
    std::string text = std::to_string(value);
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

void ListArchive(TOpenedArchive& opened, const std::string& file_name, TListStyle style,
                 TOutput& output) {
    zip::TAbZipArchive& archive = opened.Archive();
    std::string& out = output.Buffer();
    if (style != TListStyle::lsTsv) {
        {
            TLineWriter line(out, file_name.size());
            line.Text("Archive:  ");
            line.Name(file_name);
        }
        if (opened.PayloadOffset() >= 0) {
            out += "  (payload appended at byte " + std::to_string(opened.PayloadOffset()) + ")";
        }
        out += '\n';
        out += style == TListStyle::lsShort
                   ? "  Length      Date    Time    Name\n"
                     "---------  ---------- -----   ----\n"
                   : " Length   Method    Size  Cmpr    Date    Time   CRC-32   Flags   Name\n"
                     "--------  ------  ------- ---- ---------- ----- --------  ------  ----\n";
    }
    // Totals wrap like unsigned numbers: hostile sizes must not make them undefined.
    uint64_t total_uncompressed = 0;
    uint64_t total_compressed = 0;
    const int count = archive.Count();
    for (int index = 0; index < count; ++index) {
        const zip::TAbZipItem& item = archive.Items(index);
        const int64_t uncompressed = item.UncompressedSize();
        const int64_t compressed = item.CompressedSize();
        total_uncompressed += static_cast<uint64_t>(uncompressed);
        total_compressed += static_cast<uint64_t>(compressed);
        const zip::TAbZipDirectoryFileHeader& header = item.ItemInfo();
        {
            TLineWriter line(out, item.FileName().size());
            switch (style) {
                case TListStyle::lsTsv:
                    line.Name(item.FileName());
                    line.Char('\t');
                    line.Signed(header.CompressionMethod());
                    line.Text("\t0x");
                    line.Hex(header.GeneralPurposeBitFlag(), 4);
                    line.Char('\t');
                    line.Hex(item.CRC32(), 8);
                    line.Char('\t');
                    line.Signed(compressed);
                    line.Char('\t');
                    line.Signed(uncompressed);
                    line.Char('\t');
                    line.Signed(item.DiskNumberStart());
                    break;
                case TListStyle::lsShort:
                    line.Signed(uncompressed, 9);
                    line.Text("  ");
                    line.DosDateTime(item.LastModFileDate(), item.LastModFileTime());
                    line.Text("   ");
                    line.Name(item.FileName());
                    break;
                case TListStyle::lsVerbose: {
                    line.Signed(uncompressed, 8);
                    line.Text("  ");
                    const std::string method =
                        MethodName(header.CompressionMethod(), header.GeneralPurposeBitFlag());
                    line.Text(method);
                    for (std::size_t pad = method.size(); pad < 6; ++pad) {
                        line.Char(' ');
                    }
                    line.Char(' ');
                    line.Signed(compressed, 8);
                    line.Char(' ');
                    line.Percent(SavedPercent(uncompressed, compressed));
                    line.Char(' ');
                    line.DosDateTime(item.LastModFileDate(), item.LastModFileTime());
                    line.Char(' ');
                    line.Hex(item.CRC32(), 8);
                    line.Text("  0x");
                    line.Hex(header.GeneralPurposeBitFlag(), 4);
                    line.Text("  ");
                    line.Name(item.FileName());
                    break;
                }
            }
            line.Char('\n');
        }
        output.FlushIfFull();
    }
    const auto sum_uncompressed = static_cast<int64_t>(total_uncompressed);
    const auto sum_compressed = static_cast<int64_t>(total_compressed);
    if (style == TListStyle::lsShort) {
        out += "---------                     -------\n";
        out += Padded(sum_uncompressed, 9) + "                     ";
        AppendFileCount(out, count);
    } else if (style == TListStyle::lsVerbose) {
        out += "--------          -------  ---                                    -------\n";
        out += Padded(sum_uncompressed, 8) + "         " + Padded(sum_compressed, 8) + " " +
               Padded(SavedPercent(sum_uncompressed, sum_compressed), 3) + "%" +
               "                                    ";
        AppendFileCount(out, count);
    }
}

}  // namespace

const TCommand kListCommand = {
    "list",
    "list [-v | --tsv] ARCHIVE",
    "print the catalog of ARCHIVE",
    "list [-v | --tsv] ARCHIVE\n"
    "  Prints the catalog of ARCHIVE, one item per line in catalog order.\n"
    "  (no option)  like 'unzip -l': Length, Date, Time, Name, then the totals.\n"
    "  -v           like 'unzip -v': Length, Method, Size (compressed), Cmpr (space saved),\n"
    "               Date, Time, CRC-32, Flags (general purpose bits), Name, then the totals.\n"
    "  --tsv        no header and no totals; per item the tab-separated columns: name (UTF-8),\n"
    "               method (decimal), general purpose flags (0x%04x), CRC-32 (%08x),\n"
    "               compressed size, uncompressed size, disk number start (decimal).\n"
    "  Dates and times are the items' DOS time stamps (local time when they were stored).\n",
    RunList,
};

int RunList(const std::vector<std::string>& args) {
    TListStyle style = TListStyle::lsShort;
    bool style_given = false;
    std::string file_name;
    bool have_file = false;
    bool options_done = false;
    for (const std::string& arg : args) {
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && (arg == "-v" || arg == "--tsv")) {
            const TListStyle wanted = arg == "-v" ? TListStyle::lsVerbose : TListStyle::lsTsv;
            if (style_given && wanted != style) {
                throw EUsageError("list: -v and --tsv cannot be combined");
            }
            style = wanted;
            style_given = true;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            throw EUsageError("list: unknown option '" + arg + "'");
        } else if (have_file) {
            throw EUsageError("list: only one ARCHIVE may be given");
        } else {
            file_name = arg;
            have_file = true;
        }
    }
    if (!have_file) {
        throw EUsageError("list: no ARCHIVE given");
    }
    const std::unique_ptr<TOpenedArchive> opened = OpenArchive(file_name);
    TOutput output;
    ListArchive(*opened, file_name, style, output);
    if (!output.Flush()) {
        throw std::runtime_error("cannot write to standard output");
    }
    return kExitSuccess;
}

}  // namespace setupkit
