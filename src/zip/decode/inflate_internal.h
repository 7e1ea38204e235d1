// The parts of Inflate: bit input, decode tables and output window, exposed for inflate.cc
// and its tests. The bit input keeps a 16 KiB byte buffer consumed in little-endian 32-bit
// words (zero bytes complete the last word) under a 64-bit bit buffer; the decode tables are
// two-level; the window writes its output in 32 KiB pieces and keeps a large buffer so that
// history moves to the front only now and then. Observable behaviour (output, errors, write
// sizes, final source position) is that of the classic one-word, single-level design.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtl/stream.h"
#include "zip/decode/inflate.h"

namespace zip {

[[noreturn]] void ThrowInflateError(TAbInflateCause cause);

// --- bit input ---------------------------------------------------------------------------

// Bit input over a 16 KiB byte buffer refilled from the source. Bits are consumed least
// significant first (RFC 1951). The byte buffer is consumed in whole 32-bit words measured
// from the start of the last refill or the end of the last ReadBuffer, as the classic design
// does, so refills happen at the same input positions and the zero bytes that complete the
// last word are the same. The bit buffer holds up to 64 bits; bits above the count are zero
// whenever the careful (word) operations run.
class TAbDfInBitStream {
  public:
    static constexpr std::size_t kBufferBytes = 16384;
    // Room before the buffer for bytes handed back by ReadBuffer, and after it so that the
    // decoding loop may load 8 bytes at any position below the end.
    static constexpr std::size_t kFrontBytes = 8;
    static constexpr std::size_t kBackBytes = 8;
    static constexpr std::size_t kStorageBytes = kFrontBytes + kBufferBytes + kBackBytes;

    // Reads nothing yet. `source` is not owned. The first form allocates its buffer; the
    // second uses `storage` (kStorageBytes, not owned), whatever it holds: only bytes read
    // from the source or handed back in front of the buffer are ever read from it.
    explicit TAbDfInBitStream(rtl::TStream& source);
    TAbDfInBitStream(rtl::TStream& source, uint8_t* storage);
    TAbDfInBitStream(const TAbDfInBitStream&) = delete;
    TAbDfInBitStream& operator=(const TAbDfInBitStream&) = delete;

    // One bit; EAbInternalInflateError (ReadBit) when the input is exhausted.
    uint32_t ReadBit();
    // `count` bits (1 to 16); EAbInternalInflateError when the count is outside that range or
    // the input is exhausted (ReadBits).
    uint32_t ReadBits(int count);
    // The next `count` bits (1 to 32) without consuming them; bits past the end are 0.
    uint32_t PeekBits(int count);
    // Consumes `count` bits; EAbInternalInflateError (DiscardBits) when fewer are left.
    void DiscardBits(int count);
    // The slow half of DiscardBits: the count must be 1 to 32 (EAbInternalInflateError).
    void DiscardMoreBits(int count);
    // Drops the bits up to the next byte boundary.
    void AlignToByte();
    // After AlignToByte: `count` whole bytes; EAbInternalInflateError (ReadBuffer) when the
    // input ends first.
    void ReadBuffer(void* buffer, std::size_t count);
    // Keeps the 0 to 3 unconsumed bytes, reads the rest of the buffer from the source and
    // completes the last word with zero bytes when the source came up short. False when the
    // buffer is empty afterwards.
    bool RefillBuffer();
    // Moves the source back to just after the last byte used (a partly used byte counts as
    // used). Call once, at the end.
    void ReturnUnusedBytes();

    // Loads whole words until `count` bits (at most 64) are there, refilling the byte buffer
    // only when a word is needed and none is buffered. False when the input cannot supply
    // them; the bits that are there stay.
    bool EnsureBits(int count);

    // State shared with the decoding loop of DecodeData, which copies it into locals and
    // writes it back (WordAlign restores the word phase afterwards).
    uint8_t* pos_;        // next unread byte
    uint8_t* end_;        // end of the valid bytes
    uint8_t* word_base_;  // a word boundary: words start at word_base_ + 4k
    uint64_t bits_ = 0;
    int bit_count_ = 0;  // 0 to 64
    // Restores whole-word consumption after the loop loaded single bytes: hands back or loads
    // 1 to 3 bytes so that pos_ is on a word boundary, and clears the bits above the count.
    // Needs the bytes around pos_ to be in the buffer (the loop keeps a margin).
    void WordAlign();

  private:
    void LoadWords();

    rtl::TStream& source_;
    std::unique_ptr<uint8_t[]> owned_;  // the storage when none was given
    uint8_t* data_;                     // start of the 16 KiB buffer inside the storage
    int fake_count_ = 0;
};

// --- decode tables -----------------------------------------------------------------------

// A decode table entry (32 bits):
//   bits 0-7    total bits the entry consumes (at most 31): code length plus extra bits; for a
//               subtable link, the number of index bits of the subtable. Nothing else lives
//               in the low byte, so the fast loop can subtract whole entries from a bit count
//               of which only the low byte is kept.
//   bits 8-11   code length; for an error, the cause
//   bit 12      link to a subtable whose first entry is at the value
//   bit 13      error (the value is 0, so that a distance decodes as 0)
//   bit 14      end of block
//   bit 15      literal: the value is the byte
//   bits 16-31  value: byte, length or distance base, code-length symbol, subtable offset
namespace entry {
constexpr uint32_t kTotalMask = 0xFF;
constexpr int kLengthShift = 8;
constexpr uint32_t kSubtable = 1u << 12;
constexpr uint32_t kError = 1u << 13;
constexpr uint32_t kEndOfBlock = 1u << 14;
constexpr uint32_t kLiteral = 1u << 15;
constexpr int kValueShift = 16;

constexpr uint32_t Make(uint32_t value, uint32_t code_length, uint32_t extra_bits, uint32_t flags) {
    return (value << kValueShift) | flags | (code_length << kLengthShift) |
           (code_length + extra_bits);
}
constexpr uint32_t Error(TAbInflateCause cause) {
    return kError | (static_cast<uint32_t>(cause) << kLengthShift);
}
constexpr uint32_t Total(uint32_t e) { return e & kTotalMask; }
constexpr uint32_t CodeLength(uint32_t e) { return (e >> kLengthShift) & 0xF; }
constexpr uint32_t Value(uint32_t e) { return e >> kValueShift; }
constexpr TAbInflateCause Cause(uint32_t e) { return static_cast<TAbInflateCause>(CodeLength(e)); }
static_assert(static_cast<uint32_t>(TAbInflateCause::kDistance64Symbol) <= 0xF,
              "the causes a table entry holds fit in its code length field");
}  // namespace entry

// What a tree decodes: the meaning of each symbol and of unused codes.
enum class TAbDfTreeKind : uint8_t { kCodeLengths, kLiteralLength, kDistance };

// A canonical Huffman decode table (RFC 1951 section 3.2.2). Decoding the next input bits
// gives the same symbol as a single table of 2^MaxCodeLen entries filled in symbol order
// (later symbols overwrite earlier ones when the lengths over-subscribe the code space);
// codes that no symbol fills decode as error entries. The first kMainBits bits index the
// main table; longer codes continue in subtables. The entries are stored in memory given
// at construction and already carry the meaning of each symbol (literal, length base and
// extra bits, distance base and extra bits), which differs between Deflate and Deflate64.
class TAbDfDecodeHuffmanTree {
  public:
    static constexpr int kCodeLengthMainBits = 7;
    static constexpr int kLiteralMainBits = 11;
    static constexpr int kDistanceMainBits = 8;
    // Entries a table of each kind may need, whatever the lengths.
    static constexpr std::size_t kCodeLengthEntries = std::size_t{1} << kCodeLengthMainBits;
    static constexpr std::size_t kLiteralEntries =
        (std::size_t{1} << kLiteralMainBits) + (std::size_t{1} << 15);
    static constexpr std::size_t kDistanceEntries =
        (std::size_t{1} << kDistanceMainBits) + (std::size_t{1} << 15);

    // `table` must hold the entry count of the kind; it is not owned.
    TAbDfDecodeHuffmanTree(int alphabet_size, int def_max_code_len, TAbDfTreeKind kind,
                           bool deflate64, uint32_t* table);

    // Builds from `count` code lengths (each 0 to DefMaxCodeLen) starting at
    // code_lengths[start_index]; the symbols are 0 to count - 1.
    void Build(const uint8_t* code_lengths, int start_index, int count);

    int AlphabetSize() const { return alphabet_size_; }
    int DefMaxCodeLen() const { return def_max_code_len_; }
    int MaxCodeLen() const { return max_code_len_; }
    int MainBits() const { return main_bits_; }
    const uint32_t* Table() const { return table_; }

    // The entry for the next input bits (at least MaxCodeLen of them are meaningful).
    uint32_t Lookup(uint64_t bits) const {
        uint32_t e = table_[bits & main_mask_];
        if ((e & entry::kSubtable) != 0) [[unlikely]] {
            e = table_[entry::Value(e) + ((bits >> main_bits_) & ((1u << entry::Total(e)) - 1))];
        }
        return e;
    }

  private:
    uint32_t SymbolEntry(int symbol, int code_length) const;
    uint32_t HoleEntry() const;

    int alphabet_size_;
    int def_max_code_len_;
    int max_code_len_ = 0;
    int main_bits_;
    uint32_t main_mask_;
    TAbDfTreeKind kind_;
    bool deflate64_;
    const uint32_t* symbol_base_;  // per symbol: its entry without the code length
    uint32_t* table_;
};

// --- output window -----------------------------------------------------------------------

// Whether the output window computes the CRC-32 of its output.
enum class TAbDfChecksum : uint8_t { kCrc32, kNone };

// History window and output. Bytes leave for the destination in pieces of 32,768 bytes: one
// piece after every literal, copy or buffer step that brings the unwritten bytes up to the
// flush threshold (64 KiB for Deflate, 96 KiB for Deflate64), the rest at the end. Each piece
// is run through the CRC-32 first (unless TAbDfChecksum::kNone). The buffer is larger than
// the threshold so that the unwritten bytes move to its front only when its end comes near.
// A direct window (InflateToBuffer) is the caller's output buffer itself: it never slides or
// moves, and its "slides" only run the CRC-32 over each complete 32 KiB. Folding the CRC-32
// inside the fast loop instead (one carry-less-multiply step of 32, 64 or 128 bytes after
// each copy, 256 bytes to 4 KiB behind the output) made InflateToBuffer with the CRC-32 6-10 %
// slower on bench/run-inflate, while the same loop without the CRC-32 kept its speed.
class TAbDfOutputWindow {
  public:
    static constexpr std::size_t kSlideBytes = 32768;
    // Room the decoding loop may write beyond a copy's end (8- and 16-byte stores, at least
    // 40 bytes per copy).
    static constexpr std::size_t kSlackBytes = 48;
    // Extra room beyond threshold + longest copy, so that moves to the front are rare.
    static constexpr std::size_t kRoomBytes = 256 * 1024;
    // The smallest buffer of each variant.
    static constexpr std::size_t StorageBytes(bool deflate64) {
        return (deflate64 ? 98304 + 65538 : 65536 + 258) + kRoomBytes + kSlackBytes;
    }

    // `dest` is not owned. The first form allocates its buffer; the second uses `storage`
    // (`storage_bytes`, at least StorageBytes(deflate64), not owned) whatever it holds: no
    // byte is read from it before this window has written it, as copies may reach back only
    // to the first byte this window produced.
    TAbDfOutputWindow(rtl::TStream& dest, bool deflate64,
                      TAbDfChecksum checksum = TAbDfChecksum::kCrc32);
    TAbDfOutputWindow(rtl::TStream& dest, bool deflate64, TAbDfChecksum checksum, uint8_t* storage,
                      std::size_t storage_bytes);
    // A window that is the output itself (`out`, `out_bytes`, not owned): nothing is copied
    // or written anywhere; the CRC-32 runs over each 32 KiB as soon as it is complete, while
    // it is still in the cache, and over the rest at the end. Output beyond `out_bytes` is
    // EAbInternalInflateError (kOutputFull). The fast loop runs while the longest copy and
    // the slack fit before the end; the last bytes are added exactly.
    TAbDfOutputWindow(uint8_t* out, std::size_t out_bytes, bool deflate64, TAbDfChecksum checksum);
    TAbDfOutputWindow(const TAbDfOutputWindow&) = delete;
    TAbDfOutputWindow& operator=(const TAbDfOutputWindow&) = delete;

    void AddLiteral(uint8_t value);
    // Copies `length` bytes from `distance` bytes back (overlapping copies repeat, RFC 1951
    // section 3.2.3). EAbInternalInflateError when the distance reaches before the output.
    void AddLenDist(int length, int distance);
    void AddBuffer(const uint8_t* data, std::size_t count);
    // AddBuffer in two steps, without a copy: room for `count` bytes (at most 16,384) at the
    // write pointer, valid until CommitBuffer, which adds the bytes put there.
    uint8_t* ReserveBuffer(std::size_t count);
    void CommitBuffer(std::size_t count);
    // Writes out everything buffered and returns the CRC-32 of all output (0 with
    // TAbDfChecksum::kNone).
    uint32_t Checksum();
    // Writes out everything buffered (the final write-out).
    void WriteOut();
    // True once a write to the destination has raised: the destination may hold part or
    // all of that write (the item pipeline's output stream writes, then raises a user
    // abort), so nothing is written to it again.
    bool DestinationFailed() const { return dest_failed_; }

    // Writes the first 32,768 unwritten bytes (the slide). `pending` bytes past the write
    // pointer (reserved, not yet committed) move with the others when the buffer is
    // compacted.
    void Slide(std::size_t pending = 0);
    // Slides until `length` more bytes fit below threshold + longest copy.
    void MakeRoom(std::size_t length) {
        while (write_ + length > slide_at_ + max_match_)
            [[unlikely]] { Slide(); }
    }
    // The bytes produced so far (those of a direct window: its output).
    std::size_t ProducedBytes() const { return static_cast<std::size_t>(write_ - begin_); }

    // State shared with the decoding loop.
    uint8_t* begin_;     // first byte of history (the buffer's start)
    uint8_t* write_;     // end of the bytes produced
    uint8_t* slide_at_;  // unwritten start + flush threshold (direct: the next CRC-32 point)
    std::size_t max_match_;

  private:
    void Compact(std::size_t pending);
    // Runs `count` bytes through the CRC-32 and writes them all to the destination (a direct
    // window has none).
    void Emit(const uint8_t* data, std::size_t count);
    // Slide of a direct window: the CRC-32 of the complete 32 KiB pieces, and the next
    // point at which one is complete, kept at or below fast_end_.
    void SlideDirect();
    // Room for `length` more bytes in a direct window (kOutputFull when there is none).
    void CheckRoom(std::size_t length) const;

    rtl::TStream* dest_;                // null for a direct window
    std::unique_ptr<uint8_t[]> owned_;  // the storage when none was given
    uint8_t* unwritten_;                // first byte not yet written to dest (or checksummed)
    uint8_t* limit_;                    // end of the buffer less the slack
    // Direct window: the end of the output, and the highest slide_at_ for which the fast
    // loop's longest copy and its slack stay before that end.
    uint8_t* end_ = nullptr;
    uint8_t* fast_end_ = nullptr;
    std::size_t threshold_;
    uint32_t crc_ = 0xFFFFFFFF;
    bool checksum_;
    bool dest_failed_ = false;
};

// --- block routines ----------------------------------------------------------------------

// Scratch memory of one Inflate call: decode tables and code lengths.
struct TAbDfScratch {
    uint32_t code_length_table[TAbDfDecodeHuffmanTree::kCodeLengthEntries];
    uint32_t literal_table[TAbDfDecodeHuffmanTree::kLiteralEntries];
    uint32_t distance_table[TAbDfDecodeHuffmanTree::kDistanceEntries];
    uint8_t lengths[286 + 32];
};

// All the memory of one Inflate call, in one block (TAbInflateWorkspace keeps one).
struct TAbInflateMemory {
    uint8_t input[TAbDfInBitStream::kStorageBytes];
    uint8_t window[TAbDfOutputWindow::StorageBytes(true)];
    TAbDfScratch scratch;
};
static_assert(TAbDfOutputWindow::StorageBytes(true) >= TAbDfOutputWindow::StorageBytes(false));

void InflateStoredBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window);
void InflateFixedBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64);
void InflateDynamicBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64,
                         TAbDfScratch& scratch);
void ReadLitDistCodeLengths(TAbDfInBitStream& bits, const TAbDfDecodeHuffmanTree& tree,
                            uint8_t* lengths, int count);
void DecodeData(TAbDfInBitStream& bits, TAbDfOutputWindow& window,
                const TAbDfDecodeHuffmanTree& literal_tree,
                const TAbDfDecodeHuffmanTree& distance_tree, bool deflate64);

}  // namespace zip
