// The unzipper component: settings and handlers kept as properties, an archive opened on
// every change of FileName, and the archive's events routed through the component's Do
// operations. Those read the handler fields at the moment of the event, so handlers attached
// after opening still take effect, and every event reaches its handler with the component as
// Sender (the disk and image requests excepted: they go to the archive's handlers as set).
#include "zip/unzipper.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"
#include "zip/payload.h"
#include "zip/util/abutils.h"

namespace zip {

namespace {

// What the archive's slot gets for a handler of the component, which stays its one owner (the
// handlers are move-only): a call of that handler, or nothing while there is none, so that the
// archive applies its default then. The component outlives its archive.
template <typename R, typename... Args>
rtl::TCallback<R(Args...)> CallOf(const rtl::TCallback<R(Args...)>& handler) {
    if (!handler) {
        return nullptr;
    }
    // The lambda holds a reference to the component's field, not a copy, so it calls whatever the
    // field contains at that moment. Whether the slot is empty, however, is decided here once,
    // which is why the setters call CallOf again after changing a field.
    return [&handler](Args... args) { return handler(std::forward<Args>(args)...); };
}

// Keeps a browser in the list at most once, even when one meter serves as both its archive meter
// and its item meter. A single Unwatch therefore removes it completely.
void Watch(std::vector<TAbBaseBrowser*>& watchers, TAbBaseBrowser& browser) {
    if (std::find(watchers.begin(), watchers.end(), &browser) == watchers.end()) {
        watchers.push_back(&browser);
    }
}

// A browser that is not in the list leaves it unchanged, so callers may unwatch twice.
void Unwatch(std::vector<TAbBaseBrowser*>& watchers, TAbBaseBrowser& browser) {
    watchers.erase(std::remove(watchers.begin(), watchers.end(), &browser), watchers.end());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// IAbProgressMeter

IAbProgressMeter::~IAbProgressMeter() {
    // Taken out first: MeterRemoved may unregister the browser from this list.
    const std::vector<TAbBaseBrowser*> watchers = std::move(watchers_);
    // A moved-from vector is valid but its contents are unspecified. Clearing it makes sure the
    // Unwatch calls made through MeterRemoved work on an empty list.
    watchers_.clear();
    for (TAbBaseBrowser* browser : watchers) {
        browser->MeterRemoved(*this);
    }
}

// ---------------------------------------------------------------------------------------
// TAbBaseBrowser

TAbBaseBrowser::TAbBaseBrowser() = default;

// Leaves the watcher lists first, so that a meter destroyed later does not call MeterRemoved on a
// freed browser. With the same meter in both roles, the second Unwatch finds nothing to remove.
TAbBaseBrowser::~TAbBaseBrowser() {
    if (archive_progress_meter_ != nullptr) {
        Unwatch(archive_progress_meter_->watchers_, *this);
    }
    if (item_progress_meter_ != nullptr) {
        Unwatch(item_progress_meter_->watchers_, *this);
    }
    archive_.reset();  // nothing is written back
}

void TAbBaseBrowser::SetArchiveProgressMeter(IAbProgressMeter* meter) {
    // The one list entry stands for both roles, so it must stay while the old meter still shows
    // item progress. Example: with meter M in both roles, setting the archive meter to null keeps
    // the browser in M's list, and M's destructor can still clear the item role.
    if (archive_progress_meter_ != nullptr && archive_progress_meter_ != item_progress_meter_) {
        Unwatch(archive_progress_meter_->watchers_, *this);
    }
    archive_progress_meter_ = meter;
    if (meter != nullptr) {
        Watch(meter->watchers_, *this);
    }
}

void TAbBaseBrowser::SetItemProgressMeter(IAbProgressMeter* meter) {
    // Mirror of the test in SetArchiveProgressMeter: the entry stays while the old meter is still
    // the archive meter.
    if (item_progress_meter_ != nullptr && item_progress_meter_ != archive_progress_meter_) {
        Unwatch(item_progress_meter_->watchers_, *this);
    }
    item_progress_meter_ = meter;
    if (meter != nullptr) {
        Watch(meter->watchers_, *this);
    }
}

// Must not call DoProgress or Reset on the meter: when this runs from the meter's base destructor,
// the derived part that implements them is already destroyed. Comparing addresses and editing the
// base's list is still allowed there.
void TAbBaseBrowser::MeterRemoved(IAbProgressMeter& meter) {
    Unwatch(meter.watchers_, *this);
    if (archive_progress_meter_ == &meter) {
        archive_progress_meter_ = nullptr;
    }
    if (item_progress_meter_ == &meter) {
        item_progress_meter_ = nullptr;
    }
}

void TAbBaseBrowser::SetBaseDirectory(const std::string& value) {
    if (archive_) {
        // The archive's setter runs before the field changes, so if it raises, the previous base
        // directory is kept. InitArchive passes the field itself as `value`, which works because
        // it is read here before the next line overwrites it.
        archive_->SetBaseDirectory(value);
        base_directory_ = archive_->BaseDirectory();
    } else {
        base_directory_ = value;
    }
}

namespace {

// The file name goes in before the switch, so the archive already has it when logging is turned
// on.
void PassLog(TAbArchive& archive, const std::string& log_file, bool logging) {
    archive.SetLogFile(log_file);
    archive.SetLogging(logging);
}

}  // namespace

void TAbBaseBrowser::SetLogFile(const std::string& value) {
    pass_log_ = PassLog;
    log_file_ = value;
    if (archive_) {
        archive_->SetLogFile(value);
    }
    // The file name decides the switch: a non-empty name turns logging on, an empty one turns it
    // off. To keep a name with logging off, call SetLogging(false) after this method, not before
    // it.
    SetLogging(!value.empty());
}

void TAbBaseBrowser::SetLogging(bool value) {
    pass_log_ = PassLog;
    logging_ = value;
    if (archive_) {
        archive_->SetLogging(value);
    }
}

void TAbBaseBrowser::SetTempDirectory(const std::string& value) {
    temp_directory_ = value;
    if (archive_) {
        archive_->SetTempDirectory(value);
    }
}

void TAbBaseBrowser::SetArchiveType(TAbArchiveType value) {
    // Asks the archive itself, not the component's Status, which also answers asInvalid when
    // nothing is open and would block setting a type before the first open.
    if (archive_ && archive_->Status() == asInvalid) {
        rtl::Raise<EAbArchiveBusy>();
    }
    // Takes effect at the next SetFileName, and there only with TypeForced set. A successful open
    // then replaces the value with the kind that was opened.
    archive_type_ = value;
}

void TAbBaseBrowser::SetOnRequestImage(TAbRequestImageEvent handler) {
    on_request_image_ = std::move(handler);
    if (archive_) {
        // Refilled on each change because an empty handler must become an empty slot. Otherwise
        // the old lambda would stay in the archive and call a handler that no longer exists.
        archive_->OnRequestImage = CallOf(on_request_image_);
    }
}

TAbArchiveStatus TAbBaseBrowser::Status() const {
    return archive_ ? archive_->Status() : asInvalid;
}

int TAbBaseBrowser::Count() const { return archive_ ? archive_->Count() : 0; }

int TAbBaseBrowser::FindItem(const std::string& name) const {
    return archive_ ? archive_->FindItem(name) : -1;
}

void TAbBaseBrowser::ResetMeters() {
    if (archive_progress_meter_ != nullptr) {
        archive_progress_meter_->Reset();
    }
    if (item_progress_meter_ != nullptr) {
        item_progress_meter_->Reset();
    }
}

void TAbBaseBrowser::DoArchiveItemProgress(TAbObject&, TAbArchiveItem& item, uint8_t progress,
                                           bool& abort) {
    // The default is to go on. The meter is updated before the handler runs, so it shows the new
    // value even when the handler then asks to abort.
    abort = false;
    if (item_progress_meter_ != nullptr) {
        item_progress_meter_->DoProgress(progress);
    }
    if (OnArchiveItemProgress) {
        OnArchiveItemProgress(*this, item, progress, abort);
    }
}

void TAbBaseBrowser::DoArchiveProgress(TAbObject&, uint8_t progress, bool& abort) {
    abort = false;
    if (archive_progress_meter_ != nullptr) {
        archive_progress_meter_->DoProgress(progress);
    }
    if (OnArchiveProgress) {
        OnArchiveProgress(*this, progress, abort);
    }
}

void TAbBaseBrowser::DoChange() {
    if (OnChange) {
        OnChange(*this);
    }
}

void TAbBaseBrowser::DoConfirmProcessItem(TAbObject&, TAbArchiveItem& item,
                                          TAbProcessType process_type, bool& confirm) {
    // Without a handler the item is processed. The item meter restarts with the request, so it
    // does not go on showing the value left by an earlier item.
    confirm = true;
    if (item_progress_meter_ != nullptr) {
        item_progress_meter_->Reset();
    }
    if (OnConfirmProcessItem) {
        OnConfirmProcessItem(*this, item, process_type, confirm);
    }
}

void TAbBaseBrowser::DoLoad(TAbObject&) {
    if (OnLoad) {
        OnLoad(*this);
    }
}

void TAbBaseBrowser::DoProcessItemFailure(TAbObject&, TAbArchiveItem& item,
                                          TAbProcessType process_type, TAbErrorClass error_class,
                                          int32_t error_code) {
    if (OnProcessItemFailure) {
        OnProcessItemFailure(*this, item, process_type, error_class, error_code);
    }
}

void TAbBaseBrowser::DoItemOutcome(TAbObject&, const TAbItemOutcome& outcome) {
    if (OnItemOutcome) {
        OnItemOutcome(*this, outcome);
    }
}

// Needs archive_ to be set and must run before Load, so that settings and handlers are in place
// when the archive fires its first events. Overrides call the inherited version first and then add
// their own settings.
void TAbBaseBrowser::InitArchive() {
    ResetMeters();
    TAbArchive& archive = *archive_;
    if (pass_log_ != nullptr) {
        pass_log_(archive, log_file_, logging_);  // else neither was set: no log
    }
    archive.SetTempDirectory(temp_directory_);
    SetBaseDirectory(base_directory_);  // EAbNoSuchDirectory here for a missing folder

    // These slots are filled whether or not the component has a handler, since the Do operations
    // test for one when the event arrives. Going through the virtual Do operations also lets a
    // derived class change the reaction.
    archive.OnArchiveProgress = [this](TAbObject& sender, uint8_t progress, bool& abort) {
        DoArchiveProgress(sender, progress, abort);
    };
    archive.OnArchiveItemProgress = [this](TAbObject& sender, TAbArchiveItem& item,
                                           uint8_t progress, bool& abort) {
        DoArchiveItemProgress(sender, item, progress, abort);
    };
    archive.OnConfirmProcessItem = [this](TAbObject& sender, TAbArchiveItem& item,
                                          TAbProcessType process_type, bool& confirm) {
        DoConfirmProcessItem(sender, item, process_type, confirm);
    };
    archive.OnLoad = [this](TAbObject& sender) { DoLoad(sender); };
    archive.OnProcessItemFailure = [this](TAbObject& sender, TAbArchiveItem& item,
                                          TAbProcessType process_type, TAbErrorClass error_class,
                                          int32_t error_code) {
        DoProcessItemFailure(sender, item, process_type, error_class, error_code);
    };
    archive.OnItemOutcome = [this](TAbObject& sender, const TAbItemOutcome& outcome) {
        DoItemOutcome(sender, outcome);
    };
    // Not routed through a Do operation, because the archive has to see an empty slot to apply its
    // default.
    archive.OnRequestImage = CallOf(on_request_image_);
}

// ---------------------------------------------------------------------------------------
// TAbCustomZipBrowser

TAbCustomZipBrowser::~TAbCustomZipBrowser() { CloseArchive(); }

// Frees in order of use: the archive reads the window, and the window reads the file. The
// destructor must call this too, since C++ destroys a derived class's members before those of its
// base, so the streams would otherwise go before archive_. For an archive opened by name the two
// streams are already null.
void TAbCustomZipBrowser::CloseArchive() {
    archive_.reset();
    embedded_window_.reset();
    embedded_file_.reset();
}

void TAbCustomZipBrowser::SetPassword(const std::string& value) {
    password_ = value;
    // With no ZIP archive open the password is just stored, and InitArchive hands it to the next
    // one.
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->SetPassword(value);
    }
}

void TAbCustomZipBrowser::SetOnRequestLastDisk(TAbRequestDiskEvent handler) {
    on_request_last_disk_ = std::move(handler);
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->OnRequestLastDisk = CallOf(on_request_last_disk_);
    }
}

void TAbCustomZipBrowser::SetOnRequestNthDisk(TAbRequestNthDiskEvent handler) {
    on_request_nth_disk_ = std::move(handler);
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->OnRequestNthDisk = CallOf(on_request_nth_disk_);
    }
}

TAbZipItem& TAbCustomZipBrowser::Items(int index) const {
    TAbZipArchive* zip = ZipArchive();
    // Raises when nothing is open, unlike Count and FindItem, which answer 0 and -1 in that case.
    if (zip == nullptr) {
        rtl::Raise<EAbNoArchive>();
    }
    return zip->Items(index);
}

TAbZipArchive* TAbCustomZipBrowser::ZipArchive() const {
    return archive_ != nullptr ? archive_->AsZipArchive() : nullptr;
}

// Setting FileName:
// 1. A non-empty name must be an existing file (EAbFileNotFound) of a positive size
//    (EAbBadStream); otherwise nothing changes.
// 2. FileName takes the value and the open archive is freed.
// 3. For a non-empty name: the kind is ArchiveType when TypeForced, else detected; ZIP kinds
//    open a TAbZipArchive (read-only, shared), anything else raises EAbUnhandledType. Then
//    InitArchive, Load (OnLoad fires) and ArchiveType becomes the kind.
// 4. DoChange, unless step 3 raised. An error after the archive object exists leaves it open
//    with whatever it had read.
void TAbCustomZipBrowser::SetFileName(const std::string& value) {
    if (!value.empty()) {
        if (!rtl::FileExists(value)) {
            rtl::Raise<EAbFileNotFound>();
        }
        // FileSizeOf answers -1 when the file cannot be queried, so this test catches that case as
        // well as an empty file.
        if (FileSizeOf(value) <= 0) {
            rtl::Raise<EAbBadStream>();
        }
    }
    file_name_ = value;
    CloseArchive();
    if (!value.empty()) {
        // A forced type skips detection altogether. With TypeForced set and ArchiveType still at
        // its initial atUnknown, even a proper ZIP file ends in EAbUnhandledType below.
        const TAbArchiveType kind =
            type_forced_ ? archive_type_ : DetermineArchiveType(value, atUnknown);
        if (kind != atZip && kind != atSpannedZip && kind != atSelfExtZip) {
            rtl::Raise<EAbUnhandledType>();
        }
        archive_ = std::make_unique<TAbZipArchive>(value, rtl::fmOpenRead | rtl::fmShareDenyNone);
        // The call is virtual and reaches the most derived override, so password, handlers and
        // decoders are installed before Load reads the catalog.
        InitArchive();
        archive_->Load();
        // Assigned after Load, so a failed load leaves ArchiveType at its previous value.
        archive_type_ = kind;
    }
    // Also reached for an empty name, so closing an archive fires OnChange too.
    DoChange();
}

void TAbCustomZipBrowser::OpenEmbedded(const std::string& value, int64_t offset) {
    if (!rtl::FileExists(value)) {
        rtl::Raise<EAbFileNotFound>();
    }
    // At least one byte must follow the offset: for a file of 1000 bytes, 999 passes and 1000
    // raises. A failed size query (-1) is below any valid offset and raises as well.
    if (offset < 0 || FileSizeOf(value) <= offset) {
        rtl::Raise<EAbBadStream>();
    }
    // From here on the previous archive is given up. If opening the stream below raises, FileName
    // already holds the new name while no archive is open, and OnChange does not fire.
    file_name_ = value;
    CloseArchive();
    // The file and the window are kept as members because the archive reads through them for as
    // long as it is open.
    embedded_file_ =
        std::make_unique<rtl::TFileStream>(value, rtl::fmOpenRead | rtl::fmShareDenyNone);
    embedded_window_ = std::make_unique<TAbOffsetStream>(*embedded_file_, offset);
    archive_ = std::make_unique<TAbZipArchive>(*embedded_window_, value);
    InitArchive();
    archive_->Load();
    // The kind is fixed: neither detection nor TypeForced plays a part here, and an earlier
    // ArchiveType is overwritten.
    archive_type_ = atZip;
    DoChange();
}

void TAbCustomZipBrowser::InitArchive() {
    TAbBaseBrowser::InitArchive();
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->SetPassword(password_);
        zip->OnRequestLastDisk = CallOf(on_request_last_disk_);
        zip->OnRequestNthDisk = CallOf(on_request_nth_disk_);
    }
}

// ---------------------------------------------------------------------------------------
// TAbCustomUnZipper

void TAbCustomUnZipper::SetExtractOptions(TAbExtractOptions value) {
    extract_options_ = value;
    if (archive_) {
        archive_->SetExtractOptions(value);
    }
}

void TAbCustomUnZipper::SetPasswordRetries(uint8_t value) {
    password_retries_ = value;
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->SetPasswordRetries(value);
    }
}

void TAbCustomUnZipper::SetKeepReplacedFiles(bool value) {
    keep_replaced_files_ = value;
    if (archive_) {
        // This setting lives in the archive's file writer, not in the archive, so InitArchive has
        // to pass it there as well.
        archive_->FileWriter().SetKeepReplacedFiles(value);
    }
}

void TAbCustomUnZipper::SetThreads(unsigned value) {
    threads_ = value;
    if (archive_) {
        archive_->SetThreads(value);
    }
}

void TAbCustomUnZipper::ExtractFilesExcluding(const std::string& file_masks,
                                              const std::string& exclusion_masks) {
    if (!archive_) {
        rtl::Raise<EAbNoArchive>();
    }
    archive_->ExtractFilesExcluding(file_masks, exclusion_masks);
}

void TAbCustomUnZipper::ExtractToStream(const std::string& name, rtl::TStream& stream) {
    if (!archive_) {
        rtl::Raise<EAbNoArchive>();
    }
    archive_->ExtractToStream(name, stream);
}

// Runs inside SetFileName and OpenEmbedded, before Load. The settings kept in this class reach a
// new archive here, so a new setting needs a line here besides its setter.
void TAbCustomUnZipper::InitArchive() {
    TAbCustomZipBrowser::InitArchive();
    archive_->SetExtractOptions(extract_options_);
    archive_->FileWriter().SetKeepReplacedFiles(keep_replaced_files_);
    archive_->SetThreads(threads_);
    archive_->OnConfirmOverwrite = [this](std::string& name, bool& confirm) {
        DoConfirmOverwrite(name, confirm);
    };
    if (TAbZipArchive* zip = ZipArchive()) {
        zip->SetPasswordRetries(password_retries_);
        zip->OnNeedPassword = [this](TAbObject& sender, std::string& new_password) {
            DoNeedPassword(sender, new_password);
        };
        InstallItemDecoders(*zip);
    }
}

void TAbCustomUnZipper::DoConfirmOverwrite(std::string& name, bool& confirm) {
    // The slot in the archive is filled even without a handler, so this default decides: with no
    // OnConfirmOverwrite the answer is yes. Both arguments are references, so the handler's
    // changes to the name and the answer go back to the archive.
    confirm = true;
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(name, confirm);
    }
}

void TAbCustomUnZipper::DoNeedPassword(TAbObject&, std::string& new_password) {
    if (OnNeedPassword) {
        OnNeedPassword(*this, new_password);
        // Stores the handler's answer as the component's password and copies it into the open
        // archive, so archives opened later start with it. Whatever the handler leaves in
        // new_password is taken, an empty text included; without a handler both stay untouched.
        SetPassword(new_password);
    }
}

}  // namespace zip
