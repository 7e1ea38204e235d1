// The unzipper component: the object through which a program reads ZIP archives. It keeps
// its settings and event handlers as properties, opens a TAbZipArchive whenever FileName
// changes, installs the item decoders into it and routes the archive's events back out with
// itself as Sender. It never writes to an archive. Not a window component: an owner that
// frees it with itself takes it as a plain owned object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/events.h"

namespace zip {

class TAbBaseBrowser;

// Something that displays progress (0 to 100). A meter tells the components that show
// through it when it goes away, so they clear the property instead of keeping a dangling
// reference.
class IAbProgressMeter {
  public:
    virtual void DoProgress(uint8_t Progress) = 0;
    virtual void Reset() = 0;

  protected:
    IAbProgressMeter() = default;
    IAbProgressMeter(const IAbProgressMeter&) = delete;
    IAbProgressMeter& operator=(const IAbProgressMeter&) = delete;
    // Clears the meter properties of every component still showing through this meter.
    virtual ~IAbProgressMeter();

  private:
    friend class TAbBaseBrowser;
    std::vector<TAbBaseBrowser*> watchers_;
};

// Version, the open archive, the meters, the common settings and events.
class TAbBaseBrowser : public TAbObject {
  public:
    ~TAbBaseBrowser() override;

    // "5.0"; setting it is ignored.
    std::string Version() const { return "5.0"; }
    void SetVersion(const std::string&) {}

    // The open archive or null (owned).
    TAbArchive* Archive() const { return archive_.get(); }

    IAbProgressMeter* ArchiveProgressMeter() const { return archive_progress_meter_; }
    void SetArchiveProgressMeter(IAbProgressMeter* meter);
    IAbProgressMeter* ItemProgressMeter() const { return item_progress_meter_; }
    void SetItemProgressMeter(IAbProgressMeter* meter);

    const std::string& BaseDirectory() const { return base_directory_; }
    // With an archive open: the archive's setter (EAbNoSuchDirectory for a missing folder),
    // then the archive's normalised value; with none: stored, validated at the next open.
    void SetBaseDirectory(const std::string& value);
    const std::string& FileName() const { return file_name_; }
    // Opens (or, for an empty value, closes) an archive; see the .cc for the steps and
    // errors (EAbFileNotFound, EAbBadStream, EAbUnhandledType, the catalog's).
    virtual void SetFileName(const std::string& value) = 0;
    const std::string& LogFile() const { return log_file_; }
    void SetLogFile(const std::string& value);
    bool Logging() const { return logging_; }
    void SetLogging(bool value);
    const std::string& TempDirectory() const { return temp_directory_; }
    void SetTempDirectory(const std::string& value);
    TAbArchiveType ArchiveType() const { return archive_type_; }
    // EAbArchiveBusy while an asInvalid archive is open.
    void SetArchiveType(TAbArchiveType value);
    bool TypeForced() const { return type_forced_; }
    void SetTypeForced(bool value) { type_forced_ = value; }
    const TAbRequestImageEvent& OnRequestImage() const { return on_request_image_; }
    virtual void SetOnRequestImage(TAbRequestImageEvent handler);

    // asInvalid when no archive is open.
    TAbArchiveStatus Status() const;
    // 0 when no archive is open.
    int Count() const;
    // -1 when absent or when no archive is open.
    int FindItem(const std::string& name) const;

    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TAbArchiveEvent OnChange;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbArchiveEvent OnLoad;
    TAbArchiveItemFailureEvent OnProcessItemFailure;
    // Each item's outcome of an extraction run, with the component as Sender (see
    // TAbArchive::ExtractFilesExcluding for the order of the events).
    TAbItemOutcomeEvent OnItemOutcome;

    // Called by a meter that goes away.
    void MeterRemoved(IAbProgressMeter& meter);

  protected:
    TAbBaseBrowser();

    virtual void ResetMeters();
    virtual void DoArchiveItemProgress(TAbObject& sender, TAbArchiveItem& item, uint8_t progress,
                                       bool& abort);
    virtual void DoArchiveProgress(TAbObject& sender, uint8_t progress, bool& abort);
    virtual void DoChange();
    virtual void DoConfirmProcessItem(TAbObject& sender, TAbArchiveItem& item,
                                      TAbProcessType process_type, bool& confirm);
    virtual void DoLoad(TAbObject& sender);
    virtual void DoProcessItemFailure(TAbObject& sender, TAbArchiveItem& item,
                                      TAbProcessType process_type, TAbErrorClass error_class,
                                      int32_t error_code);
    virtual void DoItemOutcome(TAbObject& sender, const TAbItemOutcome& outcome);
    virtual void InitArchive();

    std::unique_ptr<TAbArchive> archive_;
    IAbProgressMeter* archive_progress_meter_ = nullptr;
    IAbProgressMeter* item_progress_meter_ = nullptr;
    std::string base_directory_;
    std::string file_name_;
    std::string log_file_;
    bool logging_ = false;
    // Hands log_file_ and logging_ to a new archive; set by SetLogFile and SetLogging, so that
    // a program that calls neither links none of the archive's log code.
    void (*pass_log_)(TAbArchive& archive, const std::string& log_file, bool logging) = nullptr;
    std::string temp_directory_;
    TAbArchiveType archive_type_ = atUnknown;
    bool type_forced_ = false;
    TAbRequestImageEvent on_request_image_;
};

// Password and disk requests of ZIP archives; opens the archive on FileName.
class TAbCustomZipBrowser : public TAbBaseBrowser {
  public:
    // The archive goes before the streams it reads (OpenEmbedded).
    ~TAbCustomZipBrowser() override;

    const std::string& Password() const { return password_; }
    // Also copied into an open ZIP archive.
    void SetPassword(const std::string& value);
    const TAbRequestDiskEvent& OnRequestLastDisk() const { return on_request_last_disk_; }
    void SetOnRequestLastDisk(TAbRequestDiskEvent handler);
    const TAbRequestNthDiskEvent& OnRequestNthDisk() const { return on_request_nth_disk_; }
    void SetOnRequestNthDisk(TAbRequestNthDiskEvent handler);

    // The catalog item at `index` (an archive must be open, index below Count).
    TAbZipItem& Items(int index) const;
    // The open archive as a ZIP archive, or null.
    TAbZipArchive* ZipArchive() const;

    void SetFileName(const std::string& value) override;
    // Opens the ZIP archive that starts at byte `offset` of the file `value` and runs to its
    // end (an installer's appended payload), read in place through a TAbOffsetStream:
    // nothing is copied and nothing is held in memory beyond the catalog. FileName becomes
    // `value`; the archive's offsets count from `offset`. Raises EAbFileNotFound,
    // EAbBadStream (no byte from `offset` on), rtl::EFOpenError and the catalog's errors.
    void OpenEmbedded(const std::string& value, int64_t offset);

  protected:
    TAbCustomZipBrowser() = default;
    void InitArchive() override;
    // Closes the archive and the streams of an embedded one, the archive first.
    void CloseArchive();

    std::string password_;
    // The file and the window over it that an embedded archive reads (OpenEmbedded).
    std::unique_ptr<rtl::TStream> embedded_file_;
    std::unique_ptr<rtl::TStream> embedded_window_;
    TAbRequestDiskEvent on_request_last_disk_;
    TAbRequestNthDiskEvent on_request_nth_disk_;
};

// Extraction settings and events.
class TAbCustomUnZipper : public TAbCustomZipBrowser {
  public:
    TAbExtractOptions ExtractOptions() const { return extract_options_; }
    void SetExtractOptions(TAbExtractOptions value);
    uint8_t PasswordRetries() const { return password_retries_; }
    void SetPasswordRetries(uint8_t value);
    // Whether a file an item replaces is kept under its aside name (named in the item's
    // outcome) instead of deleted; off by default (TAbFileWriter::KeepReplacedFiles).
    bool KeepReplacedFiles() const { return keep_replaced_files_; }
    void SetKeepReplacedFiles(bool value);
    // The worker threads of ExtractFilesExcluding (TAbArchive::Threads): 0, the default, for
    // one per processor; 1 for every item on the calling thread.
    unsigned Threads() const { return threads_; }
    void SetThreads(unsigned value);

    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbNeedPasswordEvent OnNeedPassword;

    // Both raise EAbNoArchive when no archive is open, then forward to the archive.
    void ExtractFilesExcluding(const std::string& file_masks, const std::string& exclusion_masks);
    void ExtractToStream(const std::string& name, rtl::TStream& stream);

  protected:
    TAbCustomUnZipper() = default;
    void InitArchive() override;
    virtual void DoConfirmOverwrite(std::string& name, bool& confirm);
    virtual void DoNeedPassword(TAbObject& sender, std::string& new_password);

    TAbExtractOptions extract_options_{eoCreateDirs};
    uint8_t password_retries_ = 3;
    bool keep_replaced_files_ = false;
    unsigned threads_ = 0;
};

// The component as programs use it.
class TAbUnZipper final : public TAbCustomUnZipper {
  public:
    TAbUnZipper() = default;
};

}  // namespace zip
