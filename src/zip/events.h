// Types shared by the archive, its spanned-set stream and the unzip component: the common
// root that event senders derive from, the small enumerations and sets, and the event types.
// Events are rtl::TCallback slots (move-only); an empty slot means "no handler attached" and each
// firing site applies the documented default (confirm yes, Abort false, nothing changed).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "rtl/callback.h"
#include "rtl/stream.h"
#include "zip/errors.h"

namespace zip {

class TAbArchiveItem;
class TAbZipArchive;

// Common root of every object that fires events (archive, span stream, component), so that
// one event type serves all of them. Handlers compare `Sender` by address or ask AsZipArchive.
class TAbObject {
  public:
    virtual ~TAbObject() = default;
    TAbObject() = default;
    TAbObject(const TAbObject&) = delete;
    TAbObject& operator=(const TAbObject&) = delete;
    // This object as the ZIP archive it is, or null when it is none.
    virtual TAbZipArchive* AsZipArchive() { return nullptr; }
};

// The kind of an archive file (one byte, values 0 to 9 in this order).
enum TAbArchiveType : uint8_t {
    atUnknown,
    atZip,
    atSpannedZip,
    atSelfExtZip,
    atTar,
    atGzip,
    atGzippedTar,
    atCab,
    atBzip2,
    atBzippedTar,
};

// Archive status (one byte). asBusy is never set when only reading.
enum TAbArchiveStatus : uint8_t { asInvalid, asIdle, asBusy };

// What an operation does to an item (one byte); reading only ever reports ptExtract.
enum TAbProcessType : uint8_t {
    ptAdd,
    ptDelete,
    ptExtract,
    ptFreshen,
    ptMove,
    ptReplace,
    ptFoundUnhandled,
};

// Extraction options: eoCreateDirs is bit 0, eoRestorePath bit 1.
enum TAbExtractOption : uint8_t { eoCreateDirs, eoRestorePath };

// A set of TAbExtractOption (the empty set by default).
class TAbExtractOptions {
  public:
    constexpr TAbExtractOptions() = default;
    constexpr TAbExtractOptions(std::initializer_list<TAbExtractOption> options) {
        for (TAbExtractOption option : options) {
            bits_ = static_cast<uint8_t>(bits_ | Bit(option));
        }
    }
    constexpr bool Contains(TAbExtractOption option) const { return (bits_ & Bit(option)) != 0; }
    constexpr void Include(TAbExtractOption option) {
        bits_ = static_cast<uint8_t>(bits_ | Bit(option));
    }
    constexpr void Exclude(TAbExtractOption option) {
        bits_ = static_cast<uint8_t>(bits_ & ~Bit(option));
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr uint8_t Bits() const { return bits_; }
    friend constexpr bool operator==(TAbExtractOptions, TAbExtractOptions) = default;

  private:
    static constexpr uint8_t Bit(TAbExtractOption option) {
        return static_cast<uint8_t>(1u << option);
    }
    uint8_t bits_ = 0;
};

// Event types; "&" marks a parameter the handler may change (Abort, Confirm, names).
using TAbArchiveEvent = rtl::TCallback<void(TAbObject& Sender)>;
using TAbArchiveProgressEvent =
    rtl::TCallback<void(TAbObject& Sender, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemProgressEvent =
    rtl::TCallback<void(TAbObject& Sender, TAbArchiveItem& Item, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemConfirmEvent = rtl::TCallback<void(TAbObject& Sender, TAbArchiveItem& Item,
                                                       TAbProcessType ProcessType, bool& Confirm)>;
using TAbConfirmOverwriteEvent = rtl::TCallback<void(std::string& Name, bool& Confirm)>;
using TAbArchiveItemFailureEvent =
    rtl::TCallback<void(TAbObject& Sender, TAbArchiveItem& Item, TAbProcessType ProcessType,
                        TAbErrorClass ErrorClass, int32_t ErrorCode)>;
using TAbNeedPasswordEvent = rtl::TCallback<void(TAbObject& Sender, std::string& NewPassword)>;
using TAbRequestDiskEvent = rtl::TCallback<void(TAbObject& Sender, bool& Abort)>;
using TAbRequestImageEvent = rtl::TCallback<void(TAbObject& Sender, int32_t ImageNumber,
                                                 std::string& ImageName, bool& Abort)>;
using TAbRequestNthDiskEvent =
    rtl::TCallback<void(TAbObject& Sender, uint8_t DiskNumber, bool& Abort)>;

// The archive's internal progress callback handed to the item decoders (whole percentages).
using TAbProgressEvent = rtl::TCallback<void(uint8_t Progress, bool& Abort)>;

// Item decoder slots installed by the component: to a file named `NewName`, into a stream,
// and a test-only decoder (never called when reading).
using TAbArchiveItemExtractEvent =
    rtl::TCallback<void(TAbObject& Sender, TAbArchiveItem& Item, const std::string& NewName)>;
using TAbArchiveItemExtractToStreamEvent =
    rtl::TCallback<void(TAbObject& Sender, TAbArchiveItem& Item, rtl::TStream& OutStream)>;
using TAbArchiveItemTestEvent = rtl::TCallback<void(TAbObject& Sender, TAbArchiveItem& Item)>;

// The default disk request: shows `text` under `caption` with OK and Cancel and answers true
// for OK. Process-wide and replaceable, so that the program decides how it asks (Setup.exe: a
// message box; setupkit: its terminal; tests: a recorder).
using TAbDiskPrompt = bool (*)(const std::string& caption, const std::string& text);
// Installs `prompt`; nullptr restores the engine's own, which shows nothing and answers
// Cancel.
void SetDiskPrompt(TAbDiskPrompt prompt);
// The prompt now installed (never null).
TAbDiskPrompt DiskPrompt();

}  // namespace zip
